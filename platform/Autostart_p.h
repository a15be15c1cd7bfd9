#pragma once

// The backend of the per-user Run key: each of its values is an XDG
// autostart entry (see platform/Registry.h). Private to the platform library.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/Registry.h"

namespace kes::registry::detail {

// Whether `path` (as resolved, without backslashes around it) is the Run key.
bool IsRunKeyPath(HKEY root, const QString& path);

// Whether there is an entry by that name that the session starts.
bool AutostartExists(const QString& name);
// Its command line; none when there is no such entry, it is switched off,
// or it has no Exec line we can read.
std::optional<QString> ReadAutostart(const QString& name);
// The names of the entries the session starts, in name order.
QStringList AutostartNames();

// Makes the entry `name` start `program` with the session; false when the
// name cannot be a file name, the program holds a zero, or the write failed.
bool WriteAutostart(const QString& name, const QByteArray& program);
// Removes the entry's file, whether the session starts it or not; false when
// there was none (or it could not be removed).
bool DeleteAutostart(const QString& name);

}  // namespace kes::registry::detail
