#include <gtest/gtest.h>

#include <functional>

#include <QMap>

#include <QDialog>
#include <QFile>

#include "platform/Dialogs.h"
#include "profiles/EncryptIt.h"
#include "platform/Exceptions.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "platform/Registry.h"
#include "support/StubService.h"
#include "support/TestSupport.h"
#include "profiles/kesconnection.h"

namespace {

// Just the phonebook side of a service: entries with their dial parameters.
class FakeService : public kes::test::StubService {
 public:
  struct Entry {
    QString user, password;
    bool passwordSaved = false;
  };
  QMap<QString, Entry> entries;
  bool refuseSet = false;
  bool keepsPasswords = true;   // false: accepts but forgets the password
  QString returnsPassword;      // non-empty: reads give this password
  int sets = 0;

  DWORD GetErrorString(DWORD, QString& text) override { text = QStringLiteral("error"); return 0; }
  DWORD GetEntryDialParams(RASDIALPARAMS& p, bool& saved) override {
    if (!entries.contains(p.szEntryName)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    const Entry& e = entries[p.szEntryName];
    p.szUserName = e.user;
    saved = e.passwordSaved;
    p.szPassword = saved ? (returnsPassword.isEmpty() ? e.password : returnsPassword) : QString();
    return 0;
  }
  DWORD SetEntryDialParams(const RASDIALPARAMS& p, bool remove) override {
    ++sets;
    if (refuseSet || !entries.contains(p.szEntryName)) return ERROR_CANNOT_WRITE_PHONEBOOK;
    Entry& e = entries[p.szEntryName];
    e.user = p.szUserName;
    e.password = p.szPassword;
    e.passwordSaved = keepsPasswords && !remove;
    return 0;
  }
  DWORD RenameEntry(const QString& from, const QString& to) override {
    if (!entries.contains(from) || entries.contains(to)) return ERROR_ALREADY_EXISTS;
    entries.insert(to, entries.take(from));
    return 0;
  }
  DWORD DeleteEntry(const QString& name) override {
    return entries.remove(name) ? DWORD{0} : DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY};
  }
};

class Profiles : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  FakeService service;

  void SetUp() override {
    service.entries.insert(QStringLiteral("Provider"), {QStringLiteral("alice"), QStringLiteral("sesame"), true});
    kes::ras::SetService(&service);
  }
  void TearDown() override { kes::ras::SetService(nullptr); }

  static QString Sub(const QString& name, const QString& sub) {
    return TKesConnection::KeyOf(name) + QLatin1Char('\\') + sub;
  }
};

TEST_F(Profiles, EmptyNameIsRefused) {
  try {
    TKesConnection c{QString()};
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Parameter 'name' not correct!"));
  }
}

// Reading creates nothing: it needs no write access to the store.
TEST_F(Profiles, MissingKeyLoadsDefaultsAndNothingIsWritten) {
  TKesConnection c(QStringLiteral("Provider"));
  EXPECT_EQ(c.UserName, QStringLiteral("alice"));
  EXPECT_EQ(c.Password, QStringLiteral("sesame"));
  EXPECT_FALSE(c.OwnPassword);
  EXPECT_FALSE(c.AskForName);
  EXPECT_FALSE(c.AskForPassword);
  EXPECT_TRUE(c.Programs.isEmpty());
  EXPECT_EQ(c.KeepAliveMode, 0);
  EXPECT_EQ(c.KeepAliveServer, kDefaultKeepAliveServer);
  EXPECT_EQ(c.BeginAfter, 10);
  EXPECT_TRUE(c.Saved);
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections")));
  c.Reload();
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections")));

  // The user name lives in the service only.
  c.Save();
  ASSERT_TRUE(reg.OpenKey(c.Key(), false));
  QStringList values;
  reg.GetValueNames(values);
  EXPECT_EQ(values, (QStringList{QStringLiteral("AskForName"), QStringLiteral("AskForPassword")}));
}

