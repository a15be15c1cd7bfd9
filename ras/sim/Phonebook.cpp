/*
 * Holds one phonebook file of dial entries and keeps it in step with other processes that use the
 * same file. Load stats the file and rereads it only when its Stamp differs. ReadFile checks that
 * the file is a bounded regular file, Parse turns its text into entries, and the outcome leaves
 * the object Good, Damaged or Unreadable, which StateError turns into an error code. Add, Update,
 * Rename, SetDialParams and Remove go through Modify, which locks the folder, reloads, changes a
 * copy, drops passwords not meant to be kept and rewrites the whole file with Write. Two
 * process-wide maps keyed by path remember which damaged version was already reported and why the
 * last write failed.
 */
#include "ras/sim/Phonebook.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Registry.h"

namespace kes::ras {

namespace {

// Set by SetPhonebookPath; while set, PhonebookPath returns it instead of the path beside the
// hive.
std::optional<QString>& PathOverride() {
  static std::optional<QString> path;
  return path;
}

// The damaged version of each file already told about on stderr, so that a
// phonebook tried on every enumeration does not repeat itself, while a new
// damaged version (someone edited it) is told again.
QHash<QString, QString>& ReportedDamage() {
  // Keyed by path; the value is the device:inode:size:mtime text SetDamaged builds, and a good
  // read of that path removes it.
  static QHash<QString, QString> versions;
  return versions;
}

// Why the last write of each phonebook failed, for the service's error text
// (the tool and the service each have a Phonebook of their own on the file).
QHash<QString, QString>& WriteProblems() {
  // Filled by CannotWrite and cleared by a successful Write, so PhonebookWriteProblem gives a
  // reason only while the last write of that path failed.
  static QHash<QString, QString> problems;
  return problems;
}

constexpr int kMaxPhoneNumber = RAS_MaxPhoneNumber;
constexpr int kMaxDeviceName = RAS_MaxDeviceName;
constexpr int kMaxDeviceType = RAS_MaxDeviceType;

bool IsBlank(QChar c) {
  return c == u' ' || c == u'\t';
}

bool HasControl(QStringView text) {
  // Other_Control takes in tab, carriage return and line feed as well, so a text that passes
  // cannot break a line of the file.
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// Text that fits a field: bounded, and nothing that would break a line of
// the file or cannot be written as UTF-8.
bool GoodText(QStringView text, qsizetype maxLength) {
  return text.size() <= maxLength && !HasControl(text) && text.isValidUtf16();
}

// At most ten digits, summed in 64 bits so nothing wraps: "4294967295" gives the largest value and
// "4294967296" gives nothing. No sign or blanks are accepted, so callers trim first.
std::optional<std::uint32_t> ParseUnsigned(QStringView text) {
  if (text.isEmpty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Only '\' and ']' get a backslash, so a name cannot end its section header early: a]b is written
// as a\]b, and Parse's section branch reads it back as a]b.
QString EscapeName(const QString& name) {
  QString out;
  out.reserve(name.size() + 2);
  for (const QChar c : name) {
    if (c == u'\\' || c == u']') out += u'\\';
    out += c;
  }
  return out;
}

qint64 Nanoseconds(const timespec& t) {
  return static_cast<qint64>(t.tv_sec) * 1000000000 + static_cast<qint64>(t.tv_nsec);
}

std::vector<PhonebookEntry>::iterator FindIn(std::vector<PhonebookEntry>& entries,
                                             const QString& name) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const PhonebookEntry& e) { return e.name == name; });
}

// Writers of the phonebook (this program, the phonebook tool) take turns on
// the folder, so that a read-change-write of one never loses the other's
// change. Bounded: a stuck holder makes the write fail, not the GUI hang.
class FolderLock {
 public:
  explicit FolderLock(const QString& dir) {
    // The flock is taken on a descriptor of the folder itself, so no lock file is made.
    fd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      problem_ = qt_error_string(errno);
      return;
    }
    QElapsedTimer waited;
    waited.start();
    // Non-blocking tries 5 ms apart for about two seconds; an error other than contention or an
    // interruption fails at once with its system text.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > 2000) {
        problem_ = errno == EWOULDBLOCK || errno == EINTR
                       ? QStringLiteral("another program is changing it")
                       : qt_error_string(errno);
        ::close(fd_);
        fd_ = -1;
        return;
      }
      QThread::msleep(5);
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // A failed lock closes and resets the descriptor, so Held needs no separate flag.
  bool Held() const { return fd_ >= 0; }
  // Why it is not held.
  const QString& Problem() const { return problem_; }

