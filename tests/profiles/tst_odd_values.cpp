// Stored profile values of the right type but a size it cannot have, or of
// another type: the profile loads without them, the program starts, and the
// user hears of them once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <functional>

#include "profiles/EncryptIt.h"
#include "shell/Main.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "platform/Registry.h"
#include "support/StubService.h"
#include "support/TestSupport.h"
#include "profiles/kesconnection.h"
#include "shell/kesoptions.h"

namespace {

// Each profile is a subkey directly under this path; the trailing backslash lets a profile name be
// appended as is.
const QString kConnections = QStringLiteral("\\Software\\Norvale\\Kestrelon\\Connections\\");

// A whole profile as the program stores it.
void StoreProfile(const QString& name) {
  // The values differ from a profile's defaults, so the tests can tell a loaded value from a
  // fallback. The tests expect BeginAfter 7 where the default is 10, and "http" with Active set to
  // give KeepAliveMode 2, where a missing Method gives 1 and a missing Active gives 0.
  TRegistry reg;
  // An ASSERT in a void helper ends only this helper, not the calling test, so a failed store
  // shows up as a failure while the test keeps running.
  ASSERT_TRUE(reg.OpenKey(kConnections + name, true));
  reg.WriteInteger(QStringLiteral("AskForName"), 1);
  reg.WriteInteger(QStringLiteral("AskForPassword"), 1);
  // When this value loads, the tests expect it as "own-secret" with OwnPassword set; when it does
  // not, they expect the service's "svc-secret".
  reg.WriteBinaryData(QStringLiteral("password"), Scramble("own-secret", kPasswordKey));
  ASSERT_TRUE(reg.OpenKey(kConnections + name + QStringLiteral("\\Programs"), true));
  // The program entries are the value names under Programs; their data is not what the tests
  // check.
  reg.WriteString(QStringLiteral("/bin/true"), QStringLiteral("ok"));
  reg.WriteString(QStringLiteral("https://example.org/"), QStringLiteral("ok"));
  ASSERT_TRUE(reg.OpenKey(kConnections + name + QStringLiteral("\\KeepAlive"), true));
  reg.WriteInteger(QStringLiteral("Active"), 1);
  reg.WriteString(QStringLiteral("Server"), QStringLiteral("probe.example"));
  reg.WriteString(QStringLiteral("Method"), QStringLiteral("http"));
  reg.WriteInteger(QStringLiteral("BeginAfter"), 7);
}

// Gives a stored value another type and data, as another program or a
// damaged copy could leave it (the registry itself writes only sound ones).
void Poke(const QString& hiveFile, const QString& profile, const QString& subKey,
          const QString& value, int type, const char* dataSql) {
  // Edits the hive's SQLite file directly, outside TRegistry, which could only write a sound type
  // and size.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(hiveFile.toUtf8().constData(), &db), SQLITE_OK);
  // Selects the profile's key: the key named `profile` whose parent is named Connections.
  QString key = QStringLiteral(
                    "(SELECT k.id FROM keys k JOIN keys c ON k.parent = c.id WHERE c.name = "
                    "'Connections' AND k.name = '%1')")
                    .arg(profile);
  // An empty subKey targets a value on the profile key itself; otherwise the select nests one
  // level down to that child key.
  if (!subKey.isEmpty())
    key =
        QStringLiteral("(SELECT id FROM keys WHERE parent = %1 AND name = '%2')").arg(key, subKey);
  // `dataSql` goes in as a raw SQL expression, so a hex literal, zeroblob() or CAST can supply the
  // bytes.
  const QString sql =
      QStringLiteral("UPDATE vals SET type = %1, data = %2 WHERE key = %3 AND name = '%4'")
          .arg(type)
          .arg(QLatin1StringView(dataSql), key, value);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  // Exactly one row must change, so a misspelt key or value name fails here rather than leaving a
  // profile that loads cleanly.
  EXPECT_EQ(sqlite3_changes(db), 1) << sql.toStdString();
  sqlite3_free(error);
  sqlite3_close(db);
}

// One odd stored value. `what` labels the trace, an empty `subKey` means the profile key itself,
// and `type` and `data` are what Poke writes.
struct OddValue {
  const char* what;
  const char* subKey;
  const char* value;
  int type;
  const char* data;  // SQL
  // The field the value stands for, as a profile without it has it.
  std::function<void(const TKesConnection&)> asAbsent;
};

// One byte past 1 MiB (1048576 + 1), for both strings and binary data.
const char* const kOverOneMiB = "zeroblob(1048577)";

const std::vector<OddValue>& OddValues() {
  static const std::vector<OddValue> cases{
      {"3-byte AskForName", "", "AskForName", REG_DWORD, "x'010000'",
       [](const TKesConnection& c) { EXPECT_FALSE(c.AskForName); }},
      {"empty AskForPassword", "", "AskForPassword", REG_DWORD, "x''",
       [](const TKesConnection& c) { EXPECT_FALSE(c.AskForPassword); }},
      {"5-byte Active", "KeepAlive", "Active", REG_DWORD, "x'0100000000'",
       [](const TKesConnection& c) { EXPECT_EQ(c.KeepAliveMode, 0); }},
      {"1-byte BeginAfter", "KeepAlive", "BeginAfter", REG_DWORD, "x'07'",
       [](const TKesConnection& c) { EXPECT_EQ(c.BeginAfter, 10); }},
      {"Server over 1 MiB", "KeepAlive", "Server", REG_SZ, kOverOneMiB,
       [](const TKesConnection& c) { EXPECT_EQ(c.KeepAliveServer, kDefaultKeepAliveServer); }},
      {"Method over 1 MiB", "KeepAlive", "Method", REG_SZ, kOverOneMiB,
       [](const TKesConnection& c) { EXPECT_EQ(c.KeepAliveMode, 1); }},
      {"binary password over 1 MiB", "", "password", REG_BINARY, kOverOneMiB,
       [](const TKesConnection& c) {
         // An oversized binary password is dropped, so the entry's saved password from the service
         // is used and OwnPassword stays false.
         EXPECT_EQ(c.Password, QStringLiteral("svc-secret"));
         EXPECT_FALSE(c.OwnPassword);
       }},
      {"string password over 1 MiB", "", "password", REG_SZ, kOverOneMiB,
       [](const TKesConnection& c) { EXPECT_EQ(c.Password, QStringLiteral("svc-secret")); }},
      {"Method a number", "KeepAlive", "Method", REG_DWORD, "x'01000000'",
       [](const TKesConnection& c) { EXPECT_EQ(c.KeepAliveMode, 1); }},
      {"AskForName a string", "", "AskForName", REG_SZ, "CAST('1' AS BLOB)",
       [](const TKesConnection& c) { EXPECT_FALSE(c.AskForName); }},
  };
  return cases;
}

// The phonebook side: one entry with a saved password.
class OneEntry : public kes::test::StubService {
 public:
  QStringList names{QStringLiteral("Provider")};
  // Size-then-fill protocol: if the vector is too small, it is resized, the needed count is
  // reported and ERROR_BUFFER_TOO_SMALL is returned so the caller retries. Only a large enough
  // vector gets the names.
  DWORD EnumEntries(std::vector<RASENTRYNAME>& entries, DWORD& count) override {
    count = static_cast<DWORD>(names.size());
    if (entries.size() < static_cast<std::size_t>(names.size())) {
      entries.resize(names.size());
      return ERROR_BUFFER_TOO_SMALL;
    }
    for (qsizetype i = 0; i < names.size(); ++i)
      entries[static_cast<std::size_t>(i)].szEntryName = names[i];
    return 0;
  }
  // Every listed entry reports user "alice" with the saved password "svc-secret"; any other name
  // fails as not found.
  DWORD GetEntryDialParams(RASDIALPARAMS& p, bool& saved) override {
    if (!names.contains(p.szEntryName)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    p.szUserName = QStringLiteral("alice");
    p.szPassword = QStringLiteral("svc-secret");
    saved = true;
    return 0;
  }
  bool removedPassword = false;
  // Latches true once any call asks to remove the saved password, so the test can check that no
  // save did.
  DWORD SetEntryDialParams(const RASDIALPARAMS&, bool remove) override {
    removedPassword = removedPassword || remove;
    return 0;
  }
};

class OddStoredValues : public ::testing::Test {
 protected:
  OneEntry service;
  kes::test::ScriptedResponder responder;
  void SetUp() override { kes::ras::SetService(&service); }
  // Clears the pointer so no later test reaches this fixture's destroyed service.
  void TearDown() override { kes::ras::SetService(nullptr); }
};

// Each odd value counts as absent, is named once, and the rest of the
// profile loads as stored.
TEST_F(OddStoredValues, TheRestOfTheProfileLoads) {
  for (const OddValue& odd : OddValues()) {
    SCOPED_TRACE(odd.what);
    // Each case gets a fresh store, so one odd value never leaks into the next case.
    kes::test::TempHive hive;
    StoreProfile(QStringLiteral("Provider"));
    Poke(hive.UserHive(), QStringLiteral("Provider"), QLatin1StringView(odd.subKey),
         QLatin1StringView(odd.value), odd.type, odd.data);

    TKesConnection c(QStringLiteral("Provider"));
    odd.asAbsent(c);
    // Exactly one entry: the odd value is reported, and no other value is reported alongside it.
    ASSERT_EQ(c.Unreadable.size(), 1) << c.Unreadable.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(c.Unreadable[0].startsWith(QStringLiteral("Provider")));
    // The message must quote the odd value's name, e.g. 'BeginAfter'.
    EXPECT_TRUE(c.Unreadable[0].contains(QStringLiteral("'%1'").arg(QLatin1StringView(odd.value))))
        << c.Unreadable[0].toStdString();

    // Everything else as stored.
    const QString value = QLatin1StringView(odd.value);
    const auto other = [&](const char* name) { return value != QLatin1StringView(name); };
    EXPECT_TRUE(c.AskForName || !other("AskForName"));
    EXPECT_TRUE(c.AskForPassword || !other("AskForPassword"));
    EXPECT_TRUE((c.Password == QStringLiteral("own-secret") && c.OwnPassword) ||
                !other("password"));
    EXPECT_EQ(c.UserName, QStringLiteral("alice"));
    EXPECT_EQ(c.Programs,
              (QStringList{QStringLiteral("/bin/true"), QStringLiteral("https://example.org/")}));
    // An unreadable Active turns keep-alive off (mode 0), so the keep-alive fields are not checked
    // in that case.
    if (other("Active")) {
      EXPECT_TRUE(c.KeepAliveMode == 2 || !other("Method"));
      EXPECT_TRUE(c.KeepAliveServer == QStringLiteral("probe.example") || !other("Server"));
      EXPECT_TRUE(c.BeginAfter == 7 || !other("BeginAfter"));
    }

    // A save writes sound values over the odd one, and keeps the password
    // in the service (the user did not ask to drop it).
    c.Save();
    // Even when the own password was unreadable and the service's was used, saving must not remove
    // the service's saved password.
    EXPECT_FALSE(service.removedPassword);
    TKesConnection again(QStringLiteral("Provider"));
    // Reloading finds nothing unreadable, which shows that the save overwrote the odd value.
    EXPECT_TRUE(again.Unreadable.isEmpty())
        << again.Unreadable.join(QLatin1Char('\n')).toStdString();
  }
}

// However many odd values the profiles hold: one box when the list is read,
// naming each of them, and not again when the list is read again.
TEST_F(OddStoredValues, AreReportedOnceInOneBox) {
  kes::test::TempHive hive;
  // Fine stays untouched, so the box must not mention it.
  service.names = {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Fine")};
  {
    TRegistry reg;
    reg.OpenKey(kKesKey, true);
    reg.WriteInteger(QStringLiteral("FirstRun"), 0);
    reg.OpenKey(kSettingsKey, true);
    reg.WriteInteger(QStringLiteral("Language"), 0);  // the box speaks it
  }
  for (const QString& name : service.names) StoreProfile(name);
  Poke(hive.UserHive(), QStringLiteral("One"), QString(), QStringLiteral("AskForName"), REG_DWORD,
       "x'0100'");
  Poke(hive.UserHive(), QStringLiteral("Two"), QStringLiteral("KeepAlive"),
       QStringLiteral("Active"), REG_DWORD, "x'0100000000'");
  Poke(hive.UserHive(), QStringLiteral("Two"), QStringLiteral("KeepAlive"),
       QStringLiteral("BeginAfter"), REG_DWORD, "x''");

  {
    TMainForm form;
    // Lets queued events run, so a box raised while the list is read reaches the responder.
    QCoreApplication::processEvents();
    ASSERT_EQ(form.connections.size(), 3u);
    // Index 2 is taken as Fine, the third name the service lists.
    EXPECT_TRUE(form.connections[2]->Unreadable.isEmpty());
    ASSERT_EQ(responder.Boxes().size(), 1);
    const QString text = responder.Boxes()[0].text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("Einige gespeicherte Verbindungseinstellungen")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("One: Failed to get data for 'AskForName'")))
        << text.toStdString();
    // A value in a subkey is named with its key path after the profile, as in Two\KeepAlive.
    EXPECT_TRUE(text.contains(QStringLiteral("Two\\KeepAlive: Failed to get data for 'Active'")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Fine"))) << text.toStdString();

    // A second read of the same odd values must not raise a second box.
    form.ReadConnections();
    QCoreApplication::processEvents();
    EXPECT_EQ(responder.Boxes().size(), 1);
  }
}

// The real program, started on a store holding each odd value in turn,
// starts and ends as usual.
TEST_F(OddStoredValues, TheProgramStarts) {
  for (const OddValue& odd : OddValues()) {
    SCOPED_TRACE(odd.what);
    kes::test::TempHive hive;
    {
      TRegistry reg;
      reg.OpenKey(kKesKey, true);
      reg.WriteInteger(QStringLiteral("FirstRun"), 0);
    }
    StoreProfile(QStringLiteral("Provider"));
    Poke(hive.UserHive(), QStringLiteral("Provider"), QLatin1StringView(odd.subKey),
         QLatin1StringView(odd.value), odd.type, odd.data);
    kes::ras::PhonebookEntry entry;
    entry.name = QStringLiteral("Provider");
    entry.dialUser = QStringLiteral("alice");
    entry.dialPassword = QStringLiteral("svc-secret");
    entry.passwordSaved = true;
    // The phonebook file sits next to the hive in the temp directory; WhenMissing::Empty lets Load
    // succeed on a file that does not exist yet.
    kes::ras::Phonebook book(
        QFileInfo(hive.UserHive()).absolutePath() + QStringLiteral("/phonebook.ini"),
        kes::ras::Phonebook::WhenMissing::Empty);
    ASSERT_EQ(book.Load(), 0u);
    ASSERT_EQ(book.Add(entry), 0u);
    // Nothing of this process stays open on the store.
    kes::registry::SetHivePath(HKEY_CURRENT_USER, hive.UserHive());

    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), hive.Dir() + QStringLiteral("/config"));
    // The program ends on its own after starting, and offscreen lets it run without a display.
    env.insert(QStringLiteral("KESTRELON_QUIT_AFTER_START"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("KESTRELON_RAS"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KESTRELON), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // Up to 10 s to start and 60 s to end; a hang on an odd value fails here.
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
    const QByteArray errors = program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains("first-turn-ns")) << errors.toStdString();
  }
}

}  // namespace