TEST_F(Profiles, SaveAndLoadRoundTrip) {
  TKesConnection c(QStringLiteral("Provider"));
  c.AskForName = true;
  c.Programs = {QStringLiteral("/usr/bin/thunderbird"), QStringLiteral("https://example.org/"),
                QStringLiteral("/usr/bin/thunderbird")};  // saved twice, stored once
  c.SetKeepAlive(2, QStringLiteral("keepalive.example"), 3);
  c.SetUserName(QStringLiteral("bob"));
  c.SetPassword(QStringLiteral("geheim"));
  EXPECT_FALSE(c.Saved);
  c.Save();
  EXPECT_TRUE(c.Saved);
  EXPECT_EQ(service.entries[QStringLiteral("Provider")].user, QStringLiteral("bob"));

  TKesConnection again(QStringLiteral("Provider"));
  EXPECT_TRUE(again.AskForName);
  EXPECT_FALSE(again.AskForPassword);
  EXPECT_EQ(again.Programs, (QStringList{QStringLiteral("/usr/bin/thunderbird"), QStringLiteral("https://example.org/")}));
  EXPECT_EQ(again.KeepAliveMode, 2);
  EXPECT_EQ(again.KeepAliveServer, QStringLiteral("keepalive.example"));
  EXPECT_EQ(again.BeginAfter, 3);
  EXPECT_EQ(again.UserName, QStringLiteral("bob"));
  EXPECT_EQ(again.Password, QStringLiteral("geheim"));

  TRegistry reg;
  reg.OpenKey(Sub(c.Name, QStringLiteral("KeepAlive")), false);
  EXPECT_EQ(reg.ReadString(QStringLiteral("Method")), QStringLiteral("http"));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Active")), 1);
  reg.OpenKey(Sub(c.Name, QStringLiteral("Programs")), false);
  EXPECT_EQ(reg.ReadString(QStringLiteral("https://example.org/")), QStringLiteral("ok"));
}

// Odd keep-alive values as found in the store, and what a load makes of them.
TEST_F(Profiles, KeepAliveValuesAsStored) {
  struct Case {
    const char* what;
    std::function<void(TRegistry&)> store;
    int mode;
  };
  const Case cases[] = {
      {"string Active (older release) is off",
       [](TRegistry& r) {
         r.WriteString(QStringLiteral("Active"), QStringLiteral("1"));
         r.WriteString(QStringLiteral("Server"), QStringLiteral("s"));
       },
       0},
      {"Active 0", [](TRegistry& r) { r.WriteInteger(QStringLiteral("Active"), 0); }, 0},
      {"HTTP in capitals is ping",
       [](TRegistry& r) {
         r.WriteInteger(QStringLiteral("Active"), 1);
         r.WriteString(QStringLiteral("Method"), QStringLiteral("HTTP"));
         r.WriteString(QStringLiteral("Server"), QStringLiteral("s"));
       },
       1},
      {"http",
       [](TRegistry& r) {
         r.WriteInteger(QStringLiteral("Active"), 1);
         r.WriteString(QStringLiteral("Method"), QStringLiteral("http"));
         r.WriteString(QStringLiteral("Server"), QStringLiteral("s"));
       },
       2},
      {"no method is ping",
       [](TRegistry& r) {
         r.WriteInteger(QStringLiteral("Active"), 7);
         r.WriteString(QStringLiteral("Server"), QStringLiteral("s"));
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TRegistry reg;
      reg.DeleteKey(TKesConnection::KeyOf(QStringLiteral("Provider")));
      reg.OpenKey(Sub(QStringLiteral("Provider"), QStringLiteral("KeepAlive")), true);
      c.store(reg);
    }
    TKesConnection p(QStringLiteral("Provider"));
    EXPECT_EQ(p.KeepAliveMode, c.mode);
    EXPECT_TRUE(p.Unreadable.isEmpty()) << p.Unreadable.join(QLatin1Char(',')).toStdString();
    // Loading changes nothing stored; the next save writes the number.
    TRegistry reg;
    reg.OpenKey(Sub(QStringLiteral("Provider"), QStringLiteral("KeepAlive")), false);
    const auto stored = reg.GetDataTypeRaw(QStringLiteral("Active"));
    const bool older = QLatin1StringView(c.what).startsWith(QLatin1StringView("string"));
    EXPECT_EQ(stored, older ? REG_SZ : REG_DWORD);
    p.Save();
    EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("Active")), REG_DWORD);
    if (stored == REG_SZ) {
      EXPECT_EQ(reg.ReadInteger(QStringLiteral("Active")), 0);
    }
  }
}