 private:
  int fd_ = -1;
  QString problem_;
};

// Parse and ReadFile both report an over-size file with this text, so the message is the same
// whichever check catches it.
const char kTooLarge[] = "it is larger than 1 MB";

// Serialize writes this at the top of every file, and Parse skips it as comment lines starting
// with '#'.
const char kFileHeader[] =
    "# Phonebook of Kestrelon's simulated line service.\n"
    "# One section per entry; a value runs from '=' to the end of its line.\n"
    "# In entry names, '\\' and ']' are written as '\\\\' and '\\]'.\n"
    "# Speed: bits per second. AcceptUser/AcceptPassword: what the remote end\n"
    "# accepts (empty: anything). Behaviour: outcomes of successive dials of a\n"
    "# program run, the last one repeating: connect, busy, noanswer, nocarrier,\n"
    "# nodialtone, authfail, drop:<seconds>.\n";

}  // namespace

QString PhonebookPath() {
  if (PathOverride()) return *PathOverride();
  // Beside the user's hive, so that whatever moves the settings (tests, a
  // different XDG_CONFIG_HOME) moves the phonebook with them.
  const QString hive = kes::registry::HivePath(HKEY_CURRENT_USER);
  return QFileInfo(hive).absolutePath() + QStringLiteral("/phonebook.ini");
}

QString PhonebookWriteProblem(const QString& path) {
  return WriteProblems().value(path);
}

void SetPhonebookPath(const QString& path) {
  if (path.isEmpty())
    PathOverride().reset();
  else
    PathOverride() = path;
}

