#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>

namespace kes::files {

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

}  // namespace kes::files