TEST_F(Profiles, EmptyServerTurnsKeepAliveOff) {
  TKesConnection c(QStringLiteral("Provider"));
  c.SetKeepAlive(1, QString(), 5);
  c.Save();
  EXPECT_EQ(c.KeepAliveMode, 0);
  TRegistry reg;
  reg.OpenKey(Sub(c.Name, QStringLiteral("KeepAlive")), false);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Active")), 0);
  EXPECT_EQ(TKesConnection(QStringLiteral("Provider")).KeepAliveMode, 0);
}

TEST_F(Profiles, RenameMovesTheKeyAndThePassword) {
  TKesConnection c(QStringLiteral("Provider"));
  c.Programs = {QStringLiteral("/bin/true")};
  c.OwnPassword = true;
  c.Save();
  c.Rename(QStringLiteral("Renamed"));
  c.Save();
  EXPECT_EQ(c.Name, QStringLiteral("Renamed"));
  EXPECT_TRUE(c.NewName.isEmpty());
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(TKesConnection::KeyOf(QStringLiteral("Provider"))));
  reg.OpenKey(TKesConnection::KeyOf(QStringLiteral("Renamed")), false);
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("password")));
  EXPECT_EQ(TKesConnection(QStringLiteral("Renamed")).Programs, QStringList{QStringLiteral("/bin/true")});

  // Refused by the service: an error, nothing written, the rename stays pending.
  service.entries.insert(QStringLiteral("Taken"), {});
  c.Rename(QStringLiteral("Taken"));
  c.AskForPassword = true;
  try {
    c.Save();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Cannot rename RAS-Entry"));
  }
  EXPECT_EQ(c.NewName, QStringLiteral("Taken"));
  EXPECT_FALSE(c.Saved);
  EXPECT_FALSE(TKesConnection(QStringLiteral("Renamed")).AskForPassword);
}

// The own copy: lossless even with a zero byte in the scrambled bytes, an
// older string value still read, and switching it off removes it.
TEST_F(Profiles, OwnPasswordCopy) {
  service.keepsPasswords = false;
  service.entries[QStringLiteral("Provider")] = {QStringLiteral("alice"), QString(), false};
  // Find a password whose scrambled form holds a zero byte.
  QString zeroPassword;
  for (int i = 0; i < 100000 && zeroPassword.isEmpty(); ++i) {
    const QString candidate = QStringLiteral("pw%1").arg(i);
    if (Scramble(candidate.toUtf8(), kPasswordKey).contains('\0')) zeroPassword = candidate;
  }
  ASSERT_FALSE(zeroPassword.isEmpty());
  {
    TKesConnection c(QStringLiteral("Provider"));
    c.SetPassword(zeroPassword);
    c.OwnPassword = true;
    c.Save();
  }
  TKesConnection loaded(QStringLiteral("Provider"));
  EXPECT_EQ(loaded.Password, zeroPassword);
  EXPECT_TRUE(loaded.OwnPassword);  // differs from the service's (none)

  // Off: the copy goes at the next save and stays off.
  loaded.SetOwnPassword(false);
  loaded.Save();
  TKesConnection off(QStringLiteral("Provider"));
  EXPECT_FALSE(off.OwnPassword);
  EXPECT_TRUE(off.Password.isEmpty());

  // A string value left by an older release.
  {
    TRegistry reg;
    reg.OpenKey(TKesConnection::KeyOf(QStringLiteral("Provider")), true);
    reg.WriteString(QStringLiteral("password"), QString::fromLatin1(Scramble("old-secret", kPasswordKey)));
  }
  TKesConnection legacy(QStringLiteral("Provider"));
  EXPECT_EQ(legacy.Password, QStringLiteral("old-secret"));
  EXPECT_TRUE(legacy.OwnPassword);
}

