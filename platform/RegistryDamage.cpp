// What happens when a hive cannot be used: a damaged file is moved aside and
// a fresh hive started, a hive held by another program or one we cannot read
// is reported, and the reports reach the damage handler.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "platform/RegistryHive_p.h"

namespace kes::registry::detail {

namespace {

// The lock file is held only to open, inspect or move a hive aside; a holder
// that keeps it this long has hung.
constexpr std::chrono::milliseconds kLockWait(5000);

}  // namespace

void Report(const QString& hiveFile, const QString& movedTo, kes::registry::StoreProblem problem,
            const QString& cause) {
  State& s = S();
  kes::registry::DamageReport r{hiveFile, movedTo, problem, cause};
  if (s.handler)
    s.undelivered << r;
  else
    s.kept << r;
}

bool InUseElsewhere() {
  return S().inUse;
}

void NoteWriteLock(const Hive& hive, bool got) {
  State& s = S();
  if (!got && !s.inUse) Report(hive.path, QString(), kes::registry::StoreProblem::InUse);
  s.inUse = !got;
}

// Store files are private to the user, whatever the umask or an older
// release left behind.
void MakePrivate(const QByteArray& file) {
  struct stat st;
  if (::stat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 0077) != 0)
    ::chmod(file.constData(), st.st_mode & 0700);
}

QString SystemText(int err) {
  return QString::fromLocal8Bit(::strerror(err));
}

OpenFailure Unreadable(const QString& cause) {
  return {kes::registry::StoreProblem::Unreadable, cause};
}
OpenFailure Unreadable(int err, const QString& file) {
  // The hive itself needs no name in the cause: the report names it.
  return Unreadable(file.isEmpty()
                        ? SystemText(err)
                        : QFileInfo(file).fileName() + QStringLiteral(": ") + SystemText(err));
}
OpenFailure InUse() {
  return {kes::registry::StoreProblem::InUse, QStringLiteral("in use by another program")};
}

// What SQLite could not do with the hive at `path`, in the system's words
// where the system said no.
OpenFailure FailureOf(sqlite3* db, int rc, const QString& path) {
  if (IsBusy(rc)) return InUse();
  // Reading needs the journal and its index beside the file; SQLite only
  // says it could not write them.
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int primary = rc & 0xff;
  if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) &&
      ::access(folder.constData(), W_OK) != 0)
    return Unreadable(QStringLiteral("its folder cannot be written: ") + SystemText(errno));
  const int err = db ? sqlite3_system_errno(db) : 0;
  return Unreadable(err != 0 ? SystemText(err) : QString::fromUtf8(sqlite3_errstr(rc)));
}

HiveLock::HiveLock(const QString& hive) {
  const QByteArray file = QFile::encodeName(hive + QStringLiteral(".lock"));
  fd_ = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd_ < 0) {
    failure_ = Unreadable(errno, hive + QStringLiteral(".lock"));
    return;
  }
  MakePrivate(file);
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      failure_ = Unreadable(errno, hive + QStringLiteral(".lock"));
      Release();
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      failure_ = InUse();
      Release();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

namespace {

// rename() that never replaces an existing file.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link fails on an
  // existing name just the same.
  if (::link(from.constData(), to.constData()) == 0) {
    ::unlink(from.constData());
    return 0;
  }
  return errno;
}

}  // namespace

// Moves a damaged hive (and any journal beside it, which must not be
// replayed into the fresh hive) to a name that does not exist yet. Call
// holding the HiveLock, with every connection of ours to the file closed:
// then nobody else moves it meanwhile or has made a fresh hive in its place.
// False when it could not be moved (errno tells why).
bool MoveAside(const QString& path, QString* movedTo) {
  const QByteArray file = QFile::encodeName(path);
  const QString base = path + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1; n <= 1000; ++n) {
    const QString candidate = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
    const QByteArray target = QFile::encodeName(candidate);
    // Leave room for the journal names as well.
    if (IdOf(target + "-wal") || IdOf(target + "-shm") || IdOf(target + "-journal")) continue;
    const int err = RenameNoReplace(file, target);
    if (err == EEXIST) continue;
    if (err != 0) {
      errno = err;
      return false;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      if (IdOf(file + suffix)) RenameNoReplace(file + suffix, target + suffix);
    *movedTo = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

// A hive that SQLite found damaged after it was opened goes the way of one
// found damaged at open: connection closed, file kept aside, reported; the
// next call starts a fresh hive. A read-only hive stays where it is and
// reads as empty from now on.
void SetAsideFoundDamage(HKEY root) {
  State& s = S();
  auto* slot = SlotFor(root);
  if (!slot || !*slot || !(*slot)->damaged) return;
  const QString path = (*slot)->path;
  if ((*slot)->readOnly) {
    slot->reset();
    if (!s.damagedReadOnly.contains(path)) Report(path, QString());
    s.damagedReadOnly.insert(path);
    return;
  }
  const auto file = (*slot)->file;
  (*slot)->KeepFileOnClose();
  const HiveLock lock(path);
  slot->reset();  // closed before it moves
  // Without the lock, or when the file there is another by now (another
  // instance was first), it is not ours to move.
  QString movedTo;
  if (lock.Held() && file && IdOf(QFile::encodeName(path)) == file && MoveAside(path, &movedTo))
    Report(path, movedTo);
}

void DeliverReports() {
  State& s = S();
  if (s.delivering) return;  // the running handler's call: the loop below goes on
  s.delivering = true;
  while (!s.undelivered.isEmpty()) {
    const auto report = s.undelivered.takeFirst();
    if (s.handler) {
      auto handler = s.handler;  // the handler may replace itself
      try {
        handler(report);
      } catch (...) {
        // It may be told at the end of a call that is throwing already.
      }
    } else {
      s.kept << report;
    }
  }
  s.delivering = false;
}

}  // namespace kes::registry::detail

using namespace kes::registry::detail;

namespace kes::registry {

void SetDamageHandler(DamageHandler handler) {
  KES_LOCK;
  S().handler = std::move(handler);
}

QString HiveError(HKEY root) {
  KES_LOCK;
  if (Acquire(root) || root != HKEY_CURRENT_USER) return QString();
  return S().openProblem;
}

QList<DamageReport> TakeDamageReports() {
  KES_LOCK;
  QList<DamageReport> out;
  out.swap(S().kept);
  return out;
}

}  // namespace kes::registry
