#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "ras/Ras.h"
#include "ras/kes_ras_export.h"

// The phonebook of the simulated line service: a small text file,
// $XDG_CONFIG_HOME/kestrelon/phonebook.ini, one section per entry:
//
//   [Demo: busy once]
//   PhoneNumber=0800 555 0142
//   DeviceName=Simulated modem (V.90)
//   DeviceType=modem
//   Speed=49333
//   AcceptUser=
//   AcceptPassword=
//   Behaviour=busy, connect
//   DialUser=demo
//   DialPassword=
//   PasswordSaved=0
//
// Speed is in bits per second. AcceptUser and AcceptPassword are what the
// remote end accepts (empty: anything). Behaviour lists the outcome of
// successive dial attempts of a program run, the last one repeating: connect,
// busy, noanswer, nocarrier, nodialtone, authfail, drop:<seconds> (connects,
// then the line drops after that many seconds). DialUser, DialPassword and
// PasswordSaved are the dial parameters the service keeps for the entry.
//
// In a section name "\" and "]" are written as "\\" and "\]". A value runs
// from just after "=" to the end of the line, blanks included, so passwords
// keep their spaces. Unknown keys, duplicates, bad numbers, lines that fit no
// rule, binary data or more than 1 MB make the file damaged: it is then never
// written, every operation that needs it fails with ERROR_CORRUPT_PHONEBOOK,
// and one message on stderr says where it is and on which line the trouble
// starts (never what the line holds: it may be a password).
//
// The file is private (0600, its folder 0700), replaced as a whole by a
// rename, and re-read whenever it changed on disk, so this program, the
// phonebook tool and a text editor can all work on it. A symbolic link in
// its place is followed (the file it leads to is replaced, the link stays);
// a file the user made read-only is never written (ERROR_CANNOT_WRITE_PHONEBOOK,
// and the service's error text says so).
namespace kes::ras {

// Where the phonebook file is: beside the current user's registry hive
// ($XDG_CONFIG_HOME/kestrelon/ by default, and wherever tests point the hive),
// unless set here. An empty path goes back to that default.
KES_RAS_EXPORT QString PhonebookPath();
KES_RAS_EXPORT void SetPhonebookPath(const QString& path);

// Why the last write of the phonebook file `path` in this process failed, in
// a few words ("it is read-only", the system's text), or empty after a
// write that worked.
KES_RAS_EXPORT QString PhonebookWriteProblem(const QString& path);

// What one dial attempt of a simulated line does.
enum class LineOutcome { Connect, Busy, NoAnswer, NoCarrier, NoDialTone, AuthFail, Drop };

struct LineStep {
  LineOutcome outcome = LineOutcome::Connect;
  std::uint32_t dropAfterSeconds = 0;  // Drop only

  friend bool operator==(const LineStep&, const LineStep&) = default;
};

inline constexpr int kMaxBehaviourLength = 1024;
inline constexpr int kMaxBehaviourSteps = 64;
inline constexpr std::uint32_t kMaxDropSeconds = 86400;

// "busy, busy, connect" into its steps (case and blanks around the words do
// not matter; empty means "connect"). Nothing when a word is unknown, a
// number is out of range or the text is too long.
KES_RAS_EXPORT std::optional<std::vector<LineStep>> ParseBehaviour(const QString& text);

struct PhonebookEntry {
  QString name;
  QString phoneNumber;
  QString deviceName = QStringLiteral("Simulated modem");
  QString deviceType = QStringLiteral("modem");
  DWORD speed = 56000;  // bits per second, at least 1
  QString acceptUser;
  QString acceptPassword;
  QString behaviour = QStringLiteral("connect");
  QString dialUser;
  QString dialPassword;  // empty unless passwordSaved
  bool passwordSaved = false;

  friend bool operator==(const PhonebookEntry&, const PhonebookEntry&) = default;
};

class KES_RAS_EXPORT Phonebook {
 public:
  // What a missing file means: the service seeds its demonstration entries
  // (its first start); other users may want an empty phonebook.
  enum class WhenMissing { SeedDemo, Empty };