TEST_F(Profiles, TestPasswordStoreCases) {
  struct Case {
    const char* what;
    bool refuse, keeps;
    QString returns;
    bool expected;
  };
  const Case cases[] = {
      {"service keeps it", false, true, {}, true},
      {"service keeps none: read leaves it alone", false, false, {}, true},
      {"service refuses the write", true, true, {}, false},
      {"service returns another password", false, true, QStringLiteral("other"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.refuseSet = false;
    service.returnsPassword.clear();
    TKesConnection p(QStringLiteral("Provider"));
    service.refuseSet = c.refuse;
    service.keepsPasswords = c.keeps;
    service.returnsPassword = c.returns;
    p.SetPassword(QStringLiteral("typed"));
    EXPECT_EQ(p.TestPasswordStore(), c.expected);
    EXPECT_EQ(p.Password, QStringLiteral("typed"));  // restored either way
    p.SetOwnPassword(true);
    EXPECT_EQ(p.OwnPassword, c.expected);
    EXPECT_FALSE(p.Saved);
  }
}

TEST_F(Profiles, RefusedCredentialsAreToldAndTheSaveGoesOn) {
  TKesConnection c(QStringLiteral("Provider"));
  service.refuseSet = true;
  c.AskForPassword = true;
  c.Save();
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_EQ(responder.Boxes()[0].text, QStringLiteral("RasSetEntryDialParams failed."));
  EXPECT_TRUE(c.Saved);
  EXPECT_TRUE(TKesConnection(QStringLiteral("Provider")).AskForPassword);
}

TEST_F(Profiles, FailedReadKeepsCredentialsAndDeleteStoredRemovesAll) {
  TKesConnection c(QStringLiteral("Provider"));
  c.Programs = {QStringLiteral("/bin/true")};
  c.Save();
  service.entries.clear();
  c.SetUserName(QStringLiteral("kept"));
  c.Reload();
  EXPECT_EQ(c.UserName, QStringLiteral("kept"));
  EXPECT_TRUE(c.Saved);
  c.DeleteStored();
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(c.Key()));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections")));
}

TEST_F(Profiles, NamesWithBackslashStayOneKey) {
  service.entries.insert(QStringLiteral("Work\\VPN"), {});
  TKesConnection c(QStringLiteral("Work\\VPN"));
  c.Programs = {QStringLiteral("x")};
  c.Save();
  TRegistry reg;
  QStringList keys;
  reg.OpenKey(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections"), false);
  reg.GetKeyNames(keys);
  EXPECT_TRUE(keys.contains(QStringLiteral("Work%5CVPN")));
  EXPECT_FALSE(keys.contains(QStringLiteral("Work")));
  EXPECT_EQ(TKesConnection(QStringLiteral("Work\\VPN")).Programs, QStringList{QStringLiteral("x")});
}

// Reload undoes every kind of edit, also of values nothing is stored for
// yet: the profile is as a fresh one reads it. (The password follows the
// service: one it does not keep stays as typed, as a load leaves it.)
TEST_F(Profiles, ReloadUndoesEveryEdit) {
  struct Case {
    const char* what;
    std::function<void(TKesConnection&)> edit;
  };
  const Case cases[] = {
      {"rename", [](TKesConnection& c) { c.Rename(QStringLiteral("Elsewhere")); }},
      {"ask for the name", [](TKesConnection& c) { c.AskForName = true; }},
      {"ask for the password", [](TKesConnection& c) { c.AskForPassword = true; }},
      {"user name", [](TKesConnection& c) { c.SetUserName(QStringLiteral("mallory")); }},
      {"own password", [](TKesConnection& c) { c.OwnPassword = true; }},
      {"keep-alive", [](TKesConnection& c) { c.SetKeepAlive(2, QStringLiteral("probe.example"), 7); }},
      {"programs", [](TKesConnection& c) { c.Programs << QStringLiteral("/bin/true"); }},
  };
  // An entry the program has never stored anything for.
  service.entries.insert(QStringLiteral("Fresh"), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TKesConnection edited(QStringLiteral("Fresh"));
    c.edit(edited);
    edited.Reload();
    const TKesConnection fresh(QStringLiteral("Fresh"));
    EXPECT_EQ(edited.NewName, fresh.NewName);
    EXPECT_EQ(edited.AskForName, fresh.AskForName);
    EXPECT_EQ(edited.AskForPassword, fresh.AskForPassword);
    EXPECT_EQ(edited.UserName, fresh.UserName);
    EXPECT_EQ(edited.OwnPassword, fresh.OwnPassword);
    EXPECT_EQ(edited.KeepAliveMode, fresh.KeepAliveMode);
    EXPECT_EQ(edited.KeepAliveServer, fresh.KeepAliveServer);
    EXPECT_EQ(edited.BeginAfter, fresh.BeginAfter);
    EXPECT_EQ(edited.Programs, fresh.Programs);
    EXPECT_TRUE(edited.Saved);
  }
  // A stored profile comes back as stored.
  TKesConnection stored(QStringLiteral("Provider"));
  stored.SetKeepAlive(1, QStringLiteral("kept.example"), 4);
  stored.Save();
  stored.SetKeepAlive(2, QStringLiteral("changed.example"), 9);
  stored.Reload();
  EXPECT_EQ(stored.KeepAliveServer, QStringLiteral("kept.example"));
  EXPECT_EQ(stored.BeginAfter, 4);
  EXPECT_EQ(stored.UserName, QStringLiteral("alice"));
}

// An undo puts the own copy switch back as it was stored, also where Load
// cannot tell it from the store (an empty password): the copy then stays
// kept, and the next save does not delete it.
TEST_F(Profiles, ReloadKeepsTheOwnCopySwitchAsStored) {
  const auto copyStored = [] {
    TRegistry reg;
    return reg.OpenKey(TKesConnection::KeyOf(QStringLiteral("Provider")), false) &&
           reg.ValueExists(QStringLiteral("password"));
  };
  TKesConnection c(QStringLiteral("Provider"));
  c.SetPassword(QString());
  c.SetOwnPassword(true);
  ASSERT_TRUE(c.OwnPassword);
  c.Save();
  ASSERT_TRUE(copyStored());
  c.AskForName = true;
  c.Saved = false;
  c.Reload();
  EXPECT_TRUE(c.OwnPassword);
  EXPECT_FALSE(c.AskForName);
  c.Save();
  EXPECT_TRUE(copyStored());
  // Switched off, then undone: on again, and nothing is removed.
  c.SetOwnPassword(false);
  c.Reload();
  EXPECT_TRUE(c.OwnPassword);
  c.Save();
  EXPECT_TRUE(copyStored());
}

// Entry names longer than a key's name may be: each profile still gets a
// key of its own, and nothing lands at the root of the store.
TEST_F(Profiles, LongNamesKeepTheirOwnKeys) {
  const QString longName(256, QLatin1Char('x'));
  const QString otherLong = QString(255, QLatin1Char('x')) + QLatin1Char('y');
  QString slashes;
  for (int i = 0; i < 30; ++i) slashes += QStringLiteral("ab\\cd");
  slashes += QString(200 - slashes.size(), QLatin1Char('z'));
  const QString surrogates = QString(237, QLatin1Char('s')) + QString(10, QChar(0xD83D)).replace(
      QChar(0xD83D), QStringLiteral("\U0001F600"));
  const QStringList names{longName, otherLong, slashes, surrogates};
  int n = 0;
  for (const QString& name : names) {
    SCOPED_TRACE(n);
    service.entries.insert(name, {});
    TKesConnection c(name);
    c.Programs = {QStringLiteral("program-%1").arg(n)};
    c.SetKeepAlive(1, QStringLiteral("host-%1").arg(n), n + 1);
    ASSERT_NO_THROW(c.Save());
    EXPECT_LE(TKesConnection::KeyOf(name).section(QLatin1Char('\\'), -1).size(), 255);
    ++n;
  }
  n = 0;
  for (const QString& name : names) {
    SCOPED_TRACE(n);
    TKesConnection again(name);
    EXPECT_EQ(again.Programs, QStringList{QStringLiteral("program-%1").arg(n)});
    EXPECT_EQ(again.KeepAliveServer, QStringLiteral("host-%1").arg(n));
    EXPECT_EQ(again.BeginAfter, n + 1);
    ++n;
  }
  TRegistry root;
  QStringList values, keys;
  root.GetValueNames(values);
  root.GetKeyNames(keys);
  EXPECT_TRUE(values.isEmpty()) << values.join(QLatin1Char(',')).toStdString();
  EXPECT_FALSE(keys.contains(QStringLiteral("Programs")));
  EXPECT_FALSE(keys.contains(QStringLiteral("KeepAlive")));

  TKesConnection(longName).DeleteStored();
  EXPECT_EQ(TKesConnection(otherLong).Programs, QStringList{QStringLiteral("program-1")});
}

}  // namespace

namespace {

// What one profile holds, told apart by its name.
void FillDistinct(TKesConnection& c) {
  c.Programs = {QStringLiteral("prog-") + c.Name};
  c.SetKeepAlive(1, QStringLiteral("host-") + c.Name, 5);
  c.SetPassword(QStringLiteral("pw-") + c.Name);
  c.OwnPassword = true;
}

void ExpectDistinct(const QString& name) {
  SCOPED_TRACE(name.toStdString());
  const TKesConnection c(name);
  EXPECT_EQ(c.Programs, QStringList{QStringLiteral("prog-") + name});
  EXPECT_EQ(c.KeepAliveMode, 1);
  EXPECT_EQ(c.KeepAliveServer, QStringLiteral("host-") + name);
  EXPECT_EQ(c.Password, QStringLiteral("pw-") + name);
  EXPECT_TRUE(c.OwnPassword);
}

QStringList ProfileKeys() {
  TRegistry reg;
  QStringList keys;
  if (reg.OpenKey(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections"), false))
    reg.GetKeyNames(keys);
  return keys;
}

}  // namespace

// Entry names that differ in case only, or whose spelled-out backslash reads
// like another's: each keeps its own programs, password and keep-alive,
// whichever is stored first, and deleting one leaves the other.
TEST_F(Profiles, NamesThatLookAlikeKeepTheirOwnProfiles) {
  service.keepsPasswords = false;  // the passwords below are the own copies
  const std::pair<QString, QString> pairs[] = {
      {QStringLiteral("Work"), QStringLiteral("WORK")},
      {QStringLiteral("a\\b"), QStringLiteral("a%5Cb")},
      {QStringLiteral("a\\b"), QStringLiteral("A%5cB")},
      {QStringLiteral("50%"), QStringLiteral("50%25")},
  };
  for (const auto& [one, other] : pairs) {
    for (bool oneFirst : {true, false}) {
      SCOPED_TRACE((one + QStringLiteral(" / ") + other +
                    QLatin1StringView(oneFirst ? " one first" : " other first"))
                       .toStdString());
      TRegistry().DeleteKey(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections"));
      service.entries.insert(one, {});
      service.entries.insert(other, {});
      for (const QString& name : oneFirst ? QStringList{one, other} : QStringList{other, one}) {
        TKesConnection c(name);
        EXPECT_TRUE(c.Programs.isEmpty());  // nothing of the other's
        FillDistinct(c);
        c.Save();
      }
      EXPECT_EQ(ProfileKeys().size(), 2) << ProfileKeys().join(QLatin1Char(',')).toStdString();
      EXPECT_NE(TKesConnection::KeyOf(one).toLower(), TKesConnection::KeyOf(other).toLower());
      ExpectDistinct(one);
      ExpectDistinct(other);

      // A save again lands where the profile is.
      TKesConnection again(other);
      again.Save();
      EXPECT_EQ(ProfileKeys().size(), 2);

      TKesConnection(oneFirst ? one : other).DeleteStored();
      ExpectDistinct(oneFirst ? other : one);
      EXPECT_EQ(ProfileKeys().size(), 1);
      service.entries.remove(one);
      service.entries.remove(other);
    }
  }
}

// Profiles as releases before this one stored them (the name as the key,
// its backslashes as %5C) are found by the entry whose name the key spells.
TEST_F(Profiles, ProfilesUnderOlderKeysAreStillFound) {
  const auto storeOld = [](const QString& key, const QString& program) {
    TRegistry reg;
    reg.OpenKey(QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections\\") + key +
                    QStringLiteral("\\Programs"),
                true);
    reg.WriteString(program, QStringLiteral("ok"));
  };
  storeOld(QStringLiteral("Work"), QStringLiteral("work-program"));
  storeOld(QStringLiteral("a%5Cb"), QStringLiteral("backslash-program"));
  storeOld(QStringLiteral("100% sure"), QStringLiteral("percent-program"));
  for (const QString& name :
       {QStringLiteral("Work"), QStringLiteral("WORK"), QStringLiteral("a\\b"),
        QStringLiteral("a%5Cb"), QStringLiteral("100% sure")})
    service.entries.insert(name, {});

  EXPECT_EQ(TKesConnection(QStringLiteral("Work")).Programs,
            QStringList{QStringLiteral("work-program")});
  EXPECT_EQ(TKesConnection(QStringLiteral("a\\b")).Programs,
            QStringList{QStringLiteral("backslash-program")});
  EXPECT_EQ(TKesConnection(QStringLiteral("100% sure")).Programs,
            QStringList{QStringLiteral("percent-program")});
  // The key spells "Work" and "a\b": the look-alikes start afresh.
  EXPECT_TRUE(TKesConnection(QStringLiteral("WORK")).Programs.isEmpty());
  EXPECT_TRUE(TKesConnection(QStringLiteral("a%5Cb")).Programs.isEmpty());

  // Saved again, each stays in its key, and a look-alike's save leaves it.
  for (const QString& name :
       {QStringLiteral("Work"), QStringLiteral("100% sure"), QStringLiteral("WORK")}) {
    TKesConnection c(name);
    if (c.Programs.isEmpty()) c.Programs = {QStringLiteral("new-program")};
    c.Save();
  }
  EXPECT_EQ(ProfileKeys().size(), 4) << ProfileKeys().join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(ProfileKeys().contains(QStringLiteral("100% sure")));
  EXPECT_EQ(TKesConnection(QStringLiteral("Work")).Programs,
            QStringList{QStringLiteral("work-program")});
  EXPECT_EQ(TKesConnection(QStringLiteral("100% sure")).Programs,
            QStringList{QStringLiteral("percent-program")});
  EXPECT_EQ(TKesConnection(QStringLiteral("WORK")).Programs,
            QStringList{QStringLiteral("new-program")});
}

// Switching the own copy off stops keeping the password: the service's copy
// goes too. A profile that never had an own copy keeps the service's.
TEST_F(Profiles, StoppingToKeepThePasswordRemovesEveryCopy) {
  {
    TKesConnection c(QStringLiteral("Provider"));
    c.SetPassword(QStringLiteral("kept-secret"));
    c.SetOwnPassword(true);
    ASSERT_TRUE(c.OwnPassword);
    c.Save();
  }
  ASSERT_TRUE(service.entries[QStringLiteral("Provider")].passwordSaved);
  TKesConnection loaded(QStringLiteral("Provider"));
  EXPECT_TRUE(loaded.OwnPassword);  // the copy is stored, though the service's is the same
  loaded.SetOwnPassword(false);
  loaded.Save();
  EXPECT_FALSE(service.entries[QStringLiteral("Provider")].passwordSaved);
  EXPECT_TRUE(service.entries[QStringLiteral("Provider")].password.isEmpty() ||
              !service.entries[QStringLiteral("Provider")].passwordSaved);
  const TKesConnection after(QStringLiteral("Provider"));
  EXPECT_TRUE(after.Password.isEmpty());
  EXPECT_FALSE(after.OwnPassword);
  EXPECT_EQ(after.UserName, QStringLiteral("alice"));

  // Never an own copy: a save keeps the password in the service.
  service.entries.insert(QStringLiteral("Plain"), {});
  TKesConnection plain(QStringLiteral("Plain"));
  plain.SetPassword(QStringLiteral("plain-secret"));
  plain.Save();
  plain.Save();
  EXPECT_TRUE(service.entries[QStringLiteral("Plain")].passwordSaved);
  EXPECT_EQ(TKesConnection(QStringLiteral("Plain")).Password, QStringLiteral("plain-secret"));
}

// The same with the simulated service: its phonebook file no longer holds
// the password.
TEST_F(Profiles, StoppingToKeepThePasswordClearsThePhonebook) {
  kes::ras::SetService(nullptr);  // the simulated service, its phonebook beside the hive
  kes::ras::PhonebookEntry entry;
  entry.name = QStringLiteral("Provider");
  kes::ras::Phonebook book(kes::ras::PhonebookPath(), kes::ras::Phonebook::WhenMissing::Empty);
  ASSERT_EQ(book.Load(), 0u);
  ASSERT_EQ(book.Add(entry), 0u);
  const auto phonebook = [] {
    QFile file(kes::ras::PhonebookPath());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  };
  {
    TKesConnection c(QStringLiteral("Provider"));
    c.SetPassword(QStringLiteral("file-secret"));
    c.SetOwnPassword(true);
    c.Save();
  }
  ASSERT_TRUE(phonebook().contains("file-secret"));
  TKesConnection c(QStringLiteral("Provider"));
  c.SetOwnPassword(false);
  c.Save();
  EXPECT_FALSE(phonebook().contains("file-secret"));
  EXPECT_TRUE(TKesConnection(QStringLiteral("Provider")).Password.isEmpty());
}

// A save that cannot be completed (here a program line longer than a value's
// name may be) leaves the profile as it was: on its own, inside a batch of
// other changes (which stay), and inside a window.
TEST_F(Profiles, ASaveCutShortLeavesTheProfileAsItWas) {
  const QString other = QStringLiteral("\\Software\\Norvale\\Kestrelon\\Other");
  for (const char* where : {"alone", "in a batch", "in a window"}) {
    SCOPED_TRACE(where);
    TRegistry().DeleteKey(QStringLiteral("\\Software\\Norvale\\Kestrelon"));
    {
      TKesConnection c(QStringLiteral("Provider"));
      c.Programs = {QStringLiteral("/bin/before")};
      c.SetKeepAlive(1, QStringLiteral("before.example"), 4);
      c.Save();
    }
    const auto cutShort = [] {
      TKesConnection c(QStringLiteral("Provider"));
      c.AskForName = true;
      c.OwnPassword = true;
      c.SetKeepAlive(2, QStringLiteral("after.example"), 9);
      c.Programs = {QStringLiteral("/bin/after"), QString(16384, QLatin1Char('x'))};
      EXPECT_THROW(c.Save(), ERegistryException);
      EXPECT_FALSE(c.Saved);
    };
    if (QLatin1StringView(where) == QLatin1StringView("in a window")) {
      responder.QueueDialog([&](QDialog*) -> std::optional<int> {
        cutShort();
        return QDialog::Accepted;
      });
      QDialog window;
      ShowModal(&window);
    } else if (QLatin1StringView(where) == QLatin1StringView("in a batch")) {
      const kes::registry::WriteBatch batch;
      TRegistry().CreateKey(other);
      cutShort();
    } else {
      cutShort();
    }
    const TKesConnection after(QStringLiteral("Provider"));
    EXPECT_FALSE(after.AskForName);
    EXPECT_FALSE(after.OwnPassword);
    EXPECT_EQ(after.Programs, QStringList{QStringLiteral("/bin/before")});
    EXPECT_EQ(after.KeepAliveMode, 1);
    EXPECT_EQ(after.KeepAliveServer, QStringLiteral("before.example"));
    EXPECT_EQ(after.BeginAfter, 4);
    if (QLatin1StringView(where) == QLatin1StringView("in a batch")) {
      EXPECT_TRUE(TRegistry().KeyExists(other));
    }
  }
}
