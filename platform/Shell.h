#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/kes_platform_export.h"

class QWidget;

// Starting programs and opening documents, with the system's calls, numbers
// and success conventions, so that callers read as they were written.
//
// How the two calls map onto a Linux desktop:
//
// - A command line is split into words as a POSIX shell splits them (blanks
//   separate words; '...' and "..." quote; a backslash escapes the next
//   character), but no shell ever sees it: nothing is expanded, redirected,
//   piped or chained, so "tool; rm x" is a program named "tool;".
// - A program is the first word: an absolute path, a path relative to the
//   working folder (when it holds a '/'), or a bare name looked up on PATH
//   only (never in the working folder, as a shell does). It must be an
//   executable regular file. It is started detached with the other words as
//   its arguments and is never tracked.
// - Documents and addresses go to the desktop's associated application
//   (xdg-open), also detached.
// - Show states are a hint: a Linux program shows its own windows. The
//   states that must not take the focus keep the caller's startup id and
//   activation token away from the new process, so the desktop does not hand
//   it the focus that was granted to us.

// Show states (the system's numbers).
enum : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_NORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_MAXIMIZE = 3,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8,
  SW_RESTORE = 9,
  SW_SHOWDEFAULT = 10,
};

// Failure numbers of WinExec and ShellExecute (the system's). Success is a
// number above them.
enum : unsigned {
  ERROR_FILE_NOT_FOUND = 2,  // no such program or file
  ERROR_PATH_NOT_FOUND = 3,  // its folder, or the working folder, is missing
  ERROR_BAD_FORMAT = 11,     // not a program that can be started
  SE_ERR_FNF = 2,
  SE_ERR_PNF = 3,
  SE_ERR_NOASSOC = 31,  // unknown verb, or nothing to open it with
};

// Runs `commandLine`: the first word is the program, the rest its arguments;
// a relative program path counts from the current folder. Above 31 when the
// program was started; otherwise 2 (not found), 3 (its folder is missing) or
// 11 (not an executable file, an unbalanced quote, or the start failed).
KES_PLATFORM_EXPORT unsigned WinExec(const QString& commandLine, int show);

// Verb "open" (or empty, the same): above 32 when started or handed to the
// associated application. In this order:
// 1. `file` as a whole names an existing file or folder (relative names
//    count from `directory`): an executable regular file is started with
//    the words of `params` as arguments (when named with a '/': bare
//    program names come from PATH, see 3.); anything else is opened with
//    its associated application.
// 2. `file` is an address with a scheme ("https://...", "mailto:..."): it is
//    opened with its associated application. A `directory` that is no
//    folder is left out here, as an address does not need one.
// 3. The first word of `file` is a program (as for WinExec): it is started
//    with the other words and those of `params` as arguments.
// The program or application runs in `directory` (empty: the current
// folder). Failures: 2 (nothing of that name), 3 (`directory` or the
// program's folder is missing), 11 (the program could not be started), 31
// (another verb, or no application to open it with). `owner` has no use
// here: nothing is shown on failure.
KES_PLATFORM_EXPORT unsigned ShellExecute(QWidget* owner, const QString& verb, const QString& file,
                                          const QString& params, const QString& directory,
                                          int show);

// Opening a document or address with the desktop's associated application
// ("open" verb), in the given working folder. True when it could be started.
KES_PLATFORM_EXPORT bool ShellExecuteOpen(const QString& file, const QString& directory = {});

namespace kes::shell {
// Tests replace the opener to see what would be opened (by ShellExecuteOpen
// and by ShellExecute for documents and addresses; programs still start).
using Opener = std::function<bool(const QString& file, const QString& directory)>;
KES_PLATFORM_EXPORT void SetOpener(Opener opener);  // empty: the desktop's opener

// The words of a command line as described above; nothing for an unbalanced
// quote. An empty or blank line has no words.
KES_PLATFORM_EXPORT std::optional<QStringList> SplitCommandLine(const QString& line);
}  // namespace kes::shell
