#pragma once

// File steps the stores of this library share (the registry's hives and
// autostart entries, the line service's phonebook). Internal to the library;
// exported only so that its tests can reach them.

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include "platform/kes_platform_export.h"

namespace kes::files {

// mkdir -p; folders we create are private (0700). True when `dir` is a
// folder afterwards.
KES_PLATFORM_EXPORT bool EnsureDir(const QString& dir);

// Writes all of `data` to `fd`, going on after interruptions and short
// writes; false on an error.
KES_PLATFORM_EXPORT bool WriteAll(int fd, const QByteArray& data);

// What WriteWhole does when a file is already there.
enum class IfExists { Replace, Fail };

struct WriteResult {
  enum class Failure {
    None,
    Exists,    // IfExists::Fail and something is there
    ReadOnly,  // the file is there and its permissions say "do not write"
    NotAFile,  // a folder, a pipe or another special file is there
    System,    // a step failed; `error` says why
  };
  Failure failure = Failure::None;
  int error = 0;           // the system's error number of the step that failed
  QString problem;         // one line naming the file or folder and the cause
  struct stat written {};  // the file as written (when Ok)

  bool Ok() const { return failure == Failure::None; }
};

// Puts `data` at `path` whole or not at all: a reader sees the old file or
// the new one, never a part, and a crash at any moment leaves one of the two.
//
// - The data goes into a temporary file beside the target, created with
//   `mode` (exactly, whatever the umask) so that it never has other
//   permissions; where the file system allows it the temporary has no name
//   at all until the moment it is renamed over the target, so a writer that
//   dies leaves nothing behind. The data is synced, then the file renamed
//   over the target, then the folder synced.
// - A symbolic link at `path` is followed: the file it leads to is replaced
//   and the link stays. A link that leads nowhere is written through: the
//   file is created where it points, if that folder exists.
// - A file whose owner took away its write permission is not replaced
//   (ReadOnly), nor is anything that is not a regular file (NotAFile).
// - The folder is not created here (EnsureDir).
// - Temporaries of this writer that an earlier writer, since gone, left
//   beside the target are removed. A writer holds a lock on its temporary
//   while it lives, so one still being written is never taken for stale.
KES_PLATFORM_EXPORT WriteResult WriteWhole(const QString& path, const QByteArray& data, mode_t mode,
                                           IfExists ifExists = IfExists::Replace);

// Removes the temporaries that writers of `path` (as WriteWhole follows its
// links) left when they died between naming and renaming their file; the
// ones a living writer holds stay. WriteWhole does this itself; a reader
// calls it on its first look, so that a left-over (which may hold a
// password) does not wait for the next change.
KES_PLATFORM_EXPORT void RemoveStaleTemporaries(const QString& path);

// Whether WriteWhole may use files without a name (true by default). It
// falls back by itself where the file system has none; tests turn them off
// to walk that road.
KES_PLATFORM_EXPORT void SetUnnamedTemporaries(bool allowed);

}  // namespace kes::files
