#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace kes::files {

namespace {

std::atomic<bool> unnamedAllowed{true};

// Temporaries are ".<target name>.tmp-" and 8 letters or digits: hidden, so
// that a listing of the folder does not show them, and ending in no known
// extension, so that nothing reading the folder (a desktop reading its
// autostart entries) takes one for a file of its own.
constexpr char kTempInfix[] = ".tmp-";
constexpr int kTempSuffixLength = 8;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

QByteArray TemporaryPrefix(const QByteArray& name) {
  return '.' + name + kTempInfix;
}

QByteArray TemporaryName(const QByteArray& name) {
  QByteArray out = TemporaryPrefix(name);
  for (int i = 0; i < kTempSuffixLength; ++i)
    out += kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
  return out;
}

bool IsTemporaryOf(const char* entry, const QByteArray& prefix) {
  const size_t length = std::strlen(entry);
  if (length != size_t(prefix.size()) + kTempSuffixLength ||
      std::strncmp(entry, prefix.constData(), size_t(prefix.size())) != 0)
    return false;
  for (size_t i = size_t(prefix.size()); i < length; ++i)
    if (!std::strchr(kAlphabet, entry[i])) return false;
  return true;
}

QString SystemText(int error) {
  return qt_error_string(error);
}

QString Shown(const QByteArray& path) {
  return QDir::toNativeSeparators(QFile::decodeName(path));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Follows symbolic links from `path` to the name of the file they lead to.
// `exists` says whether something is there (its lstat in `st`); a missing
// file is no error, whatever else stops the walk is (false, errno set).
bool FollowLinks(QByteArray& path, struct stat& st, bool& exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.constData(), &st) != 0) {
      if (errno != ENOENT) return false;
      exists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return true;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (size_t(n) >= sizeof buffer) {
      errno = ENAMETOOLONG;
      return false;
    }
    const QByteArray link(buffer, n);
    if (link.startsWith('/')) {
      path = link;
    } else {
      const qsizetype slash = path.lastIndexOf('/');
      path = (slash < 0 ? QByteArray() : path.left(slash + 1)) + link;
    }
  }
  errno = ELOOP;
  return false;
}

