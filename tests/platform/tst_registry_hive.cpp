#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "support/RegistryFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace kes::regtest;

// ---------------------------------------------------------------------------
// Batches

// Changes made under a batch reach other programs together, when the
// outermost batch ends or a window is about to show; this process sees them
// at once. Until its first change a batch holds nothing.
TEST_F(Registry, WriteBatchCommitsItsChangesTogether) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));  // the hive exists
  const QString file = hive_.UserHive();
  const auto outside = [&](const char* key) {
    return CountOutside(file, QStringLiteral("SELECT count(*) FROM keys WHERE name = '%1'")
                                  .arg(QLatin1StringView(key)));
  };
  {
    const kes::registry::WriteBatch batch;
    EXPECT_TRUE(CanWriteOutside(file));
    ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\First\\Deeper"), true));
    reg.WriteInteger(QStringLiteral("x"), 1);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("x")), 1);
    EXPECT_EQ(outside("Deeper"), 0);
    EXPECT_FALSE(CanWriteOutside(file));
    {
      const kes::registry::WriteBatch inner;
      EXPECT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Inner"), true));
    }
    EXPECT_EQ(outside("Inner"), 0);  // only the outermost batch commits
    {
      kes::test::ScriptedResponder responder;
      responder.QueueAnswer(IDOK);
      MessageBox(nullptr, QStringLiteral("text"), QStringLiteral("caption"), MB_OK);
    }
    EXPECT_EQ(outside("Deeper"), 1);
    EXPECT_EQ(outside("Inner"), 1);
    EXPECT_TRUE(CanWriteOutside(file));
    EXPECT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\After"), true));
    EXPECT_EQ(outside("After"), 0);
  }
  EXPECT_EQ(outside("After"), 1);
  EXPECT_TRUE(CanWriteOutside(file));

  Reopen();
  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly(kProduct + QStringLiteral("\\First\\Deeper")));
  EXPECT_EQ(again.ReadInteger(QStringLiteral("x")), 1);
}

// What a window's own code writes while it runs (settings the user has just
// confirmed) is not gathered: it reaches the file before the window closes,
// and the hive stays free for other programs while the batch goes on.
TEST_F(Registry, WriteBatchGathersNothingWhileAWindowRuns) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  const QString file = hive_.UserHive();
  const auto saved = [&] {
    return CountOutside(file, QStringLiteral("SELECT count(*) FROM vals WHERE name = 'saved'"));
  };
  const kes::registry::WriteBatch batch;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Before"), true));
  {
    kes::test::ScriptedResponder responder;
    responder.QueueDialog([&](QDialog*) -> std::optional<int> {
      TRegistry options;
      // Even a batch of the window's own gathers nothing.
      const kes::registry::WriteBatch inner;
      EXPECT_TRUE(options.OpenKey(kProduct + QStringLiteral("\\Options"), true));
      options.WriteInteger(QStringLiteral("saved"), 1);
      EXPECT_EQ(saved(), 1);
      EXPECT_TRUE(CanWriteOutside(file));
      return QDialog::Accepted;
    });
    QDialog dialog;
    EXPECT_EQ(ShowModal(&dialog), int(QDialog::Accepted));
  }
  EXPECT_EQ(saved(), 1);
  EXPECT_TRUE(CanWriteOutside(file));
  EXPECT_EQ(CountOutside(file, QStringLiteral("SELECT count(*) FROM keys WHERE name = 'Before'")),
            1);

  // After the window the batch gathers again.
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\After"), true));
  EXPECT_FALSE(CanWriteOutside(file));
  EXPECT_TRUE(kes::registry::CommitGathered());
  EXPECT_TRUE(CanWriteOutside(file));
}

// Gathered changes whose connection went away before the commit never reach
// the file; that is a failure, also when a later change gathers anew.
TEST_F(Registry, GatheredChangesLostWithTheirConnectionAreReportedAsLost) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  const QString file = hive_.UserHive();
  const auto outside = [&](const char* key) {
    return CountOutside(file, QStringLiteral("SELECT count(*) FROM keys WHERE name = '%1'")
                                  .arg(QLatin1StringView(key)));
  };
  const kes::registry::WriteBatch batch;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Gone"), true));
  Reopen();  // closes the connection that holds the gathered transaction
  EXPECT_FALSE(kes::registry::CommitGathered());
  EXPECT_TRUE(kes::registry::CommitGathered());  // told once; nothing gathered since

  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Gone"), true));
  Reopen();
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Kept"), true));
  EXPECT_FALSE(kes::registry::CommitGathered());
  EXPECT_EQ(outside("Gone"), 0);
  EXPECT_EQ(outside("Kept"), 1);
  EXPECT_TRUE(CanWriteOutside(file));
}

