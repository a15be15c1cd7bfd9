#include "kesconnection.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>

#include "Application.h"
#include "Dialogs.h"
#include "EncryptIt.h"
#include "Exceptions.h"
#include "Ras.h"
#include "Registry.h"
#include "Shell.h"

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

// Reads are forgiving: a value of another type than expected (left by hand,
// say) counts as absent, so one odd value cannot keep the program from
// starting.
bool HasInteger(const TRegistry& reg, const QString& name) {
  return reg.GetDataTypeRaw(name) == REG_DWORD;
}
// Every call after a key that did not open would act on the root of the
// store: a profile key that cannot be opened ends the save.
void OpenForWriting(TRegistry& reg, const QString& key) {
  if (!reg.OpenKey(key, true))
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(key));
}

bool HasString(const TRegistry& reg, const QString& name) {
  const auto type = reg.GetDataTypeRaw(name);
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

QString TKesConnection::KeyOf(const QString& name) {
  // A backslash would open a key below the profile's: it is kept as %5C.
  QString key = QString(name).replace(QLatin1Char('\\'), QStringLiteral("%5C"));
  // A key's name holds 255 characters; an entry's name may be longer, the
  // more so with its backslashes spelled out. Such a name keeps its start
  // and ends in a digest of the whole, so that long names stay apart.
  constexpr qsizetype kMaxKeyName = 255;
  if (key.size() > kMaxKeyName) {
    qsizetype keep = kMaxKeyName - 17;
    if (key.at(keep - 1).isHighSurrogate()) --keep;
    const QByteArray digest =
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    key = key.left(keep) + QLatin1Char('~') + QString::fromLatin1(digest);
  }
  return kConnectionsKey + key;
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

void TKesConnection::ReadStoredPassword() {
  TRegistry reg;
  if (!reg.OpenKey(Key(), true)) return;
  QByteArray scrambled;
  const auto type = reg.GetDataTypeRaw(kPasswordValue);
  if (type == REG_BINARY) {
    scrambled = reg.ReadBinaryData(kPasswordValue);
  } else if (type == REG_SZ) {
    // Written by an older release as a string of the scrambled bytes, which
    // ends at the first zero byte.
    scrambled = reg.ReadString(kPasswordValue).toLatin1();
    const auto zero = scrambled.indexOf('\0');
    if (zero >= 0) scrambled.truncate(zero);
  }
  if (!scrambled.isEmpty()) Password = Fit(QString::fromUtf8(Unscramble(scrambled, kPasswordKey)));
}

void TKesConnection::Load() {
  ReadDialParams();
  const QString servicePassword = Password;
  ReadStoredPassword();
  if (Password != servicePassword) OwnPassword = true;

  // A key that does not open leaves the defaults: reading on would read the
  // root of the store.
  TRegistry reg;
  if (!reg.OpenKey(Key(), true)) {
    Saved = true;
    return;
  }
  if (HasInteger(reg, QStringLiteral("AskForName"))) AskForName = reg.ReadBool(QStringLiteral("AskForName"));
  if (HasInteger(reg, QStringLiteral("AskForPassword")))
    AskForPassword = reg.ReadBool(QStringLiteral("AskForPassword"));

  if (reg.OpenKey(Key() + QLatin1Char('\\') + kProgramsKey, true)) reg.GetValueNames(Programs);

  if (!reg.OpenKey(Key() + QLatin1Char('\\') + kKeepAliveKey, true)) {
    Saved = true;
    return;
  }
  const QString active = QStringLiteral("Active");
  if (HasString(reg, active)) reg.DeleteValue(active);
  if (!HasInteger(reg, active) || reg.ReadInteger(active) == 0) {
    KeepAliveMode = 0;
  } else {
    if (HasString(reg, QStringLiteral("Server"))) KeepAliveServer = reg.ReadString(QStringLiteral("Server"));
    const bool http = HasString(reg, QStringLiteral("Method")) &&
                      reg.ReadString(QStringLiteral("Method")) == QLatin1String("http");
    KeepAliveMode = http ? 2 : 1;
    if (HasInteger(reg, QStringLiteral("BeginAfter"))) BeginAfter = reg.ReadInteger(QStringLiteral("BeginAfter"));
  }
  Saved = true;
}

void TKesConnection::Reload() {
  // Load leaves a field alone when nothing is stored for it: a cancelled
  // edit must not survive there, nor a rename waiting for Save. The user
  // name and password follow the service's rules instead (kept when it
  // cannot be read), and the own copy is on again if one is stored.
  Programs.clear();
  OwnPassword = false;
  KeepAliveMode = 0;
  KeepAliveServer = kDefaultKeepAliveServer;
  BeginAfter = 10;
  AskForName = false;
  AskForPassword = false;
  NewName.clear();
  Load();
}

void TKesConnection::Save() {
  if (!NewName.isEmpty()) {
    if (RasRenameEntryA(Name, NewName) != 0) throw Exception(QStringLiteral("Cannot rename RAS-Entry"));
    TRegistry reg;
    if (reg.OpenKey(Key(), false)) {
      reg.DeleteKey(kKeepAliveKey);
      reg.DeleteKey(kProgramsKey);
      reg.CloseKey();
      reg.DeleteKey(Key());  // the stored password goes with it
    }
    Name = NewName;
    NewName.clear();
  }
  SaveCredentials();

  TRegistry reg;
  OpenForWriting(reg, Key());
  reg.WriteBool(QStringLiteral("AskForName"), AskForName);
  reg.WriteBool(QStringLiteral("AskForPassword"), AskForPassword);
  reg.DeleteKey(kProgramsKey);
  OpenForWriting(reg, Key() + QLatin1Char('\\') + kProgramsKey);
  for (const QString& line : Programs) reg.WriteString(line, QStringLiteral("ok"));

  OpenForWriting(reg, Key() + QLatin1Char('\\') + kKeepAliveKey);
  if (KeepAliveMode != 0) {
    reg.WriteString(QStringLiteral("Server"), KeepAliveServer);
    reg.WriteString(QStringLiteral("Method"), KeepAliveMode == 2 ? QStringLiteral("http") : QStringLiteral("ping"));
    reg.WriteInteger(QStringLiteral("Active"), 1);
    reg.WriteInteger(QStringLiteral("BeginAfter"), BeginAfter);
  } else {
    reg.WriteInteger(QStringLiteral("Active"), 0);
  }
  if (KeepAliveServer.isEmpty()) {
    KeepAliveMode = 0;
    reg.WriteInteger(QStringLiteral("Active"), 0);
  }
  Saved = true;
}

void TKesConnection::SaveCredentials() {
  {
    TRegistry reg;
    OpenForWriting(reg, Key());
    if (OwnPassword) {
      // Kept as bytes: a scrambled password may hold a zero byte, which a
      // string value would cut off.
      reg.WriteBinaryData(kPasswordValue, Scramble(Password.toUtf8(), kPasswordKey));
    } else {
      // Off means off: a copy left behind would switch it on at the next load.
      reg.DeleteValue(kPasswordValue);
    }
  }
  if (RasSetEntryDialParamsA(DialParamsFor(Name, UserName, Password), false) != 0)
    MessageBox(nullptr, QStringLiteral("RasSetEntryDialParams failed."),
               Application ? Application->Title() : QString(), MB_OK);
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
  TRegistry reg;
  if (reg.OpenKey(Key(), false)) {
    reg.DeleteKey(kProgramsKey);
    reg.DeleteKey(kKeepAliveKey);
    reg.CloseKey();
    reg.DeleteKey(Key());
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
  OwnPassword = on ? TestPasswordStore() : false;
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

void LaunchPrograms(const TKesConnection& profile, const std::function<QString(int id)>& text) {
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
      const QString caption = text ? text(93) : QString();
      const QString format = text ? text(161) : QString();
      MessageBox(nullptr, FillIn(format, line), caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
  }
}
