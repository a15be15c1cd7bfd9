#pragma once

#include <QString>

#include "ras/Ras.h"

// The entry properties call is not part of every release of the service
// library, so it is looked up by name when first used: "<name>A" in the
// service library, else the bare name in the older phonebook helper library.
// Raises "Error opening rasapi.dll", "Error opening rnaph.dll" or
// "Function <name> not found!" when neither has it.
DWORD RasGetEntryProperties(const QString& entryName, RASENTRY& entry);

namespace kes::rasext {
// The two library files searched (tests point them elsewhere); the binding
// is made again at the next call.
void SetLibraries(const QString& service, const QString& helper);
void Reset();
}  // namespace kes::rasext