// ---------------------------------------------------------------------------
// Several instances, killed instances, modes

TEST_F(RegistryReliability, TwoProcessesWritingAtOnceLoseNoWrite) {
  constexpr int kEach = 2000;
  // Both start on a hive that does not exist yet, so they also race to
  // create it.
  ASSERT_FALSE(QFile::exists(hive_.UserHive()));
  QProcess a, b;
  StartWriter(a, QStringLiteral("a"), kEach);
  StartWriter(b, QStringLiteral("b"), kEach);
  a.write("go\n");
  b.write("go\n");
  ASSERT_TRUE(a.waitForBytesWritten(10000));
  ASSERT_TRUE(b.waitForBytesWritten(10000));
  ASSERT_TRUE(a.waitForFinished(60000));
  ASSERT_TRUE(b.waitForFinished(60000));
  const QByteArray errA = a.readAllStandardError(), errB = b.readAllStandardError();
  EXPECT_EQ(a.exitCode(), 0) << errA.constData();
  EXPECT_EQ(b.exitCode(), 0) << errB.constData();
  EXPECT_FALSE(errA.contains("locked") || errB.contains("locked"));
  Progress pa, pb;
  Parse(a.readAllStandardOutput(), &pa);
  Parse(b.readAllStandardOutput(), &pb);
  ASSERT_EQ(pa.done.size(), kEach);
  ASSERT_EQ(pb.done.size(), kEach);
  // The writers really ran at the same time.
  EXPECT_LT(pa.firstNs, pb.lastNs);
  EXPECT_LT(pb.firstNs, pa.lastNs);

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(writers_));
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names.size(), 2 * kEach);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(reg.ReadInteger(QStringLiteral("a%1").arg(i)), i);
    ASSERT_EQ(reg.ReadInteger(QStringLiteral("b%1").arg(i)), i);
  }
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
}

TEST_F(RegistryReliability, KilledWriterLeavesEveryReportedWrite) {
  QList<QPair<QString, QList<int>>> rounds;
  for (int round = 0; round < 3; ++round) {
    const QString prefix = QStringLiteral("r%1-").arg(round);
    QProcess p;
    StartWriter(p, prefix, 1000000);
    p.write("go\n");
    Progress progress;
    // Let it get some way (a different distance each round), then kill it
    // mid-stream.
    const int killAfter = 150 + 120 * round;
    while (progress.done.size() < killAfter) {
      ASSERT_TRUE(p.waitForReadyRead(10000)) << p.readAllStandardError().constData();
      while (p.canReadLine()) Parse(p.readLine(), &progress);
    }
    p.kill();  // SIGKILL
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    // Whatever it printed before dying was complete, too.
    Parse(p.readAllStandardOutput(), &progress);
    rounds << qMakePair(prefix, progress.done);
  }

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(writers_, false));
  for (const auto& [prefix, done] : rounds) {
    ASSERT_GE(done.size(), 150);
    for (int i : done)
      ASSERT_EQ(reg.ReadInteger(prefix + QString::number(i)), i) << prefix.toStdString() << i;
  }
  // The hive is sound and takes writes.
  reg.WriteInteger(QStringLiteral("after"), 1);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("after")), 1);
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
  EXPECT_TRUE(DamagedCopies().isEmpty());
}

TEST_F(RegistryReliability, ConnectionFollowsTheFileAtThePath) {
  // Another instance moved the hive aside while this one had it open:
  // later writes must land in the hive everyone reads, not the moved copy.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  reg.WriteInteger(QStringLiteral("before"), 1);
  const QString moved = hive_.UserHive() + QStringLiteral(".elsewhere");
  ASSERT_TRUE(QFile::rename(hive_.UserHive(), moved));
  QFile::rename(hive_.UserHive() + QStringLiteral("-wal"), moved + QStringLiteral("-wal"));
  QFile::rename(hive_.UserHive() + QStringLiteral("-shm"), moved + QStringLiteral("-shm"));

  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  reg.WriteInteger(QStringLiteral("after"), 2);
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("before")));
  Reopen();
  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly(kProduct));
  EXPECT_EQ(again.ReadInteger(QStringLiteral("after")), 2);
}

