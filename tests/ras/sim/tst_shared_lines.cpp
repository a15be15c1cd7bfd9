// The simulated lines as every running instance sees them: a second program
// (kes_line_holder) dials and holds a line; this one lists it, is refused
// its device, hangs it up, and sees it go when the holder is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <memory>

#include "platform/Clock.h"
#include "support/LineSupport.h"
#include "ras/sim/LineTable.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "ras/sim/SimulatedLine.h"
#include "support/TestSupport.h"

namespace lines = kes::ras::lines;
using kes::ras::Phonebook;
using kes::ras::SimulatedLineService;
using kes::test::LineEntry;

namespace {

// Bounds for the other program, in real time: it runs on its own (sped-up)
// clock. Generous, so that a loaded machine never fails a test; a fault
// shows as the bound running out.
constexpr int kBoundMs = 20000;

class SharedLines : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ManualClock clock;
  std::unique_ptr<SimulatedLineService> service;
  QProcess holder;

  void SetUp() override {
    Phonebook book(kes::ras::PhonebookPath(), Phonebook::WhenMissing::Empty);
    ASSERT_EQ(book.Load(), 0u);
    for (const auto& e :
         {LineEntry(QStringLiteral("Held"), QStringLiteral("connect"), QStringLiteral("Modem A")),
          LineEntry(QStringLiteral("Ringing"), QStringLiteral("noanswer"),
                    QStringLiteral("Modem A")),
          LineEntry(QStringLiteral("Same device"), QStringLiteral("connect"),
                    QStringLiteral("Modem A")),
          LineEntry(QStringLiteral("Other device"), QStringLiteral("connect"),
                    QStringLiteral("Modem B"))})
      ASSERT_EQ(book.Add(e), 0u);
    service = std::make_unique<SimulatedLineService>();
  }

  void TearDown() override {
    if (holder.state() != QProcess::NotRunning) {
      holder.kill();
      holder.waitForFinished(kBoundMs);
    }
    service.reset();
  }

  // The other program dials `entry` with its clock `speedUp` times faster.
  void StartHolder(const QString& entry, int speedUp) {
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QStringLiteral(KES_LINE_HOLDER),
                 {kes::ras::PhonebookPath(), lines::TablePath(), entry, QString::number(speedUp)});
    ASSERT_TRUE(holder.waitForStarted(kBoundMs));
  }

  // Lines of the holder's output up to and including `wanted`; empty when it
  // did not come within the bound.
  QStringList ReadUntil(const QString& wanted) {
    QStringList seen;
    for (;;) {
      while (holder.canReadLine()) {
        seen << QString::fromLocal8Bit(holder.readLine()).trimmed();
        if (seen.last() == wanted) return seen;
      }
      if (!holder.waitForReadyRead(kBoundMs)) return {};
    }
  }

  std::vector<RASCONN> Connections() { return kes::test::ConnectionsOf(*service); }

  DWORD Dial(const QString& name, HRASCONN& handle) {
    RASDIALPARAMS p;
    p.szEntryName = name;
    return service->Dial(
        p, [](unsigned, RASCONNSTATE, DWORD) {}, handle);
  }
};

TEST_F(SharedLines, ASecondInstanceSeesTheLineIsRefusedItsDeviceAndHangsItUp) {
  StartHolder(QStringLiteral("Held"), 50);
  ASSERT_FALSE(ReadUntil(QStringLiteral("report 8192 0")).isEmpty())
      << "the holder never connected";

  auto table = Connections();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].szEntryName, QStringLiteral("Held"));
  EXPECT_EQ(table[0].szDeviceName, QStringLiteral("Modem A"));
  EXPECT_EQ(table[0].szDeviceType, QStringLiteral("modem"));
  const HRASCONN theirs = table[0].hrasconn;
  RAS_STATS stats;
  ASSERT_EQ(service->GetConnectionStatistics(theirs, stats), 0u);
  EXPECT_EQ(stats.dwBps, 33600u);
  RASPPPIP ip;
  EXPECT_EQ(service->GetProjectionInfo(theirs, RASP_PppIp, ip), 0u);

  // One line per device across the programs; another device is free, and
  // its handle is not the holder's.
  HRASCONN mine = 0;
  EXPECT_EQ(Dial(QStringLiteral("Same device"), mine), DWORD{ERROR_PORT_ALREADY_OPEN});
  ASSERT_EQ(Dial(QStringLiteral("Other device"), mine), 0u);
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(Connections().size(), 2u);
  ASSERT_EQ(service->HangUp(mine), 0u);

  // Hung up from here: gone for this program at once, the device free, and
  // the holder finds its line gone.
  ASSERT_EQ(service->HangUp(theirs), 0u);
  EXPECT_TRUE(Connections().empty());
  EXPECT_EQ(service->HangUp(theirs), DWORD{ERROR_INVALID_HANDLE});
  ASSERT_FALSE(ReadUntil(QStringLiteral("gone")).isEmpty()) << "the holder kept its line";
  ASSERT_TRUE(holder.waitForFinished(kBoundMs));
  EXPECT_EQ(holder.exitCode(), 0);
  EXPECT_EQ(Dial(QStringLiteral("Same device"), mine), 0u);
}

