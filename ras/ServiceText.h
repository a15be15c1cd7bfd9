#pragma once

#include <QString>

#include "ras/kes_ras_export.h"

namespace kes::ras {

// The remote access service speaks the system's language, not the program's:
// its error texts and its own windows (phonebook, monitor) are German when
// the first of LC_ALL, LC_MESSAGES and LANG that is set names German, and
// English otherwise. Read at each call, as the system reads it per process.
KES_RAS_EXPORT bool SystemSpeaksGerman();

// `english` in the system's language. The English text is the key: every
// text the service shows passes through here unchanged in English, and a
// text without a German twin stays English.
KES_RAS_EXPORT QString SystemText(const char* english);

}  // namespace kes::ras