TEST_F(RegistryReliability, HiveFilesArePrivate) {
  const mode_t old = ::umask(0);  // prove the modes do not come from the umask
  TRegistry reg;
  const bool opened = reg.OpenKey(kProduct, true);
  reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  ::umask(old);
  ASSERT_TRUE(opened);
  // The connection is open, so the journal and its index exist now.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(ModeOf(hive_.UserHive() + QLatin1StringView(suffix)), 0600) << suffix;
  EXPECT_EQ(ModeOf(QFileInfo(hive_.UserHive()).absolutePath()), 0700);

  // A hive left readable by others is made private when opened.
  Reopen();
  ASSERT_EQ(::chmod(QFile::encodeName(hive_.UserHive()).constData(), 0644), 0);
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("FirstRun")));
  EXPECT_EQ(ModeOf(hive_.UserHive()), 0600);
}

// ---------------------------------------------------------------------------
// Locations and the command-line tool

TEST(RegistryLocations, DefaultsFollowTheEnvironment) {
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME"),
                   savedMachine = qgetenv("KESTRELON_HKLM");
  const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  const bool hadMachine = qEnvironmentVariableIsSet("KESTRELON_HKLM");
  kes::registry::Reset();

  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  qunsetenv("KESTRELON_HKLM");
  EXPECT_EQ(kes::registry::HivePath(HKEY_CURRENT_USER),
            QStringLiteral("/tmp/cfg/kestrelon/hkcu.sqlite"));
  EXPECT_EQ(kes::registry::HivePath(HKEY_LOCAL_MACHINE),
            QStringLiteral("/etc/kestrelon/hklm.sqlite"));
  EXPECT_EQ(kes::registry::AutostartDir(), QStringLiteral("/tmp/cfg/autostart"));
  qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
  qputenv("KESTRELON_HKLM", "/srv/machine.sqlite");
  EXPECT_EQ(kes::registry::HivePath(HKEY_CURRENT_USER),
            QDir::homePath() + QStringLiteral("/.config/kestrelon/hkcu.sqlite"));
  EXPECT_EQ(kes::registry::HivePath(HKEY_LOCAL_MACHINE), QStringLiteral("/srv/machine.sqlite"));

  kes::registry::SetHivePath(HKEY_CURRENT_USER, QStringLiteral("/x/user.sqlite"));
  kes::registry::SetAutostartDir(QStringLiteral("/x/auto"));
  EXPECT_EQ(kes::registry::HivePath(HKEY_CURRENT_USER), QStringLiteral("/x/user.sqlite"));
  EXPECT_EQ(kes::registry::AutostartDir(), QStringLiteral("/x/auto"));
  kes::registry::Reset();
  EXPECT_EQ(kes::registry::AutostartDir(), QDir::homePath() + QStringLiteral("/.config/autostart"));

  hadConfig ? qputenv("XDG_CONFIG_HOME", savedConfig) : qunsetenv("XDG_CONFIG_HOME");
  hadMachine ? qputenv("KESTRELON_HKLM", savedMachine) : qunsetenv("KESTRELON_HKLM");
}