  explicit Phonebook(QString path = PhonebookPath(), WhenMissing missing = WhenMissing::SeedDemo);

  const QString& Path() const { return path_; }

  // Brings the entries up to date with the file, reading it again only when
  // it changed on disk. 0; ERROR_CORRUPT_PHONEBOOK for a damaged file;
  // ERROR_CANNOT_OPEN_PHONEBOOK when it exists but cannot be read. The
  // entries are empty while the file is in either state.
  DWORD Load();
  // Why the file cannot be used (line number and kind of fault), or empty.
  const QString& Problem() const { return problem_; }

  // As of the last Load or change, in file order.
  const std::vector<PhonebookEntry>& Entries() const { return entries_; }
  const PhonebookEntry* Find(const QString& name) const;

  // Each change reads the file again, applies itself and writes the file at
  // once; on any error nothing is written. Errors: ERROR_INVALID_NAME for a
  // bad name, ERROR_INVALID_PARAMETER for a bad field, ERROR_ALREADY_EXISTS,
  // ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, ERROR_CORRUPT_PHONEBOOK,
  // ERROR_CANNOT_OPEN_PHONEBOOK, ERROR_CANNOT_WRITE_PHONEBOOK.
  DWORD Add(const PhonebookEntry& entry);
  // Replaces the entry `name`; `entry.name` may differ (a rename in one go).
  DWORD Update(const QString& name, const PhonebookEntry& entry);
  DWORD Rename(const QString& oldName, const QString& newName);
  // Sets only the dial parameters of the entry `name`, on the file as it is
  // under the lock: a change another process made to its other fields in the
  // meantime is kept.
  DWORD SetDialParams(const QString& name, const QString& user, const QString& password,
                      bool passwordSaved);
  DWORD Remove(const QString& name);
  // Writes the entries as they are now (after a Load).
  DWORD Save();

  // 0, or ERROR_INVALID_NAME: 1 to 256 characters, no control characters.
  static DWORD ValidateName(const QString& name);
  // 0, ERROR_INVALID_NAME or ERROR_INVALID_PARAMETER (field too long, control
  // characters, speed 0, a behaviour that does not parse).
  static DWORD Validate(const PhonebookEntry& entry);

  // What a first start puts in the phonebook.
  static std::vector<PhonebookEntry> DemoEntries();

  // The file format on its own.
  static QByteArray Serialize(const std::vector<PhonebookEntry>& entries);
  struct ParseResult {
    std::vector<PhonebookEntry> entries;
    QString problem;  // empty when the text is a good phonebook
  };
  static ParseResult Parse(const QByteArray& data);

  static constexpr qint64 kMaxFileBytes = 1 << 20;

 private:
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  enum class State { Unread, Good, Damaged, Unreadable };

  static Stamp StampOf(const struct stat& st);
  std::optional<Stamp> CurrentStamp() const;
  void ReadFile(const Stamp& stamp);
  // Marks the file damaged and says so on stderr, once for each version of it.
  void SetDamaged(const QString& problem);
  DWORD StateError() const;
  // Runs `change` on a fresh copy of the entries under the write lock and
  // writes the result; `change` returns 0 or the error that stops it.
  template <typename Change>
  DWORD Modify(Change change);
  // Replaces the file atomically; without `replace` only where there is no
  // file yet (ERROR_ALREADY_EXISTS otherwise).
  DWORD Write(const std::vector<PhonebookEntry>& entries, bool replace);
  // Remembers why a write failed (PhonebookWriteProblem) and says it did.
  DWORD CannotWrite(const QString& why) const;

  QString path_;
  WhenMissing missing_;
  State state_ = State::Unread;
  std::optional<Stamp> stamp_;
  QString problem_;
  std::vector<PhonebookEntry> entries_;
};

}  // namespace kes::ras