// A dial in progress that another program hangs up ends with the report of
// a hang-up by the user, not a ring that goes on for half a minute.
TEST_F(SharedLines, HangingUpAnotherProgramsDialEndsItWithAReport) {
  StartHolder(QStringLiteral("Ringing"), 1);
  ASSERT_FALSE(ReadUntil(QStringLiteral("report 2 0")).isEmpty());
  const auto table = Connections();
  ASSERT_EQ(table.size(), 1u);
  ASSERT_EQ(service->HangUp(table[0].hrasconn), 0u);
  const QStringList rest = ReadUntil(QStringLiteral("report 8193 631"));
  ASSERT_FALSE(rest.isEmpty()) << "the holder's dial did not end";
  EXPECT_EQ(rest, QStringList{QStringLiteral("report 8193 631")});
  ASSERT_TRUE(holder.waitForFinished(kBoundMs));
  EXPECT_TRUE(Connections().empty());
}

TEST_F(SharedLines, AKilledOwnersLineIsGone) {
  StartHolder(QStringLiteral("Held"), 50);
  ASSERT_FALSE(ReadUntil(QStringLiteral("report 8192 0")).isEmpty());
  ASSERT_EQ(Connections().size(), 1u);
  holder.kill();
  ASSERT_TRUE(holder.waitForFinished(kBoundMs));
  EXPECT_TRUE(Connections().empty());
  HRASCONN mine = 0;
  EXPECT_EQ(Dial(QStringLiteral("Same device"), mine), 0u);
}

// Programs dialling the same device at the same moment: the device and the
// handle are taken under one lock, so exactly one of them gets the line.
TEST_F(SharedLines, OfProgramsDiallingOneDeviceAtOnceExactlyOneGetsIt) {
  constexpr int kPrograms = 4;
  std::vector<std::unique_ptr<QProcess>> programs;
  for (int i = 0; i < kPrograms; ++i) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral(KES_LINE_HOLDER), {kes::ras::PhonebookPath(), lines::TablePath(),
                                               QStringLiteral("Ringing"), QStringLiteral("1")});
    programs.push_back(std::move(p));
  }
  int dialled = 0, refused = 0;
  for (auto& p : programs) {
    ASSERT_TRUE(p->waitForStarted(kBoundMs));
    while (!p->canReadLine()) ASSERT_TRUE(p->waitForReadyRead(kBoundMs));
    const QString first = QString::fromLocal8Bit(p->readLine()).trimmed();
    if (first.startsWith(QStringLiteral("handle "))) ++dialled;
    if (first == QStringLiteral("refused 602")) ++refused;
  }
  EXPECT_EQ(dialled, 1);
  EXPECT_EQ(refused, kPrograms - 1);
  EXPECT_EQ(Connections().size(), 1u);
  for (auto& p : programs) {
    p->kill();
    p->waitForFinished(kBoundMs);
  }
  EXPECT_TRUE(Connections().empty());
}

// The file is input like any other: damage, another program's file or a
// line of a process that is not its owner any more count for nothing, and
// this program's own lines come back into it.
TEST_F(SharedLines, ADamagedOrForeignTableReadsAsEmpty) {
  HRASCONN mine = 0;
  ASSERT_EQ(Dial(QStringLiteral("Held"), mine), 0u);
  lines::Line stranger;
  stranger.owner = lines::Self(999999);
  stranger.owner.start += 1;  // this process id, but another process's start
  stranger.handle = 4000;
  stranger.entryName = QStringLiteral("Other device");
  stranger.deviceName = QStringLiteral("Modem B");
  const QByteArray good = lines::Serialize({4001, {stranger}});
  const QList<QByteArray> damaged = {
      QByteArray(),
      QByteArrayLiteral("garbage\n"),
      QByteArray("\x00\xff\xfe", 3),
      good.left(good.size() - 5),  // cut short
      QByteArray(good).replace("kestrelon-lines 1", "kestrelon-lines 2"),
      QByteArray(good).replace(" Modem", " Mo dem"),              // a field too many
      QByteArray(good).replace("line ", "line -"),                // a sign
      QByteArray(good).replace("next 4001", "next 99999999999"),  // out of range
      QByteArray(good).replace("Modem%20B", "Modem%ZZB%FF"),      // not UTF-8 / bad escape
      QByteArray(2 * lines::kMaxTableBytes, 'x'),
      good,  // well-formed, but its owner is not running
  };
  for (const QByteArray& data : damaged) {
    SCOPED_TRACE(data.left(60).toStdString());
    kes::test::WriteFile(lines::TablePath(), data);
    const auto table = Connections();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].hrasconn, mine);
    HRASCONN other = 0;
    ASSERT_EQ(Dial(QStringLiteral("Other device"), other), 0u);
    EXPECT_EQ(service->HangUp(other), 0u);
    // Replaced by a good table holding this program's line.
    QFile f(lines::TablePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto now = lines::Parse(f.readAll());
    ASSERT_TRUE(now.has_value());
    ASSERT_EQ(now->lines.size(), 1u);
    EXPECT_EQ(now->lines[0].handle, mine);
  }
}

TEST(LineTableFormat, WritesAndReadsBack) {
  lines::Line l;
  l.owner = {1234, 98765, 2};
  l.handle = 7;
  l.state = lines::LineState::Connected;
  l.speed = 49333;
  l.entryName = QStringLiteral("Grüße 100%, [x] \\ y");
  l.deviceName = QStringLiteral("Simulated modem (V.90)");
  l.deviceType = QStringLiteral("modem");
  l.interfaceName = QStringLiteral("eth0");
  l.txBaseline = 1ull << 40;
  l.rxBaseline = 5;
  l.connectedMs = 123456789;
  lines::Line empty;
  empty.owner = {1, 0, 0};
  empty.handle = 8;
  empty.state = lines::LineState::HungUp;
  const lines::Table table{9, {l, empty}};
  const auto back = lines::Parse(lines::Serialize(table));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, table);
}

}  // namespace
