#include "profiles/kesconnection.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>
#include <initializer_list>
#include <optional>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "profiles/EncryptIt.h"
#include "platform/Exceptions.h"
#include "ras/Ras.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "shell/sprache.h"

namespace {

const QString kConnectionsKey = QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections\\");
const QString kProgramsKey = QStringLiteral("Programs");
const QString kKeepAliveKey = QStringLiteral("KeepAlive");
const QString kPasswordValue = QStringLiteral("password");

// The service's dial record holds at most this many characters per field.
QString Fit(const QString& s) { return s.left(256); }

RASDIALPARAMS DialParamsFor(const QString& name, const QString& user, const QString& password) {
  RASDIALPARAMS p;  // phone, callback number and domain stay empty
  p.szEntryName = name;
  p.szUserName = user;
  p.szPassword = password;
  return p;
}

// Every call after a key that did not open would act on the root of the
// store: a profile key that cannot be opened ends the save.
void OpenForWriting(TRegistry& reg, const QString& key) {
  if (!reg.OpenKey(key, true))
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(key));
}

// A stored value as the profile reads it. Absent: nothing. There but not
// readable as one of `types` (another type, left by hand, or a size its type
// cannot have): nothing either, and `problems` hears of it, so that one odd
// value neither keeps the program from starting nor goes unnoticed.
template <class Read>
auto ReadIfReadable(const TRegistry& reg, const QString& value,
                    std::initializer_list<std::uint32_t> types, Read read, const QString& where,
                    QStringList& problems) -> std::optional<decltype(read(value))> {
  if (!reg.ValueExists(value)) return std::nullopt;
  const std::uint32_t type = reg.GetDataTypeRaw(value);
  if (std::find(types.begin(), types.end(), type) == types.end()) {
    problems << QStringLiteral("%1: Invalid data type for '%2'").arg(where, value);
    return std::nullopt;
  }
  try {
    return read(value);
  } catch (const ERegistryException& e) {
    problems << QStringLiteral("%1: %2").arg(where, e.Message());
    return std::nullopt;
  }
}

std::optional<int> ReadInt(const TRegistry& reg, const QString& value, const QString& where,
                           QStringList& problems) {
  return ReadIfReadable(
      reg, value, {REG_DWORD}, [&](const QString& v) { return reg.ReadInteger(v); }, where,
      problems);
}

std::optional<QString> ReadText(const TRegistry& reg, const QString& value, const QString& where,
                                QStringList& problems) {
  return ReadIfReadable(
      reg, value, {REG_SZ, REG_EXPAND_SZ}, [&](const QString& v) { return reg.ReadString(v); },
      where, problems);
}

// ---------------------------------------------------------------------------
// From entry names to profile keys.
//
// Entry names are compared exactly; key names without regard to ASCII case,
// and a backslash in a key name would open a key below it. Each name has
// three possible keys:
//   primary:  the name with '%' written as %25 and '\' as %5C;
//   distinct: the primary's start, "%~" and a digest of the exact name;
//   legacy:   the name with only '\' written as %5C, as releases before this
//             one stored every profile (the primary of most names).
// A name longer than a key's name may be keeps its start and ends in "~" and
// the digest. The profile of a name lies, the first that applies:
//   1. under its distinct key, if that exists;
//   2. under its primary key, if that exists with exactly that spelling,
//      case included (a key keeps the case it was created with);
//   3. under its distinct key, if the primary exists in another case: it
//      belongs to an entry whose name differs in case only ("Work", "WORK");
//   4. under its legacy key, if that exists with exactly that spelling and
//      could be no other name's key (no "%25", "%5C" or "%~" in it, in any
//      case): an older profile of a name with a '%' in it;
//   5. under its primary key (a profile not stored yet).
// So an entry finds the same key whatever the order in which entries are
// loaded, created or deleted, two entries never share one, and profiles
// stored under the keys of older releases stay with the entry they belong
// to: which, when two entries shared one, is the one whose name it spells.