// A blank text means a single connect step. Otherwise words are split on commas and matched
// without regard to case, with blanks allowed around them and around the colon of drop: "busy,
// Drop: 30" gives Busy, then Drop for 30 seconds. An empty word, as in "busy,,connect", an unknown
// word, or a drop over kMaxDropSeconds rejects the whole text.
std::optional<std::vector<LineStep>> ParseBehaviour(const QString& text) {
  if (text.size() > kMaxBehaviourLength) return std::nullopt;
  std::vector<LineStep> steps;
  if (text.trimmed().isEmpty()) {
    steps.push_back({LineOutcome::Connect, 0});
    return steps;
  }
  const auto words = QStringView(text).split(u',');
  if (words.size() > kMaxBehaviourSteps) return std::nullopt;
  for (const QStringView raw : words) {
    const QStringView word = raw.trimmed();
    const auto is = [&](const char* name) {
      return word.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0;
    };
    if (is("connect")) {
      steps.push_back({LineOutcome::Connect, 0});
    } else if (is("busy")) {
      steps.push_back({LineOutcome::Busy, 0});
    } else if (is("noanswer")) {
      steps.push_back({LineOutcome::NoAnswer, 0});
    } else if (is("nocarrier")) {
      steps.push_back({LineOutcome::NoCarrier, 0});
    } else if (is("nodialtone")) {
      steps.push_back({LineOutcome::NoDialTone, 0});
    } else if (is("authfail")) {
      steps.push_back({LineOutcome::AuthFail, 0});
    } else {
      const qsizetype colon = word.indexOf(u':');
      if (colon < 0 ||
          word.first(colon).trimmed().compare(QLatin1StringView("drop"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
      const auto seconds = ParseUnsigned(word.sliced(colon + 1).trimmed());
      if (!seconds || *seconds > kMaxDropSeconds) return std::nullopt;
      steps.push_back({LineOutcome::Drop, *seconds});
    }
  }
  return steps;
}

// Does no I/O; the file is first read by Load.
Phonebook::Phonebook(QString path, WhenMissing missing)
    : path_(std::move(path)), missing_(missing) {}

// The pointer points into entries_ and stays good only until entries_ is next assigned, as Load or
// a successful change does.
const PhonebookEntry* Phonebook::Find(const QString& name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

DWORD Phonebook::ValidateName(const QString& name) {
  // The length counts UTF-16 units; isValidUtf16 rejects a lone surrogate, which could not be
  // written to the UTF-8 file.
  if (name.isEmpty() || name.size() > RAS_MaxEntryName || HasControl(name) || !name.isValidUtf16())
    return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

DWORD Phonebook::Validate(const PhonebookEntry& e) {
  if (const DWORD rc = ValidateName(e.name)) return rc;
  // Besides bounded, control-free texts, the speed must be above zero and Behaviour must parse;
  // any of these failing gives ERROR_INVALID_PARAMETER, while a bad name gives ERROR_INVALID_NAME.
  const bool good = GoodText(e.phoneNumber, kMaxPhoneNumber) &&
                    GoodText(e.deviceName, kMaxDeviceName) &&
                    GoodText(e.deviceType, kMaxDeviceType) && GoodText(e.acceptUser, UNLEN) &&
                    GoodText(e.acceptPassword, PWLEN) && GoodText(e.dialUser, UNLEN) &&
                    GoodText(e.dialPassword, PWLEN) && GoodText(e.behaviour, kMaxBehaviourLength) &&
                    e.speed > 0 && ParseBehaviour(e.behaviour).has_value();
  return good ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

std::vector<PhonebookEntry> Phonebook::DemoEntries() {
  // Passwords stay empty and only dialUser is shared; the three names differ, as Parse requires of
  // a file.
  std::vector<PhonebookEntry> demo(3);
  demo[0].name = QStringLiteral("Demo: connects");
  demo[0].phoneNumber = QStringLiteral("0800 555 0100");
  demo[0].deviceName = QStringLiteral("Simulated modem (V.90)");
  demo[0].speed = 56000;
  demo[0].behaviour = QStringLiteral("connect");

  demo[1].name = QStringLiteral("Demo: always busy");
  demo[1].phoneNumber = QStringLiteral("0800 555 0199");
  demo[1].deviceName = QStringLiteral("Simulated modem (V.90)");
  demo[1].speed = 49333;
  demo[1].behaviour = QStringLiteral("busy");

  // Busy once only: with the default of one redial the second dial connects,
  // so the entry shows a redial and a connection without changing a setting.
  demo[2].name = QStringLiteral("Demo: busy once");
  demo[2].phoneNumber = QStringLiteral("0800 555 0142");
  demo[2].deviceName = QStringLiteral("Simulated ISDN adapter");
  demo[2].deviceType = QStringLiteral("isdn");
  demo[2].speed = 64000;
  demo[2].behaviour = QStringLiteral("busy, connect");

  for (auto& e : demo) e.dialUser = QStringLiteral("demo");
  return demo;
}

QByteArray Phonebook::Serialize(const std::vector<PhonebookEntry>& entries) {
  QString text = QString::fromLatin1(kFileHeader);
  // Each value is written as it is, up to the end of its line; this holds only because Validate
  // and Parse keep control characters, line feeds among them, out of every field.
  const auto line = [&text](const char* key, const QString& value) {
    text += QLatin1StringView(key) + u'=' + value + u'\n';
  };
  for (const auto& e : entries) {
    text += QStringLiteral("\n[") + EscapeName(e.name) + QStringLiteral("]\n");
    line("PhoneNumber", e.phoneNumber);
    line("DeviceName", e.deviceName);
    line("DeviceType", e.deviceType);
    line("Speed", QString::number(e.speed));
    line("AcceptUser", e.acceptUser);
    line("AcceptPassword", e.acceptPassword);
    line("Behaviour", e.behaviour);
    line("DialUser", e.dialUser);
    // A password not marked saved is left out even when the entry still holds one.
    line("DialPassword", e.passwordSaved ? e.dialPassword : QString());
    line("PasswordSaved", e.passwordSaved ? QStringLiteral("1") : QStringLiteral("0"));
  }
  return text.toUtf8();
}

Phonebook::ParseResult Phonebook::Parse(const QByteArray& data) {
  ParseResult result;
  // Clears the entries on every failure, so a caller never gets a partial phonebook along with a
  // problem.
  const auto fail = [&result](const QString& why) {
    result.entries.clear();
    result.problem = why;
    return result;
  };
  if (data.size() > kMaxFileBytes) return fail(QString::fromLatin1(kTooLarge));

  QByteArrayView bytes(data);
  // A UTF-8 byte order mark, as some editors write, is skipped before decoding.
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
  // A stateless decoder judges just these bytes, and hasError reports any invalid sequence,
  // including one cut off at the end.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (decoder.hasError()) return fail(QStringLiteral("it is not UTF-8 text"));

  const auto lines = QStringView(text).split(u'\n');
  PhonebookEntry* current = nullptr;
  int sectionLine = 0;
  QSet<QString> keysSeen;
  QSet<QString> names;
  // Runs when a section ends: it drops a DialPassword that is not marked saved, validates the
  // whole entry, and reports the line of the entry's header.
  const auto finishSection = [&]() -> QString {
    if (!current) return {};
    if (!current->passwordSaved) current->dialPassword.clear();
    if (Validate(*current) != ERROR_SUCCESS)
      return QStringLiteral("the entry on line %1 is not valid").arg(sectionLine);
    return {};
  };

  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    QStringView line = lines[i];
    // A trailing carriage return is dropped, so a file saved with CRLF line ends reads the same.
    if (line.endsWith(u'\r')) line.chop(1);
    // Tabs are taken out before the check because they may serve as blanks; any other control
    // character rejects the file.
    if (HasControl(line.toString().remove(u'\t')))
      return fail(QStringLiteral("line %1 holds control characters").arg(number));

    qsizetype start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    const QStringView content = line.sliced(start);
    if (content.isEmpty() || content.startsWith(u'#') || content.startsWith(u';')) continue;

    if (content.startsWith(u'[')) {
      // The previous section is finished before emplace_back, which may move the vector's elements
      // and leave the old current pointer dangling.
      if (const QString why = finishSection(); !why.isEmpty()) return fail(why);
      QString name;
      qsizetype p = 1;
      bool closed = false;
      while (p < content.size()) {
        const QChar c = content[p];
        if (c == u'\\') {
          if (p + 1 >= content.size() || (content[p + 1] != u'\\' && content[p + 1] != u']'))
            return fail(QStringLiteral("line %1: unknown escape in the entry name").arg(number));
          name += content[p + 1];
          p += 2;
        } else if (c == u']') {
          closed = true;
          ++p;
          break;
        } else {
          name += c;
          ++p;
        }
      }
      if (!closed)
        return fail(QStringLiteral("line %1: the entry name has no closing ]").arg(number));
      // Only blanks may follow the closing bracket: "[Home]  " is accepted, "[Home] x" is not.
      for (; p < content.size(); ++p)
        if (!IsBlank(content[p]))
          return fail(QStringLiteral("line %1: text after the entry name").arg(number));
      if (ValidateName(name) != ERROR_SUCCESS)
        return fail(QStringLiteral("line %1: the entry name is not valid").arg(number));
      // Names are compared exactly, so "Home" and "home" are two entries.
      if (names.contains(name))
        return fail(QStringLiteral("line %1: the entry name is used twice").arg(number));
      names.insert(name);
      result.entries.emplace_back();
      current = &result.entries.back();
      current->name = name;
      sectionLine = number;
      // Repeated keys are counted per section, so each entry may give each key once.
      keysSeen.clear();
      continue;
    }

    const qsizetype eq = content.indexOf(u'=');
    if (eq < 0)
      return fail(QStringLiteral("line %1 is neither an entry name nor a key").arg(number));
    if (!current) return fail(QStringLiteral("line %1: a key before the first entry").arg(number));
    // The key is trimmed but the value is not: text after '=' is taken as it stands, leading
    // blanks included. Only Speed and PasswordSaved are trimmed below.
    const QString key = content.first(eq).trimmed().toString();
    const QString value = content.sliced(eq + 1).toString();
    static const QSet<QString> kKeys = {
        QStringLiteral("PhoneNumber"),  QStringLiteral("DeviceName"),
        QStringLiteral("DeviceType"),   QStringLiteral("Speed"),
        QStringLiteral("AcceptUser"),   QStringLiteral("AcceptPassword"),
        QStringLiteral("Behaviour"),    QStringLiteral("DialUser"),
        QStringLiteral("DialPassword"), QStringLiteral("PasswordSaved")};
    // Whatever is not a key name may be a password typed on the wrong line:
    // it is not repeated in the message.
    if (!kKeys.contains(key)) return fail(QStringLiteral("line %1: unknown key").arg(number));
    if (keysSeen.contains(key))
      return fail(QStringLiteral("line %1: %2 given twice").arg(number).arg(key));
    keysSeen.insert(key);

    // Stores the value only when it fits the field.
    const auto text_ = [&](QString& field, qsizetype maxLength) {
      if (!GoodText(value, maxLength)) return false;
      field = value;
      return true;
    };
    bool good = true;
    if (key == u"PhoneNumber") {
      good = text_(current->phoneNumber, kMaxPhoneNumber);
    } else if (key == u"DeviceName") {
      good = text_(current->deviceName, kMaxDeviceName);
    } else if (key == u"DeviceType") {
      good = text_(current->deviceType, kMaxDeviceType);
    } else if (key == u"AcceptUser") {
      good = text_(current->acceptUser, UNLEN);
    } else if (key == u"AcceptPassword") {
      good = text_(current->acceptPassword, PWLEN);
    } else if (key == u"DialUser") {
      good = text_(current->dialUser, UNLEN);
    } else if (key == u"DialPassword") {
      good = text_(current->dialPassword, PWLEN);
    } else if (key == u"Behaviour") {
      good = text_(current->behaviour, kMaxBehaviourLength) && ParseBehaviour(value).has_value();
    } else if (key == u"Speed") {
      const auto speed = ParseUnsigned(QStringView(value).trimmed());
      good = speed && *speed > 0;
      if (good) current->speed = *speed;
    } else if (key == u"PasswordSaved") {
      const QStringView flag = QStringView(value).trimmed();
      good = flag == u"0" || flag == u"1";
      // An invalid flag still sets passwordSaved to false here, but the failure below discards the
      // whole result.
      current->passwordSaved = flag == u"1";
    }
    if (!good)
      return fail(QStringLiteral("line %1: the value of %2 is not valid").arg(number).arg(key));
  }
  // The last section has no header after it, so it is finished here.
  if (const QString why = finishSection(); !why.isEmpty()) return fail(why);
  return result;
}

Phonebook::Stamp Phonebook::StampOf(const struct stat& st) {
  // Device and inode change when another file is put in place of this one; size and the times
  // change when it is rewritten in place.
  return Stamp{
      true, st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

std::optional<Phonebook::Stamp> Phonebook::CurrentStamp() const {
  struct stat st;
  if (::stat(QFile::encodeName(path_).constData(), &st) != 0) {
    // A missing file, or a path through something that is not a folder, is a valid stamp with
    // exists false; any other stat failure gives nothing and leaves errno for Load's message.
    if (errno == ENOENT || errno == ENOTDIR) return Stamp{};
    return std::nullopt;
  }
  return StampOf(st);
}

DWORD Phonebook::StateError() const {
  switch (state_) {
    case State::Damaged:
      return ERROR_CORRUPT_PHONEBOOK;
    case State::Unreadable:
      return ERROR_CANNOT_OPEN_PHONEBOOK;
    default:
      return ERROR_SUCCESS;
  }
}

DWORD Phonebook::Load() {
  // A writer killed at the wrong moment may have left its temporary, with
  // the passwords in it: gone at the first look, not only at the next change.
  if (state_ == State::Unread) kes::files::RemoveStaleTemporaries(path_);
  const auto stamp = CurrentStamp();
  if (!stamp) {
    state_ = State::Unreadable;
    problem_ = QStringLiteral("it cannot be examined: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
    entries_.clear();
    stamp_.reset();
    return StateError();
  }
  // After the first read, an unchanged stamp returns the remembered state without reading, so a
  // damaged file stays damaged and is not reported again until it changes.
  if (state_ != State::Unread && stamp_ && *stamp_ == *stamp) return StateError();
  ReadFile(*stamp);
  return StateError();
}

void Phonebook::ReadFile(const Stamp& stamp) {
  entries_.clear();
  problem_.clear();
  stamp_ = stamp;
  if (!stamp.exists) {
    state_ = State::Good;
    if (missing_ == WhenMissing::SeedDemo) {
      // First start: the demonstration entries. If the file cannot be made
      // they still show, and the next change tries to write again. Another
      // process seeding (or saving) at the same moment wins: its file is read.
      entries_ = DemoEntries();
      // Passing replace=false means a file that appeared in the meantime is never overwritten.
      // Exists then leads to reading that file instead, and any other failure keeps the
      // demonstration entries in memory only.
      if (Write(entries_, /*replace=*/false) == ERROR_ALREADY_EXISTS) {
        if (const auto now = CurrentStamp(); now && now->exists) ReadFile(*now);
      }
    }
    return;
  }

  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer that may never come. For a regular file it changes nothing.
  const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    state_ = State::Unreadable;
    problem_ =
        QStringLiteral("it cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    return;
  }
  // Directories, pipes and devices are refused before any read.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    state_ = State::Unreadable;
    problem_ = QStringLiteral("it is not a regular file");
    return;
  }
  // What was read is what the stamp describes, even if the file was replaced
  // between the stat and the open.
  stamp_ = StampOf(st);
  // The size from fstat rejects a big file before any of it is read.
  if (st.st_size > kMaxFileBytes) {
    ::close(fd);
    SetDamaged(QString::fromLatin1(kTooLarge));
    return;
  }
  QByteArray data;
  bool readFailed = false;
  char buffer[16384];
  // Reads until end of file, retrying on EINTR and stopping once the data passes kMaxFileBytes.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      readFailed = true;
      break;
    }
    if (n == 0) break;
    data.append(buffer, n);
    if (data.size() > kMaxFileBytes) break;  // it grew while we read; Parse says so
  }
  ::close(fd);
  if (readFailed) {
    state_ = State::Unreadable;
    problem_ = QStringLiteral("it cannot be read");
    return;
  }

  ParseResult parsed = Parse(data);
  if (!parsed.problem.isEmpty()) {
    SetDamaged(parsed.problem);
    return;
  }
  // A good read drops the damage record, so if this path goes bad again, even to the same version,
  // it is reported again.
  ReportedDamage().remove(path_);
  state_ = State::Good;
  entries_ = std::move(parsed.entries);
}

void Phonebook::SetDamaged(const QString& problem) {
  state_ = State::Damaged;
  problem_ = problem;
  entries_.clear();
  // The version leaves ctime out, so a change of owner or mode alone does not repeat the report;
  // ReadFile sets stamp_ before each call here.
  const QString version = QStringLiteral("%1:%2:%3:%4")
                              .arg(stamp_->device)
                              .arg(stamp_->inode)
                              .arg(stamp_->size)
                              .arg(stamp_->mtimeNs);
  if (ReportedDamage().value(path_) == version) return;
  ReportedDamage().insert(path_, version);
  const QString message = QStringLiteral(
                              "kestrelon: the phonebook %1 is damaged (%2). It is left as it is; "
                              "repair or remove it to use the phonebook again.\n")
                              .arg(QDir::toNativeSeparators(path_), problem_);
  std::fputs(message.toLocal8Bit().constData(), stderr);
}

DWORD Phonebook::Write(const std::vector<PhonebookEntry>& entries, bool replace) {
  const QByteArray data = Serialize(entries);
  // Never write what we would refuse to read back.
  if (data.size() > kMaxFileBytes)
    return CannotWrite(QStringLiteral("it would be larger than 1 MB"));
  const QString dir = QFileInfo(path_).absolutePath();
  if (!kes::files::EnsureDir(dir)) return CannotWrite(QStringLiteral("its folder cannot be made"));
  using kes::files::WriteResult;
  // Mode 0600 keeps saved passwords private to the user. Exists is returned without recording a
  // problem, because only the seeding write asks not to replace, and it handles that outcome
  // itself.
  const WriteResult written = kes::files::WriteWhole(
      path_, data, 0600, replace ? kes::files::IfExists::Replace : kes::files::IfExists::Fail);
  switch (written.failure) {
    case WriteResult::Failure::None:
      break;
    case WriteResult::Failure::Exists:
      return ERROR_ALREADY_EXISTS;
    case WriteResult::Failure::ReadOnly:
      return CannotWrite(QStringLiteral("it is read-only"));
    case WriteResult::Failure::NotAFile:
      return CannotWrite(QStringLiteral("it is not a regular file"));
    case WriteResult::Failure::System:
      return CannotWrite(qt_error_string(written.error));
  }
  WriteProblems().remove(path_);
  // Our own write is not a change on disk to read back.
  stamp_ = StampOf(written.written);
  return ERROR_SUCCESS;
}

// Records why, for PhonebookWriteProblem, and returns the single write error code the callers pass
// on.
DWORD Phonebook::CannotWrite(const QString& why) const {
  WriteProblems().insert(path_, why);
  return ERROR_CANNOT_WRITE_PHONEBOOK;
}

template <typename Change>
DWORD Phonebook::Modify(Change change) {
  const QString dir = QFileInfo(path_).absolutePath();
  if (!kes::files::EnsureDir(dir)) return CannotWrite(QStringLiteral("its folder cannot be made"));
  FolderLock lock(dir);
  if (!lock.Held()) return CannotWrite(lock.Problem());
  // Under the lock: a change another process made since our last look is
  // read first and kept.
  if (const DWORD rc = Load()) return rc;
  std::vector<PhonebookEntry> changed = entries_;
  if (const DWORD rc = change(changed)) return rc;
  for (auto& e : changed)
    if (!e.passwordSaved) e.dialPassword.clear();
  if (const DWORD rc = Write(changed, /*replace=*/true)) return rc;
  entries_ = std::move(changed);
  return ERROR_SUCCESS;
}

DWORD Phonebook::Add(const PhonebookEntry& entry) {
  // Validation happens before the lock; whether the name is free is decided on the entries
  // reloaded under it.
  if (const DWORD rc = Validate(entry)) return rc;
  return Modify([&](std::vector<PhonebookEntry>& entries) -> DWORD {
    if (FindIn(entries, entry.name) != entries.end()) return ERROR_ALREADY_EXISTS;
    entries.push_back(entry);
    return ERROR_SUCCESS;
  });
}

DWORD Phonebook::Update(const QString& name, const PhonebookEntry& entry) {
  // The entry may carry a new name, which must not belong to another entry; keeping the same name
  // is allowed.
  if (const DWORD rc = Validate(entry)) return rc;
  return Modify([&](std::vector<PhonebookEntry>& entries) -> DWORD {
    const auto it = FindIn(entries, name);
    if (it == entries.end()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (entry.name != name && FindIn(entries, entry.name) != entries.end())
      return ERROR_ALREADY_EXISTS;
    *it = entry;
    return ERROR_SUCCESS;
  });
}

DWORD Phonebook::Rename(const QString& oldName, const QString& newName) {
  if (const DWORD rc = ValidateName(newName)) return rc;
  return Modify([&](std::vector<PhonebookEntry>& entries) -> DWORD {
    const auto it = FindIn(entries, oldName);
    if (it == entries.end()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    // Renaming to the same name succeeds without touching the entries.
    if (oldName == newName) return ERROR_SUCCESS;
    if (FindIn(entries, newName) != entries.end()) return ERROR_ALREADY_EXISTS;
    it->name = newName;
    return ERROR_SUCCESS;
  });
}

DWORD Phonebook::SetDialParams(const QString& name, const QString& user, const QString& password,
                               bool passwordSaved) {
  return Modify([&](std::vector<PhonebookEntry>& entries) -> DWORD {
    const auto it = FindIn(entries, name);
    if (it == entries.end()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    PhonebookEntry entry = *it;
    entry.dialUser = user;
    entry.passwordSaved = passwordSaved;
    // A password that is not to be saved is dropped here, and the merged entry is validated before
    // it replaces the old one.
    entry.dialPassword = passwordSaved ? password : QString();
    if (const DWORD rc = Validate(entry)) return rc;
    *it = entry;
    return ERROR_SUCCESS;
  });
}

DWORD Phonebook::Remove(const QString& name) {
  return Modify([&](std::vector<PhonebookEntry>& entries) -> DWORD {
    const auto it = FindIn(entries, name);
    if (it == entries.end()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    entries.erase(it);
    return ERROR_SUCCESS;
  });
}

DWORD Phonebook::Save() {
  // A Damaged or Unreadable phonebook cannot be saved over.
  if (const DWORD rc = StateError()) return rc;
  // This copy is what gets written even if the Load below rereads entries_ from a file another
  // process changed, so the entries held in memory replace the file's content.
  const std::vector<PhonebookEntry> entries = entries_;
  for (const auto& e : entries)
    if (const DWORD rc = Validate(e)) return rc;
  const QString dir = QFileInfo(path_).absolutePath();
  if (!kes::files::EnsureDir(dir)) return CannotWrite(QStringLiteral("its folder cannot be made"));
  FolderLock lock(dir);
  if (!lock.Held()) return CannotWrite(lock.Problem());
  // A file that went bad since it was read is still not overwritten.
  if (const DWORD rc = Load()) return rc;
  if (const DWORD rc = Write(entries, /*replace=*/true)) return rc;
  entries_ = entries;
  return ERROR_SUCCESS;
}

}  // namespace kes::ras
