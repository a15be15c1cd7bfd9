// Saves killed at any moment: a profile (also one being renamed) and the
// settings are each stored whole, from one save, or as they were before it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <iostream>
#include <random>

#include "profiles/EncryptIt.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "profiles/kesconnection.h"
#include "shell/kesoptions.h"

namespace {

// What is wrong with the stored profile `name` (empty: it is whole, from the
// one save whose round it names).
QString TornProfile(const QString& name) {
  // Every checked value is derived from the round number N in Server "host-N", so a mix of two
  // saves disagrees with N. For N = 7 that means BeginAfter 7, Method "http", AskForName 1,
  // AskForPassword 1, password "pw-7" and five programs, prog-7-0 to prog-7-4.
  const QString key = TKesConnection::KeyOf(name);
  TRegistry reg;
  if (!reg.OpenKey(key + QStringLiteral("\\KeepAlive"), false))
    return QStringLiteral("no keep-alive key");
  if (reg.GetDataTypeRaw(QStringLiteral("Server")) != REG_SZ) return QStringLiteral("no server");
  const QString server = reg.ReadString(QStringLiteral("Server"));
  if (!server.startsWith(QStringLiteral("host-"))) return QStringLiteral("server ") + server;
  // Skips the five characters of "host-".
  const int n = server.mid(5).toInt();
  QStringList wrong;
  const auto integer = [&](const QString& value, int expected) {
    if (reg.GetDataTypeRaw(value) != REG_DWORD || reg.ReadInteger(value) != expected)
      wrong << value;
  };
  integer(QStringLiteral("Active"), 1);
  integer(QStringLiteral("BeginAfter"), n);
  if (reg.GetDataTypeRaw(QStringLiteral("Method")) != REG_SZ ||
      reg.ReadString(QStringLiteral("Method")) !=
          (n % 2 != 0 ? QStringLiteral("http") : QStringLiteral("ping")))
    wrong << QStringLiteral("Method");

  // Back to the profile key itself for its top-level values.
  reg.OpenKey(key, false);
  integer(QStringLiteral("AskForName"), n % 2);
  integer(QStringLiteral("AskForPassword"), (n / 2) % 2);
  if (reg.GetDataTypeRaw(QStringLiteral("password")) != REG_BINARY ||
      Unscramble(reg.ReadBinaryData(QStringLiteral("password")), kPasswordKey) !=
          "pw-" + QByteArray::number(n))
    wrong << QStringLiteral("password");

  QStringList programs, expected;
  if (reg.OpenKey(key + QStringLiteral("\\Programs"), false)) reg.GetValueNames(programs);
  // Between 3 and 7 programs, so rounds also differ in how many program names a whole save leaves.
  for (int i = 0; i < 3 + n % 5; ++i) expected << QStringLiteral("prog-%1-%2").arg(n).arg(i);
  if (programs != expected)
    wrong << QStringLiteral("Programs (%1)").arg(programs.join(QLatin1Char(',')));
  return wrong.isEmpty()
             ? QString()
             : QStringLiteral("round %1: %2").arg(n).arg(wrong.join(QStringLiteral(", ")));
}

QString TornSettings() {
  TRegistry reg;
  if (!reg.OpenKey(kSettingsKey, false)) return QStringLiteral("no settings");
  if (reg.GetDataTypeRaw(QStringLiteral("retBusy")) != REG_DWORD)
    return QStringLiteral("no retBusy");
  // retBusy carries the round; the other settings derive from it. For n = 13: Language 13, both
  // clicks 13, ProgRun 1, MultiDial 0, Animation 1, Tutorial 1, ConnectSc "sc-13".
  const int n = reg.ReadInteger(QStringLiteral("retBusy"));
  QStringList wrong;
  const auto integer = [&](const QString& value, int expected) {
    if (reg.GetDataTypeRaw(value) != REG_DWORD || reg.ReadInteger(value) != expected)
      wrong << value;
  };
  const auto string = [&](const QString& value, const QString& expected) {
    if (reg.GetDataTypeRaw(value) != REG_SZ || reg.ReadString(value) != expected) wrong << value;
  };
  integer(QStringLiteral("Language"), n);
  integer(QStringLiteral("SingleClick"), n % 256);
  integer(QStringLiteral("DoubleClick"), n % 256);
  integer(QStringLiteral("ProgRun"), n % 2);
  integer(QStringLiteral("MultiDial"), (n / 2) % 2);
  integer(QStringLiteral("Animation"), (n / 4) % 2);
  integer(QStringLiteral("Tutorial"), (n / 8) % 2);
  string(QStringLiteral("ConnectSc"), QStringLiteral("sc-%1").arg(n));
  string(QStringLiteral("ConnectDc"), QStringLiteral("dc-%1").arg(n));
  return wrong.isEmpty()
             ? QString()
             : QStringLiteral("round %1: %2").arg(n).arg(wrong.join(QStringLiteral(", ")));
}

// Every way the store can be torn after a kill, one line each.
QStringList Torn() {
  QStringList torn;
  if (const QString t = TornProfile(QStringLiteral("Steady")); !t.isEmpty())
    torn << QStringLiteral("Steady: ") + t;
  const bool a = TRegistry().KeyExists(TKesConnection::KeyOf(QStringLiteral("Moving-A")));
  const bool b = TRegistry().KeyExists(TKesConnection::KeyOf(QStringLiteral("Moving-B")));
  // The renamed profile must exist under exactly one of its two names; only that copy is then
  // checked for mixed rounds.
  if (a == b) {
    torn << (a ? QStringLiteral("the renamed profile under both names")
               : QStringLiteral("the renamed profile under neither name"));
  } else {
    const QString name = a ? QStringLiteral("Moving-A") : QStringLiteral("Moving-B");
    if (const QString t = TornProfile(name); !t.isEmpty()) torn << name + QStringLiteral(": ") + t;
  }
  if (const QString t = TornSettings(); !t.isEmpty()) torn << QStringLiteral("Settings: ") + t;
  return torn;
}

class KilledSaves : public ::testing::Test {
 protected:
  kes::test::TempHive hive;