TEST_F(RegistryTool, SetGetDumpDelete) {
  const QString settings = QStringLiteral("Software\\Norvale\\Kestrelon\\Settings");
  struct Step {
    std::vector<const char*> args;  // "$S" stands for the settings key
    int exit;
    const char* out;  // nullptr: not checked
  };
  const Step steps[] = {
      {{"set", "$S", "Language", "dword", "1000"}, 0, ""},
      {{"set", "$S", "retBusy", "dword", "0xFFFFFFFF"}, 0, ""},
      {{"set", "$S", "ConnectSc", "sz", "My ISP"}, 0, ""},
      {{"set", "$S", "Path", "expand", "%HOME%"}, 0, ""},
      {{"set", "$S", "Blob", "binary-hex", "00ff10"}, 0, ""},
      {{"set", "$S", "Bad", "dword", "12x"}, 2, ""},
      {{"set", "$S", "Bad", "dword", "4294967296"}, 2, ""},
      {{"set", "$S", "Bad", "binary-hex", "abc"}, 2, ""},
      {{"set", "$S", "Bad", "qword", "1"}, 2, ""},
      {{"get", "$S", "Language"}, 0, "1000\n"},
      {{"get", "$S", "retBusy"}, 0, "-1\n"},
      {{"get", "$S", "ConnectSc"}, 0, "My ISP\n"},
      {{"get", "$S", "Blob"}, 0, "00ff10\n"},
      {{"get", "$S", "Missing"}, 1, ""},
      {{"get", "Nowhere", "Language"}, 1, ""},
      {{"--hklm", "get", "$S", "Language"}, 1, ""},
      {{"--hklm", "set", "$S", "Language", "dword", "0"}, 2, ""},
      {{"dump", "Software\\Norvale"},
       0,
       "\\Software\\Norvale\n"
       "\\Software\\Norvale\\Kestrelon\n"
       "\\Software\\Norvale\\Kestrelon\\Settings\n"
       "  Language = dword:1000\n"
       "  retBusy = dword:-1\n"
       "  ConnectSc = sz:My ISP\n"
       "  Path = expand:%HOME%\n"
       "  Blob = binary:00ff10\n"},
      {{"dump", "Nowhere"}, 1, ""},
      {{"delete", "$S", "Language"}, 0, ""},
      {{"delete", "$S", "Language"}, 1, ""},
      {{"delete", "Software\\Norvale"}, 0, ""},
      {{"delete", "Software\\Norvale"}, 1, ""},
      {{}, 2, ""},
      {{"frobnicate"}, 2, ""},
  };
  for (const auto& step : steps) {
    QStringList args;
    for (const char* a : step.args)
      args << (qstrcmp(a, "$S") == 0 ? settings : QString::fromLatin1(a));
    const Result r = Tool(args);
    const std::string what = args.join(u' ').toStdString();
    EXPECT_EQ(r.exit, step.exit) << what << "\n" << r.err.toStdString();
    if (step.out) {
      EXPECT_EQ(r.out.toStdString(), step.out) << what;
    }
    if (args.size() == 3 && args[0] == QStringLiteral("get") && step.exit == 0) {
      // What the tool wrote, the program reads.
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKeyReadOnly(u'\\' + settings));
      EXPECT_TRUE(reg.ValueExists(args[2]));
    }
  }
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software\\Norvale")));
}

// Names and texts are stored as UTF-8. Bytes that are not would each become
// U+FFFD, so that two different names would meet in one: refused.
TEST_F(RegistryTool, ArgumentsThatAreNotUtf8AreRefused) {
  const auto shell = [&](const char* script) {
    Result r;
    QProcess p;
    p.setProcessEnvironment(ToolEnvironment());
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QString::fromLatin1(script), QStringLiteral(KESREG)});
    if (!p.waitForFinished(30000)) return r;
    r.exit = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  };
  struct Case {
    const char* script;  // $0 is the tool
    int exit;
  };
  const Case cases[] = {
      {R"x("$0" set 'Software\T' "$(printf 'a\377b')" sz one)x", 2},
      {R"x("$0" set 'Software\T' "$(printf 'a\376b')" sz two)x", 2},
      {R"x("$0" set "$(printf 'Software\\T\300\200')" v sz three)x", 2},
      {R"x("$0" set 'Software\T' name sz "$(printf 'x\355\240\200')")x", 2},
      {R"x("$0" get 'Software\T' "$(printf 'a\377b')")x", 2},
      // A real U+FFFD, and other characters, are fine.
      {R"x("$0" set 'Software\T' "$(printf 'a\357\277\275b')" sz four)x", 0},
      {R"x("$0" set 'Software\T' "$(printf '\303\244')" sz five)x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Result r = shell(c.script);
    EXPECT_EQ(r.exit, c.exit) << r.err.toStdString();
    if (c.exit == 2) {
      EXPECT_TRUE(r.err.contains(QStringLiteral("not valid UTF-8"))) << r.err.toStdString();
    }
  }
  EXPECT_EQ(ValueNames(QStringLiteral("\\Software\\T")),
            (QStringList{QStringLiteral("a\uFFFDb"), QStringLiteral("\u00e4")}));
}

}  // namespace
