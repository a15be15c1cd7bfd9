#pragma once

// File steps the stores of this library share (the registry's hives and
// autostart entries, the line service's phonebook). Internal to the library.

#include <QByteArray>
#include <QString>

namespace kes::files {

// mkdir -p; folders we create are private (0700). True when `dir` is a
// folder afterwards.
bool EnsureDir(const QString& dir);

// Writes all of `data` to `fd`, going on after interruptions and short
// writes; false on an error.
bool WriteAll(int fd, const QByteArray& data);

}  // namespace kes::files