  // Starts the saver and waits for its "ready" (and `rounds` finished rounds).
  void Start(QProcess& saver, int rounds) {
    saver.setProgram(QStringLiteral(KES_PROFILE_SAVER));
    saver.setArguments({hive.UserHive()});
    saver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    saver.start();
    ASSERT_TRUE(saver.waitForStarted(10000));
    QByteArray out;
    const auto finished = [&] {
      if (!out.contains("ready\n")) return false;
      return rounds == 0 || out.contains("\n" + QByteArray::number(rounds) + "\n");
    };
    while (!finished()) {
      ASSERT_TRUE(saver.waitForReadyRead(20000)) << "the saver stopped: " << out.toStdString();
      out += saver.readAllStandardOutput();
    }
  }

  static void Kill(QProcess& saver) {
    ::kill(static_cast<pid_t>(saver.processId()), SIGKILL);
    saver.waitForFinished(10000);
  }
};

TEST_F(KilledSaves, EveryProfileAndTheSettingsStayWhole) {
  {
    // Something stored before the first kill.
    QProcess saver;
    // Finishing one whole round first means a later kill always has an earlier save to fall back
    // on, instead of an empty store.
    Start(saver, 1);
    Kill(saver);
  }
  std::random_device device;
  const unsigned seed = device();
  // The seed is in every failure message, so a failing run can be repeated by seeding the
  // generator with it.
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  // Up to about ten rounds of saving: kills land anywhere in a save.
  std::uniform_int_distribution<int> delayUs(0, 40000);
  constexpr int kKills = 100;
  int tornKills = 0;
  QStringList seen;
  for (int kill = 0; kill < kKills; ++kill) {
    QProcess saver;
    Start(saver, 0);
    QThread::usleep(static_cast<unsigned long>(delayUs(random)));
    // The saver must still be running, so the kill lands mid-save and not after it exits.
    ASSERT_EQ(saver.state(), QProcess::Running) << "the saver stopped on its own";
    Kill(saver);
    const QStringList torn = Torn();
    if (!torn.isEmpty()) {
      ++tornKills;
      // Keeps at most ten torn kills for the failure message; every torn kill is still counted.
      if (seen.size() < 10) seen << torn;
    }
  }
  std::cout << "kills: " << kKills << ", torn after: " << tornKills << std::endl;
  EXPECT_EQ(tornKills, 0) << seen.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