constexpr qsizetype kMaxKeyName = 255;

QString Digest(const QString& name) {
  return QString::fromLatin1(
      QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

// `text` cut to `keep` characters without splitting a surrogate pair.
QString Start(const QString& text, qsizetype keep) {
  if (text.size() <= keep) return text;
  if (text.at(keep - 1).isHighSurrogate()) --keep;
  return text.left(keep);
}

QString Shortened(const QString& key, const QString& name) {
  if (key.size() <= kMaxKeyName) return key;
  return Start(key, kMaxKeyName - 17) + QLatin1Char('~') + Digest(name);
}

QString PrimaryKey(const QString& name) {
  QString key = name;
  key.replace(QLatin1Char('%'), QStringLiteral("%25"))
      .replace(QLatin1Char('\\'), QStringLiteral("%5C"));
  return Shortened(key, name);
}

QString DistinctKey(const QString& name) {
  QString key = name;
  key.replace(QLatin1Char('%'), QStringLiteral("%25"))
      .replace(QLatin1Char('\\'), QStringLiteral("%5C"));
  return Start(key, kMaxKeyName - 18) + QStringLiteral("%~") + Digest(name);
}

QString LegacyKey(const QString& name) {
  return Shortened(QString(name).replace(QLatin1Char('\\'), QStringLiteral("%5C")), name);
}

// The key as stored (its case), if it exists.
std::optional<QString> StoredName(const QString& key) {
  TRegistry reg;
  if (!reg.OpenKey(kConnectionsKey + key, false)) return std::nullopt;
  return reg.CurrentPath().section(QLatin1Char('\\'), -1);
}

bool CouldBeAnotherNamesKey(const QString& legacy) {
  for (qsizetype at = legacy.indexOf(QLatin1Char('%')); at >= 0;
       at = legacy.indexOf(QLatin1Char('%'), at + 1)) {
    const QStringView next = QStringView(legacy).mid(at + 1, 2);
    if (next.startsWith(u'~') || next.compare(u"25", Qt::CaseInsensitive) == 0 ||
        next.compare(u"5C", Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

QString ProfileKeyName(const QString& name) {
  const QString distinct = DistinctKey(name);
  if (StoredName(distinct)) return distinct;
  const QString primary = PrimaryKey(name);
  if (const auto stored = StoredName(primary)) return *stored == primary ? primary : distinct;
  const QString legacy = LegacyKey(name);
  if (legacy != primary && !CouldBeAnotherNamesKey(legacy) && StoredName(legacy) == legacy)
    return legacy;
  return primary;
}

}  // namespace

QString TKesConnection::KeyOf(const QString& name) {
  return kConnectionsKey + ProfileKeyName(name);
}

TKesConnection::TKesConnection(const QString& name) {
  if (name.isEmpty()) throw Exception(QStringLiteral("Parameter 'name' not correct!"));
  Name = Fit(name);
  Load();
}

void TKesConnection::ReadDialParams() {
  RASDIALPARAMS params;
  params.szEntryName = Name;
  bool passwordSaved = false;
  if (RasGetEntryDialParamsA(params, passwordSaved) != 0) return;
  UserName = Fit(params.szUserName);
  if (passwordSaved) Password = Fit(params.szPassword);
}

bool TKesConnection::ReadStoredPassword() {
  // Read without creating anything: reading needs no write access to the
  // store, and a missing key holds no copy.
  TRegistry reg;
  const QString key = Key();
  if (!reg.OpenKey(key, false)) return false;
  const QString where = Name;
  QByteArray scrambled;
  if (reg.ValueExists(kPasswordValue) && reg.GetDataTypeRaw(kPasswordValue) == REG_SZ) {
    // Written by an older release as a string of the scrambled bytes, which
    // ends at the first zero byte.
    if (const auto text = ReadText(reg, kPasswordValue, where, Unreadable))
      scrambled = text->toLatin1();
    const auto zero = scrambled.indexOf('\0');
    if (zero >= 0) scrambled.truncate(zero);
  } else if (const auto bytes = ReadIfReadable(
                 reg, kPasswordValue, {REG_BINARY},
                 [&](const QString& v) { return reg.ReadBinaryData(v); }, where, Unreadable)) {
    scrambled = *bytes;
  }
  if (scrambled.isEmpty()) return false;
  Password = Fit(QString::fromUtf8(Unscramble(scrambled, kPasswordKey)));
  return true;
}

void TKesConnection::Load() {
  Unreadable.clear();
  forgetPassword_ = false;
  ReadDialParams();
  // A copy of its own is what the user asked for, also when the service
  // keeps the same password: otherwise the next save would drop the copy.
  if (ReadStoredPassword()) OwnPassword = true;

  // Read without creating anything (see ReadStoredPassword): a missing key
  // or value leaves the field as it is, a missing program list or keep-alive
  // switch means none.
  const QString key = Key();
  TRegistry reg;
  if (reg.OpenKey(key, false)) {
    if (const auto v = ReadInt(reg, QStringLiteral("AskForName"), Name, Unreadable))
      AskForName = *v != 0;
    if (const auto v = ReadInt(reg, QStringLiteral("AskForPassword"), Name, Unreadable))
      AskForPassword = *v != 0;
  }

  Programs.clear();
  if (reg.OpenKey(key + QLatin1Char('\\') + kProgramsKey, false)) reg.GetValueNames(Programs);

  std::optional<int> active;
  const QString keepAlive = Name + QLatin1Char('\\') + kKeepAliveKey;
  if (reg.OpenKey(key + QLatin1Char('\\') + kKeepAliveKey, false)) {
    // A string "Active" is what an older release left; it counts as off and
    // the next save replaces it with a number.
    if (reg.GetDataTypeRaw(QStringLiteral("Active")) != REG_SZ)
      active = ReadInt(reg, QStringLiteral("Active"), keepAlive, Unreadable);
  }
  if (!active || *active == 0) {
    KeepAliveMode = 0;
  } else {
    if (const auto server = ReadText(reg, QStringLiteral("Server"), keepAlive, Unreadable))
      KeepAliveServer = *server;
    const auto method = ReadText(reg, QStringLiteral("Method"), keepAlive, Unreadable);
    KeepAliveMode = method && *method == QLatin1String("http") ? 2 : 1;
    if (const auto v = ReadInt(reg, QStringLiteral("BeginAfter"), keepAlive, Unreadable))
      BeginAfter = *v;
  }
  storedOwnPassword_ = OwnPassword;
  Saved = true;
}

void TKesConnection::Reload() {
  // Load leaves a field alone when nothing is stored for it: a cancelled
  // edit must not survive there, nor a rename waiting for Save. The user
  // name and password follow the service's rules instead (kept when it
  // cannot be read). The own copy is as it was at the last load or save,
  // then Load's rule: switched off here, a copy Load cannot take (an empty
  // password) would be deleted by the next save.
  Programs.clear();
  OwnPassword = storedOwnPassword_;
  KeepAliveMode = 0;
  KeepAliveServer = kDefaultKeepAliveServer;
  BeginAfter = 10;
  AskForName = false;
  AskForPassword = false;
  NewName.clear();
  Load();
}

namespace {

// The end of a transaction; lost changes are a failed write of the key.
void Commit(kes::registry::Transaction& transaction, const QString& key) {
  if (!transaction.Commit())
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(key));
}

}  // namespace

void TKesConnection::WriteOwnCopy(TRegistry& reg) const {
  if (OwnPassword) {
    // Kept as bytes: a scrambled password may hold a zero byte, which a
    // string value would cut off.
    reg.WriteBinaryData(kPasswordValue, Scramble(Password.toUtf8(), kPasswordKey));
  } else {
    // Off means off: a copy left behind would switch it on at the next load.
    reg.DeleteValue(kPasswordValue);
  }
}

void TKesConnection::StoreDialParams(bool forgetPassword) {
  // The user stopped keeping the password: the service's copy goes as well,
  // not only the program's own.
  if (RasSetEntryDialParamsA(DialParamsFor(Name, UserName, Password), forgetPassword) != 0) {
    // Shown only once the registry's part is stored: a window commits what
    // is gathered, and the profile must not be stored by halves.
    MessageBox(nullptr, QStringLiteral("RasSetEntryDialParams failed."),
               Application ? Application->Title() : QString(), MB_OK);
    return;
  }
  forgetPassword_ = false;
}

void TKesConnection::Save() {
  if (!NewName.isEmpty()) {
    if (RasRenameEntryA(Name, NewName) != 0)
      throw Exception(QStringLiteral("Cannot rename RAS-Entry"));
  }
  const bool forgetPassword = forgetPassword_ && !OwnPassword;

  // Everything the registry holds for the profile changes in one
  // transaction: a save that is cut short (the program killed, a write
  // refused) leaves the profile as it was, never half of each.
  {
    kes::registry::Transaction transaction;
    if (!NewName.isEmpty()) {
      TRegistry old;
      old.DeleteKey(Key());  // the stored password goes with it
      // The service has the new name now, whatever happens to the rest.
      Name = NewName;
      NewName.clear();
    }
    const QString key = Key();
    TRegistry reg;
    OpenForWriting(reg, key);
    WriteOwnCopy(reg);
    reg.WriteBool(QStringLiteral("AskForName"), AskForName);
    reg.WriteBool(QStringLiteral("AskForPassword"), AskForPassword);
    reg.DeleteKey(kProgramsKey);
    OpenForWriting(reg, key + QLatin1Char('\\') + kProgramsKey);
    for (const QString& line : Programs) reg.WriteString(line, QStringLiteral("ok"));

    if (KeepAliveServer.isEmpty()) KeepAliveMode = 0;
    OpenForWriting(reg, key + QLatin1Char('\\') + kKeepAliveKey);
    if (KeepAliveMode != 0) {
      reg.WriteString(QStringLiteral("Server"), KeepAliveServer);
      reg.WriteString(QStringLiteral("Method"),
                      KeepAliveMode == 2 ? QStringLiteral("http") : QStringLiteral("ping"));
      reg.WriteInteger(QStringLiteral("Active"), 1);
      reg.WriteInteger(QStringLiteral("BeginAfter"), BeginAfter);
    } else {
      reg.WriteInteger(QStringLiteral("Active"), 0);
    }
    Commit(transaction, key);
  }
  StoreDialParams(forgetPassword);
  storedOwnPassword_ = OwnPassword;
  Saved = true;
}

void TKesConnection::SaveCredentials() {
  const bool forgetPassword = forgetPassword_ && !OwnPassword;
  {
    kes::registry::Transaction transaction;
    const QString key = Key();
    TRegistry reg;
    OpenForWriting(reg, key);
    WriteOwnCopy(reg);
    Commit(transaction, key);
  }
  StoreDialParams(forgetPassword);
}

bool TKesConnection::TestPasswordStore() {
  const QString copy = Password;
  if (RasSetEntryDialParamsA(DialParamsFor(Name, UserName, Password), false) != 0) return false;
  ReadDialParams();
  const bool kept = Password == copy;
  Password = copy;
  return kept;
}

void TKesConnection::DeleteStored() {
  {
    kes::registry::Transaction transaction;
    const QString key = Key();
    TRegistry reg;
    reg.DeleteKey(key);  // with its subkeys
    Commit(transaction, key);
  }
  Saved = true;
}

void TKesConnection::SetUserName(const QString& value) { UserName = Fit(value); Saved = false; }
void TKesConnection::SetPassword(const QString& value) { Password = Fit(value); Saved = false; }
void TKesConnection::Rename(const QString& newName) { NewName = Fit(newName); Saved = false; }

void TKesConnection::SetKeepAlive(std::uint8_t mode, const QString& server, int minutes) {
  KeepAliveMode = mode;
  KeepAliveServer = server;
  BeginAfter = minutes;
  Saved = false;
}

void TKesConnection::SetOwnPassword(bool on) {
  Saved = false;
  // Switched off, the password is no longer kept: the next save removes the
  // service's copy too. Switched on again, nothing is to be removed.
  if (!on && OwnPassword) forgetPassword_ = true;
  OwnPassword = on ? TestPasswordStore() : false;
  if (OwnPassword) forgetPassword_ = false;
}

// ---------------------------------------------------------------------------
// The programs started once a connection stands.

namespace {

// Where the last name of a line begins. "\" and ":" as in the lines this
// program has always stored; "/" too, as it divides Linux paths: otherwise
// "/home/u/my.app/run" would have the kind "app".
qsizetype LastSeparator(const QString& text) {
  return std::max({text.lastIndexOf(QLatin1Char('\\')), text.lastIndexOf(QLatin1Char(':')),
                   text.lastIndexOf(QLatin1Char('/'))});
}

// The first three characters after the last dot of the line's last name, in
// lower case: ".exe2" counts as exe, ".html" as htm. Empty without a dot.
QString KindOf(const QString& line) {
  const qsizetype dot = line.lastIndexOf(QLatin1Char('.'));
  if (dot <= LastSeparator(line)) return {};
  return line.mid(dot + 1, 3).toLower();
}

QString FolderPart(const QString& text) {
  const qsizetype separator = LastSeparator(text);
  return separator < 0 ? QString() : text.left(separator + 1);
}

// A line runs in its folder: the line up to its last separator. Here most
// programs have no extension and come this way with their arguments, where
// the last separator may sit in an argument ("/usr/bin/browser
// https://example.org/"); such a "folder" does not exist, and the program's
// own folder is taken instead.
QString WorkingFolderOf(const QString& line) {
  const QString folder = FolderPart(line);
  if (folder.isEmpty() || QFileInfo(folder).isDir()) return folder;
  const auto words = kes::shell::SplitCommandLine(line);
  if (!words || words->isEmpty()) return folder;
  const QString programFolder = FolderPart(words->first());
  if (programFolder.isEmpty() || QFileInfo(programFolder).isDir()) return programFolder;
  return folder;
}

// The line in place of the first "%s"; a "%s" in the line itself stays.
QString FillIn(const QString& format, const QString& line) {
  const qsizetype at = format.indexOf(QLatin1String("%s"));
  if (at < 0) return format;
  return format.left(at) + line + format.mid(at + 2);
}

}  // namespace

int FindConnection(const TKesConnections& profiles, const QString& name) {
  for (int i = static_cast<int>(profiles.size()) - 1; i >= 0; --i) {
    const auto& profile = profiles[static_cast<std::size_t>(i)];
    if (profile && profile->Name == name) return i;
  }
  return -1;
}

void LaunchPrograms(const TKesConnection& profile,
                    const std::function<QString(TextId id)>& text) {
  // A copy: each error box runs a message loop, in which the options dialog
  // may change the profile's list or the profile may go.
  const QStringList lines = profile.Programs;
  for (const QString& line : lines) {
    // Old lines name Windows programs by their extension and go straight to
    // the command line. Linux programs mostly have none and go through the
    // shell's "open", which starts an executable file itself with the words
    // after it as arguments, and opens anything else with the desktop's
    // associated application.
    const QString kind = KindOf(line);
    bool started = false;
    if (kind == QLatin1String("com") || kind == QLatin1String("exe") ||
        kind == QLatin1String("bat") || kind == QLatin1String("scr")) {
      started = WinExec(line, SW_SHOWNOACTIVATE) > 31;
    } else {
      started = ShellExecute(nullptr, QStringLiteral("open"), line, QString(),
                             WorkingFolderOf(line), SW_SHOWNOACTIVATE) > 32;
    }
    if (!started) {
      const QString caption = text ? text(TextId::ErrorCaption) : QString();
      const QString format = text ? text(TextId::CannotStartProgram) : QString();
      MessageBox(nullptr, FillIn(format, line), caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
  }
}