// The user's "leave this alone". Root may write anything, so for our own
// files the owner's write bit decides, not what the system would allow.
bool DeniesWriting(const QByteArray& path, const struct stat& st) {
  if (st.st_uid == ::geteuid()) return (st.st_mode & S_IWUSR) == 0;
  return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The folder of a file and its name in it.
std::pair<QByteArray, QByteArray> SplitTarget(const QByteArray& target) {
  const qsizetype slash = target.lastIndexOf('/');
  return {slash < 0    ? QByteArray(".")
          : slash == 0 ? QByteArray("/")
                       : target.left(slash),
          target.mid(slash + 1)};
}

bool Lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Removes the temporaries a writer of `name` left in the folder when it died
// between naming its file and renaming it. Only regular files of ours with
// exactly our pattern, and only those no living writer holds locked.
void RemoveStaleTemporariesIn(int dirFd, const QByteArray& name) {
  const QByteArray prefix = TemporaryPrefix(name);
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  std::vector<QByteArray> candidates;
  while (const dirent* e = ::readdir(dir))
    if (IsTemporaryOf(e->d_name, prefix)) candidates.emplace_back(e->d_name);
  ::closedir(dir);

  for (const QByteArray& candidate : candidates) {
    struct stat before;
    if (::fstatat(dirFd, candidate.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(before.st_mode) || before.st_uid != ::geteuid())
      continue;
    const Fd fd(
        ::openat(dirFd, candidate.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != before.st_ino ||
        opened.st_dev != before.st_dev)
      continue;
    // Its writer holds the lock for as long as it lives.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat now;
    if (::fstatat(dirFd, candidate.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_ino == opened.st_ino && now.st_dev == opened.st_dev)
      ::unlinkat(dirFd, candidate.constData(), 0);
  }
}

// Gives the file without a name behind `fd` the name `name` in the folder;
// 0 or the error.
int LinkUnnamed(int fd, int dirFd, const QByteArray& name) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dirFd, name.constData(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  // Without /proc; this one needs a privilege most users lack.
  if (error == ENOENT && ::linkat(fd, "", dirFd, name.constData(), AT_EMPTY_PATH) == 0) return 0;
  return error;
}

// Where the data is written before it takes the target's place.
struct Temporary {
  Fd fd;
  QByteArray name;  // empty while it has none
};

bool IsNoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A file without a name, locked; false with errno set.
bool CreateUnnamed(int dirFd, mode_t mode, Temporary& t) {
  t.fd.Reset(::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (t.fd.get() < 0) return false;
  // Locked before it ever has a name, so that no one takes it for stale.
  return Lock(t.fd.get());
}

// A named file of our pattern, locked; false with errno set.
bool CreateNamed(int dirFd, const QByteArray& target, mode_t mode, Temporary& t) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    t.name = TemporaryName(target);
    t.fd.Reset(::openat(dirFd, t.name.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (t.fd.get() < 0) {
      if (errno == EEXIST) continue;
      t.name.clear();
      return false;
    }
    struct stat st;
    if (!Lock(t.fd.get()) || ::fstat(t.fd.get(), &st) != 0) {
      const int error = errno;
      ::unlinkat(dirFd, t.name.constData(), 0);
      t.name.clear();
      errno = error;
      return false;
    }
    // Another writer's clean-up took it for stale before we held the lock:
    // it is gone, take another.
    if (st.st_nlink > 0) return true;
  }
  t.name.clear();
  t.fd.Reset();
  errno = EEXIST;
  return false;
}

}  // namespace

bool EnsureDir(const QString& dir) {
  const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
  struct stat st;
  if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode);
  const qsizetype slash = path.lastIndexOf('/');
  if (slash > 0 && !EnsureDir(QFile::decodeName(path.left(slash)))) return false;
  if (::mkdir(path.constData(), 0700) == 0) return true;
  return errno == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void RemoveStaleTemporaries(const QString& path) {
  QByteArray target = QFile::encodeName(path);
  struct stat st;
  bool exists = false;
  if (!FollowLinks(target, st, exists)) return;
  const auto [dir, name] = SplitTarget(target);
  if (name.isEmpty() || name == "." || name == "..") return;
  const Fd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) RemoveStaleTemporariesIn(dirFd.get(), name);
}

void SetUnnamedTemporaries(bool allowed) {
  unnamedAllowed = allowed;
}

WriteResult WriteWhole(const QString& path, const QByteArray& data, mode_t mode,
                       IfExists ifExists) {
  WriteResult result;
  const auto fail = [&result](WriteResult::Failure failure, int error, const QString& problem) {
    result.failure = failure;
    result.error = error;
    result.problem = problem;
    return result;
  };
  using Failure = WriteResult::Failure;

  QByteArray target = QFile::encodeName(path);
  struct stat st;
  bool exists = false;
  if (!FollowLinks(target, st, exists)) {
    const int error = errno;
    return fail(Failure::System, error,
                QStringLiteral("%1 cannot be reached: %2").arg(Shown(target), SystemText(error)));
  }
  // From here on `target` is the file itself, not a link to it.
  if (exists) {
    if (ifExists == IfExists::Fail)
      return fail(Failure::Exists, EEXIST, QStringLiteral("%1 already exists").arg(Shown(target)));
    if (!S_ISREG(st.st_mode))
      return fail(Failure::NotAFile, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                  QStringLiteral("%1 is not a regular file").arg(Shown(target)));
    if (DeniesWriting(target, st))
      return fail(Failure::ReadOnly, EACCES, QStringLiteral("%1 is read-only").arg(Shown(target)));
  }

  const auto [dir, name] = SplitTarget(target);
  if (name.isEmpty() || name == "." || name == "..")
    return fail(Failure::NotAFile, EISDIR,
                QStringLiteral("%1 is not a regular file").arg(Shown(target)));
  const Fd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) {
    const int error = errno;
    return fail(
        Failure::System, error,
        QStringLiteral("the folder %1 cannot be used: %2").arg(Shown(dir), SystemText(error)));
  }
  RemoveStaleTemporariesIn(dirFd.get(), name);

  const auto cannotCreate = [&](int error) {
    return fail(
        Failure::System, error,
        QStringLiteral("no file can be created in %1: %2").arg(Shown(dir), SystemText(error)));
  };
  bool unnamed = unnamedAllowed;
  for (;;) {
    Temporary temp;
    if (unnamed && !CreateUnnamed(dirFd.get(), mode, temp)) {
      const int error = errno;
      if (!IsNoUnnamedFiles(error)) return cannotCreate(error);
      unnamed = false;
    }
    if (!unnamed && !CreateNamed(dirFd.get(), name, mode, temp)) return cannotCreate(errno);
    // Dropped on every way out that does not put it in place.
    const auto discard = [&] {
      if (!temp.name.isEmpty()) ::unlinkat(dirFd.get(), temp.name.constData(), 0);
      temp.name.clear();
    };

    // The mode asked for, exactly: the umask may have taken bits from it, and
    // putting them back never gives the file more than it will have.
    if (::fchmod(temp.fd.get(), mode) != 0 || !WriteAll(temp.fd.get(), data) ||
        ::fsync(temp.fd.get()) != 0) {
      const int error = errno;
      discard();
      return fail(Failure::System, error,
                  QStringLiteral("%1 cannot be written: %2").arg(Shown(target), SystemText(error)));
    }

    int error = 0;
    bool linkFailed = false;  // the file without a name could not be given one
    if (unnamed && ifExists == IfExists::Fail) {
      // A link never replaces anything: the name is ours only while free.
      error = LinkUnnamed(temp.fd.get(), dirFd.get(), name);
      linkFailed = error != 0 && error != EEXIST;
    } else if (unnamed) {
      // No call renames a file without a name over another, so it takes a
      // name of our pattern for the instant until the rename.
      do {
        temp.name = TemporaryName(name);
        error = LinkUnnamed(temp.fd.get(), dirFd.get(), temp.name);
      } while (error == EEXIST);
      if (error != 0) temp.name.clear();
      linkFailed = error != 0;
    }
    if (linkFailed) {
      // Some file systems cannot link such a file (or there is no /proc):
      // the same again with a named temporary.
      unnamed = false;
      continue;
    }
    if (!temp.name.isEmpty() && ifExists == IfExists::Replace) {
      if (::renameat(dirFd.get(), temp.name.constData(), dirFd.get(), name.constData()) != 0)
        error = errno;
    } else if (!temp.name.isEmpty()) {
      if (::renameat2(dirFd.get(), temp.name.constData(), dirFd.get(), name.constData(),
                      RENAME_NOREPLACE) != 0) {
        error = errno;
        if (error == EINVAL) {
          // A file system without that flag: a second link does the same,
          // and the temporary's name goes.
          error = ::linkat(dirFd.get(), temp.name.constData(), dirFd.get(), name.constData(), 0)
                      ? errno
                      : 0;
          if (error == 0) discard();
        }
      }
    }
    if (error != 0) {
      discard();
      if (error == EEXIST && ifExists == IfExists::Fail)
        return fail(Failure::Exists, error, QStringLiteral("%1 already exists").arg(Shown(target)));
      return fail(
          Failure::System, error,
          QStringLiteral("%1 cannot be replaced: %2").arg(Shown(target), SystemText(error)));
    }
    temp.name.clear();  // it is the target now
    ::fstat(temp.fd.get(), &result.written);
    break;
  }

  // The rename lasts only once the folder is on disk. It has happened
  // whatever this says, so a failure here is not reported as a failed write.
  ::fsync(dirFd.get());
  return result;
}

}  // namespace kes::files
