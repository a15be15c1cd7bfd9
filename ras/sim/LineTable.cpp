/*
 * Keeps the connection table that the running instances of the simulated line service share
 * through one file. Serialize and Parse turn a Table into the text format and back, and Parse
 * refuses anything not exactly in that format. TablePath picks the file. Update is the
 * read-change-write path: it takes a flock on a lock file beside the table, parses the file (an
 * absent or unparsable one becomes an empty Table), drops lines whose owner Alive says has ended,
 * runs the caller's change, and writes the whole file back only when its bytes differ. Self and
 * Alive name a process by its id plus its start time from /proc.
 */
#include "ras/sim/LineTable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>

#include "platform/Files.h"
#include "ras/sim/Phonebook.h"

namespace kes::ras::lines {

namespace {

constexpr char kHeader[] = "kestrelon-lines 1";

// Set by SetTablePath; while it holds a path, TablePath returns that path and ignores the
// environment.
std::optional<QString>& PathOverride() {
  static std::optional<QString> path;
  return path;
}

// Writes the word that StateOf reads back; the final return is reached only for a value outside
// the three enumerators.
const char* StateWord(LineState s) {
  switch (s) {
    case LineState::Dialling:
      return "dialling";
    case LineState::Connected:
      return "connected";
    case LineState::HungUp:
      return "hungup";
  }
  return "dialling";
}

std::optional<LineState> StateOf(const QByteArray& word) {
  if (word == "dialling") return LineState::Dialling;
  if (word == "connected") return LineState::Connected;
  if (word == "hungup") return LineState::HungUp;
  return std::nullopt;
}

QByteArray Encode(const QString& text) {
  // "-" for an empty text, so that every field has at least one character.
  if (text.isEmpty()) return QByteArrayLiteral("-");
  // The extra "-" is percent-encoded too, so a text of "-" is written as "%2D" and a bare "-"
  // field can only mean empty; blanks become "%20", so a field never holds the separator.
  return text.toUtf8().toPercentEncoding(QByteArray(), QByteArrayLiteral("-"));
}

std::optional<QString> Decode(const QByteArray& field) {
  if (field == "-") return QString();
  // Encode writes only printable ASCII, so a blank, a control byte or any byte from 0x7f up means
  // the field was not written by it.
  for (char ch : field)
    if (static_cast<unsigned char>(ch) <= ' ' || static_cast<unsigned char>(ch) >= 0x7f)
      return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(field);
  // fromUtf8 replaces a bad sequence with U+FFFD, which encodes to different bytes, so comparing
  // the round trip catches it.
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() != bytes) return std::nullopt;  // not UTF-8
  return text;
}

std::optional<quint64> Number(const QByteArray& field) {
  // Digits only: no sign, no blanks, no base prefix.
  if (field.isEmpty() || field.size() > 20) return std::nullopt;
  for (char ch : field)
    if (ch < '0' || ch > '9') return std::nullopt;
  // Twenty digits take in 18446744073709551615, the largest quint64; a twenty-digit value above it
  // fails toULongLong and gives nothing.
  bool ok = false;
  const quint64 n = field.toULongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

// The start time of process `pid` from /proc (field 22), or nothing.
std::optional<quint64> StartTime(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.read(4096);
  // The command name in parentheses may hold blanks: count after its end.
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  // mid(close + 2) skips ") ", so fields[0] is field 3 (state) and field 22 (starttime) is
  // fields[19].
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // After ")" come state (field 3) ... starttime (field 22).
  if (fields.size() < 20) return std::nullopt;
  return Number(fields[19]);
}

// An exclusive lock on the table's lock file, released when it goes out of
// scope. Waits a second at most: a holder never does more than read and
// write a small file, so longer means something is wrong and the caller goes
// on without the table rather than freezing the window.
class Lock {
 public:
  explicit Lock(const QString& path) {
    // O_CREAT makes the lock file on first use; the lock belongs to the open descriptor, not to
    // the file's contents.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A thousand non-blocking tries with a millisecond's sleep between them give the bound of
    // about a second; any failure other than contention or an interrupted call gives up at once
    // and leaves Held false.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      const timespec pause{0, 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

QString TablePath() {
  if (PathOverride()) return *PathOverride();
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative XDG_RUNTIME_DIR is treated as unset, and the table goes beside the phonebook.
  if (!runtime.isEmpty() && QFileInfo(runtime).isAbsolute())
    return runtime + QStringLiteral("/kestrelon/lines");
  return QFileInfo(PhonebookPath()).absolutePath() + QStringLiteral("/lines");
}

void SetTablePath(const QString& path) {
  if (path.isEmpty())
    PathOverride().reset();
  else
    PathOverride() = path;
}

QByteArray Serialize(const Table& table) {
  QByteArray out = QByteArray(kHeader) + '\n';
  out += "next " + QByteArray::number(table.next) + '\n';
  for (const Line& l : table.lines) {
    // Fourteen fields joined by single blanks, in exactly the order Parse reads them back as f[0]
    // to f[13].
    const QList<QByteArray> fields = {
        "line",
        QByteArray::number(l.owner.pid),
        QByteArray::number(l.owner.start),
        QByteArray::number(l.owner.service),
        QByteArray::number(l.handle),
        StateWord(l.state),
        QByteArray::number(l.speed),
        Encode(l.entryName),
        Encode(l.deviceName),
        Encode(l.deviceType),
        Encode(l.interfaceName),
        QByteArray::number(l.txBaseline),
        QByteArray::number(l.rxBaseline),
        QByteArray::number(l.connectedMs),
    };
    out += fields.join(' ') + '\n';
  }
  return out;
}

std::optional<Table> Parse(const QByteArray& data) {
  // The final line feed is required, so an empty file or one cut off inside a row reads as
  // nothing.
  if (data.size() > kMaxTableBytes || !data.endsWith('\n')) return std::nullopt;
  QList<QByteArray> rows = data.split('\n');
  rows.removeLast();  // after the last line feed
  if (rows.size() < 2 || rows[0] != kHeader) return std::nullopt;
  Table table;
  const QList<QByteArray> next = rows[1].split(' ');
  if (next.size() != 2 || next[0] != "next") return std::nullopt;
  const auto nextNumber = Number(next[1]);
  // Like a line's handle, next must be 1 to 0xFFFFFFFF before it is narrowed to HRASCONN.
  if (!nextNumber || *nextNumber == 0 || *nextNumber > 0xFFFFFFFFu) return std::nullopt;
  table.next = static_cast<HRASCONN>(*nextNumber);
  for (qsizetype i = 2; i < rows.size(); ++i) {
    const QList<QByteArray> f = rows[i].split(' ');
    // Two blanks in a row give an extra, empty field, which changes the count, so only the spacing
    // Serialize writes is accepted.
    if (f.size() != 14 || f[0] != "line") return std::nullopt;
    const auto pid = Number(f[1]), start = Number(f[2]), service = Number(f[3]),
               handle = Number(f[4]), speed = Number(f[6]), tx = Number(f[11]), rx = Number(f[12]),
               since = Number(f[13]);
    const auto state = StateOf(f[5]);
    const auto entry = Decode(f[7]), device = Decode(f[8]), type = Decode(f[9]),
               iface = Decode(f[10]);
    if (!pid || !start || !service || !handle || !speed || !tx || !rx || !since || !state ||
        !entry || !device || !type || !iface)
      return std::nullopt;
    // Every number is range-checked before the narrowing casts below, so they never wrap; a pid of
    // 2147483648 or a handle of 0 rejects the whole table.
    if (*pid == 0 || *pid > 0x7FFFFFFF || *service > 0xFFFFFFFFu || *handle == 0 ||
        *handle > 0xFFFFFFFFu || *speed > 0xFFFFFFFFu)
      return std::nullopt;
    if (entry->size() > RAS_MaxEntryName || device->size() > RAS_MaxDeviceName ||
        type->size() > RAS_MaxDeviceType || iface->size() > 64)
      return std::nullopt;
    Line l;
    l.owner = {static_cast<qint64>(*pid), *start, static_cast<quint32>(*service)};
    l.handle = static_cast<HRASCONN>(*handle);
    l.state = *state;
    l.speed = static_cast<DWORD>(*speed);
    l.entryName = *entry;
    l.deviceName = *device;
    l.deviceType = *type;
    l.interfaceName = *iface;
    l.txBaseline = *tx;
    l.rxBaseline = *rx;
    l.connectedMs = *since;
    table.lines.push_back(l);
  }
  return table;
}

// The start time is 0 when /proc cannot be read, which Alive takes as unknown and does not
// compare.
Owner Self(quint32 service) {
  const qint64 pid = ::getpid();
  return {pid, StartTime(pid).value_or(0), service};
}

bool Alive(const Owner& owner) {
  if (owner.pid <= 0) return false;
  // Signal 0 only tests for the process: EPERM means it exists but belongs to someone else, so
  // only other errors, such as ESRCH, mark it ended.
  if (::kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno != EPERM) return false;
  // A process id the system gave again to another program: that owner ended.
  const auto start = StartTime(owner.pid);
  // When either start time is unknown the owner counts as alive; otherwise a different start, e.g.
  // 5000 in the table against 9100 now, means the id was reused.
  return !start || owner.start == 0 || *start == owner.start;
}

bool Update(const std::function<bool(Table&)>& change) {
  const QString path = TablePath();
  if (!kes::files::EnsureDir(QFileInfo(path).absolutePath())) return false;
  Lock lock(path + QStringLiteral(".lock"));
  if (!lock.Held()) return false;
  const QByteArray before = [&] {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return QByteArray();
    // One byte more than the limit is read, so an over-size file stays over-size for Parse instead
    // of being cut to a size it accepts.
    return file.read(kMaxTableBytes + 1);
  }();
  // A missing, damaged or foreign file gives an empty Table whose next is 1, and the write below
  // replaces it.
  Table table = Parse(before).value_or(Table{});
  // Lines of ended owners are gone before change sees them, so it never counts or hangs up a
  // connection whose process has ended.
  std::erase_if(table.lines, [](const Line& l) { return !Alive(l.owner); });
  change(table);
  // Looking at a table nobody has made yet leaves no file behind.
  if (before.isEmpty() && table.lines.empty()) return true;
  const QByteArray after = Serialize(table);
  // Unchanged bytes skip the write, so merely looking at the table does not replace the file.
  if (after == before) return true;
  return kes::files::WriteWhole(path, after, 0600).Ok();
}

}  // namespace kes::ras::lines
