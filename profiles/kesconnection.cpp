#include "kesconnection.h"

#include "Application.h"
#include "Dialogs.h"
#include "EncryptIt.h"
#include "Exceptions.h"
#include "Ras.h"
#include "Registry.h"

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
bool HasString(const TRegistry& reg, const QString& name) {
  const auto type = reg.GetDataTypeRaw(name);
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

QString TKesConnection::KeyOf(const QString& name) {
  // A backslash would open a key below the profile's: it is kept as %5C.
  return kConnectionsKey + QString(name).replace(QLatin1Char('\\'), QStringLiteral("%5C"));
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

  TRegistry reg;
  reg.OpenKey(Key(), true);
  if (HasInteger(reg, QStringLiteral("AskForName"))) AskForName = reg.ReadBool(QStringLiteral("AskForName"));
  if (HasInteger(reg, QStringLiteral("AskForPassword")))
    AskForPassword = reg.ReadBool(QStringLiteral("AskForPassword"));

  reg.OpenKey(Key() + QLatin1Char('\\') + kProgramsKey, true);
  reg.GetValueNames(Programs);

  reg.OpenKey(Key() + QLatin1Char('\\') + kKeepAliveKey, true);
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

void TKesConnection::Save() {
  if (!NewName.isEmpty()) {
    if (RasRenameEntryA(Name, NewName) != 0) throw Exception(QStringLiteral("Cannot rename RAS-Entry"));
    TRegistry reg;
    reg.OpenKey(Key(), true);
    reg.DeleteKey(kKeepAliveKey);
    reg.DeleteKey(kProgramsKey);
    reg.CloseKey();
    reg.DeleteKey(Key());  // the stored password goes with it
    Name = NewName;
    NewName.clear();
  }
  SaveCredentials();

  TRegistry reg;
  reg.OpenKey(Key(), true);
  reg.WriteBool(QStringLiteral("AskForName"), AskForName);
  reg.WriteBool(QStringLiteral("AskForPassword"), AskForPassword);
  reg.DeleteKey(kProgramsKey);
  reg.OpenKey(Key() + QLatin1Char('\\') + kProgramsKey, true);
  for (const QString& line : Programs) reg.WriteString(line, QStringLiteral("ok"));

  reg.OpenKey(Key() + QLatin1Char('\\') + kKeepAliveKey, true);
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
    reg.OpenKey(Key(), true);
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
  reg.OpenKey(Key(), true);
  reg.DeleteKey(kProgramsKey);
  reg.DeleteKey(kKeepAliveKey);
  reg.CloseKey();
  reg.DeleteKey(Key());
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
