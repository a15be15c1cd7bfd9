#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <functional>

#include "platform/Application.h"
#include "shell/Kestrelon.h"
#include "shell/Main.h"
#include "net/Module.h"
#include "options/Optionen.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "TrayMenu.h"
#include "dialing/connect.h"
#include "shell/kesoptions.h"

// The start of the program when its settings file is in trouble: there but
// unreadable, or held by another program.

namespace {

class StartupStore : public ::testing::Test {
 protected:
  kes::test::TempHive hive;

  void TearDown() override {
    EndRun();
    kes::registry::SetDamageHandler(nullptr);
  }

  static void EndRun() {
    delete TCPModule;
    delete ConnectForm;
    delete OptionenForm;
    delete MainForm;
  }

  static QStringList MenuTail() { return kes::test::TrayMenuTail(); }

  // Lets the program's loop turn, where the store's reports are shown.
  static void Turn() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  void WriteSettings(int language) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKesKey, true));
    reg.WriteInteger(QStringLiteral("FirstRun"), 0);
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, true));
    reg.WriteInteger(QStringLiteral("Language"), language);
  }
};

// What is at a path, to tell that nothing was made or written there.
QString Lstat(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("nothing");
  if (S_ISLNK(st.st_mode)) return QStringLiteral("link to ") + QFile::symLinkTarget(path);
  return QStringLiteral("mode %1 inode %2 size %3")
      .arg(st.st_mode, 0, 8)
      .arg(st.st_ino)
      .arg(st.st_size);
}

// A settings file that is there but cannot be read is no first start: no
// splash, no first-run question, nothing written over it. The user is told
// once why, and the program runs on its defaults.
TEST_F(StartupStore, UnreadableSettingsAreToldOnceAndNeverTakenForAFirstStart) {
  const QString path = hive.UserHive();
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* cause;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
       "not a regular file"},
      {"a link that leads nowhere",
       [&] { QFile::link(hive.Dir() + QStringLiteral("/elsewhere/hkcu.sqlite"), path); },
       "No such file or directory"},
      {"a folder", [&] { QDir().mkpath(path); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(path).removeRecursively();
    QFile::remove(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    c.make();
    const QString before = Lstat(path);
    kes::registry::SetHivePath(HKEY_CURRENT_USER, path);  // a new start

    InstallStoreReports();
    kes::test::ScriptedResponder responder;
    ProgramStartup();
    Turn();
    EXPECT_TRUE(responder.Dialogs().isEmpty()) << responder.Dialogs().join(u' ').toStdString();
    ASSERT_EQ(responder.Boxes().size(), 1) << responder.Captions().join(u'|').toStdString();
    const auto& box = responder.Boxes()[0];
    EXPECT_EQ(box.caption, QStringLiteral("Kestrelon"));
    EXPECT_TRUE(box.text.contains(path)) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QLatin1StringView(c.cause))) << box.text.toStdString();
    EXPECT_EQ(box.Icon(), unsigned{MB_ICONERROR});
    // On its defaults, to the end of the start.
    EXPECT_EQ(MainForm->options->Language, 1000);
    EXPECT_EQ(MenuTail(), (QStringList{QStringLiteral("-"), QStringLiteral("&Settings..."),
                                       QStringLiteral("&Info..."), QStringLiteral("E&xit")}));
    // Using the settings later does not tell again.
    {
      TRegistry reg;
      EXPECT_FALSE(reg.OpenKey(kKesKey, true));
    }
    Turn();
    EXPECT_EQ(responder.Boxes().size(), 1);
    EXPECT_EQ(Lstat(path), before);
    EndRun();
  }
}

// Another program holds the settings' write lock through the whole start:
// a start only reads, so it neither waits nor troubles the user. A change
// made while the lock is still held fails within a bound instead of freezing
// the program, the user hears of it once, in the stored language, and the
// next change fails at once without a second box.
TEST_F(StartupStore, SettingsHeldByAnotherProgramAreToldOnceAndTheStartGoesOn) {
  WriteSettings(0);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(hive.UserHive()).constData(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  InstallStoreReports();
  kes::test::ScriptedResponder responder;
  ProgramStartup();
  Turn();
  EXPECT_TRUE(responder.Dialogs().isEmpty());
  EXPECT_TRUE(responder.Boxes().isEmpty()) << responder.Captions().join(u'|').toStdString();
  EXPECT_EQ(MainForm->options->Language, 0);  // reading went on
  EXPECT_EQ(MenuTail().size(), 4);

  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kSettingsKey, false));
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("Language"), 1000), ERegistryException);
    Turn();
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("retBusy"), 3), ERegistryException);
    Turn();
  }
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);

  ASSERT_EQ(responder.Boxes().size(), 1) << responder.Captions().join(u'|').toStdString();
  const auto& box = responder.Boxes()[0];
  EXPECT_TRUE(box.text.startsWith(
      QStringLiteral("Die Einstellungen werden von einem anderen Programm benutzt")))
      << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(hive.UserHive()));
  EXPECT_EQ(box.Icon(), unsigned{MB_ICONWARNING});
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kSettingsKey));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Language")), 0);  // nothing half written
}

// A damaged settings file is kept aside and the start goes on with fresh
// settings: the user is told once where the old file lies. A fresh start
// speaks English, whatever the damaged file said.
TEST_F(StartupStore, DamagedSettingsAreKeptAsideAndToldOnce) {
  const QString path = hive.UserHive();
  QDir().mkpath(QFileInfo(path).absolutePath());
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, '\x5a'));
  }
  InstallStoreReports();
  kes::test::ScriptedResponder responder;
  ProgramStartup();
  Turn();
  const auto damaged = QDir(QFileInfo(path).absolutePath())
                           .entryList({QFileInfo(path).fileName() + QStringLiteral(".damaged-*")});
  ASSERT_EQ(damaged.size(), 1) << damaged.join(u' ').toStdString();
  QStringList warnings;
  for (const auto& box : responder.Boxes())
    if (box.Icon() == unsigned{MB_ICONWARNING}) warnings << box.text;
  ASSERT_EQ(warnings.size(), 1) << responder.Captions().join(u'|').toStdString();
  EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("The settings file\n") + path +
                                     QStringLiteral("\nwas damaged.")))
      << warnings[0].toStdString();
  EXPECT_TRUE(warnings[0].contains(damaged[0])) << warnings[0].toStdString();
}

// The real program, started while another program holds the settings' write
// lock, reaches its loop and ends in bounded time (it once waited half a
// minute for each change it wanted to make).
TEST_F(StartupStore, TheProgramStartsInBoundedTimeWhileAnotherProgramHoldsTheSettings) {
  WriteSettings(1000);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(hive.UserHive()).constData(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), hive.Dir() + QStringLiteral("/config"));
  env.insert(QStringLiteral("KESTRELON_HKLM"), hive.MachineHive());
  env.insert(QStringLiteral("KESTRELON_QUIT_AFTER_START"), QStringLiteral("1"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(env);
  QElapsedTimer took;
  took.start();
  program.start(QStringLiteral(KESTRELON), {});
  const bool ended = program.waitForFinished(60000);
  if (!ended) {
    program.kill();
    program.waitForFinished(10000);
  }
  const qint64 ms = took.elapsed();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_TRUE(ended) << "still starting after " << ms << " ms";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().constData();
  EXPECT_TRUE(program.readAllStandardError().contains("first-turn-ns"));

  // Nothing was lost or damaged meanwhile.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kKesKey));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("FirstRun")), 0);
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
}

}  // namespace
