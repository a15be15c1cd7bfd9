#pragma once

// The backend of the per-user Run key: each of its values is an XDG
// autostart entry (see platform/Registry.h). Private to the platform library.

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/Registry.h"

namespace kes::registry::detail {

// Whether `path` (as resolved, without backslashes around it) is the Run key.
bool IsRunKeyPath(HKEY root, const QString& path);
// A value name becomes a file name: nothing that could leave the folder or
// make an odd file name.
bool SafeAutostartName(const QString& name);
QString AutostartFile(const QString& name);

// The entry that makes the session start `program`.
QByteArray DesktopEntry(const QString& name, const QString& program);

// Whether there is an entry by that name that the session starts.
bool AutostartExists(const QString& name);
// Its command line; none when there is no such entry, it is switched off,
// or it has no Exec line we can read.
std::optional<QString> ReadAutostart(const QString& name);

}  // namespace kes::registry::detail
