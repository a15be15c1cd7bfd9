/*
 * Exercises the simulated dial-up service on manual program time: a dial runs through a fixed
 * sequence of progress reports with set delays, each entry's behaviour list decides the outcome of
 * successive attempts, and hang-ups, drops and a destroyed service stop the reports. The SimLine
 * fixture gives each test a private hive and phonebook; its helpers dial, advance the clock to a
 * dial's end and list entries and connections. Further tests cover the phonebook file: seeding on
 * first start, private modes, whole-file replacement, edits under the folder lock, refusal of
 * damaged or unreadable files, the text format, behaviour parsing, validation and replaceable
 * dialogs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "ras/NetCounters.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "ras/sim/SimulatedLine.h"
#include "support/LineSupport.h"
#include "support/TestSupport.h"

using kes::ras::LineOutcome;
using kes::ras::LineStep;
using kes::ras::Phonebook;
using kes::ras::PhonebookEntry;
using kes::ras::SimulatedLineService;
using kes::test::LineEntry;
using kes::test::WriteFile;

namespace {

using Reports = std::vector<std::pair<DWORD, DWORD>>;  // (state, error)

// The first three reports every dial gives, whatever its outcome; a device failure repeats the
// last of them with its error.
const Reports kUntilConnectDevice = {
    {RASCS_OpenPort, 0}, {RASCS_PortOpened, 0}, {RASCS_ConnectDevice, 0}};

// Takes a by value, so the shared prefix is never changed.
Reports Concat(Reports a, const Reports& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nine reports; with delays of 0, 300, 500, 6000, 200, 300, 800, 700 and 500 ms the last comes
// 9300 ms after the dial.
const Reports kConnects = Concat(kUntilConnectDevice, {{RASCS_DeviceConnected, 0},
                                                       {RASCS_AllDevicesConnected, 0},
                                                       {RASCS_Authenticate, 0},
                                                       {RASCS_AuthNotify, 0},
                                                       {RASCS_Authenticated, 0},
                                                       {RASCS_Connected, 0}});
// A refused login repeats Authenticate with error 691 and ends there.
const Reports kAuthFails = Concat(kUntilConnectDevice, {{RASCS_DeviceConnected, 0},
                                                        {RASCS_AllDevicesConnected, 0},
                                                        {RASCS_Authenticate, 0},
                                                        {RASCS_Authenticate, 691}});

// A dial has ended when its last report is Connected or carries any error; no reports yet means
// not ended.
bool Finished(const Reports& r) {
  return !r.empty() && (r.back().first == RASCS_Connected || r.back().second != 0);
}

// Permission bits only; a path that cannot be stat'ed gives 0, which no expected mode equals.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// An unreadable file reads as empty.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}



// A service over a private phonebook, on manual program time (a 30-second
// ring takes no time at all).
class SimLine : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ManualClock clock;
  // Built after hive and clock, so it uses the hive's phonebook and the manual clock; several
  // tests replace it to start over with a new object.
  std::unique_ptr<SimulatedLineService> service = std::make_unique<SimulatedLineService>();

  // Undoes the global settings a test may have made: the installed service, a custom phonebook
  // path and dialog hooks.
  void TearDown() override {
    kes::ras::SetService(nullptr);
    kes::ras::SetPhonebookPath({});
    kes::ras::SetPhonebookDialogs({});
  }

  QString BookPath() const { return kes::ras::PhonebookPath(); }

  // Replaces the phonebook with these entries (no demonstration ones).
  void UseEntries(const std::vector<PhonebookEntry>& entries) {
    WriteFile(BookPath(), Phonebook::Serialize(entries));
  }

  // The report list is shared with the progress function, so reports that come after Dial returns
  // reach the Dialled the caller holds, copies included.
  struct Dialled {
    DWORD rc = 0;
    HRASCONN handle = 0;
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  };
  Dialled Dial(const QString& name, const QString& user = {}, const QString& password = {}) {
    Dialled d;
    RASDIALPARAMS p;
    p.szEntryName = name;
    p.szUserName = user;
    p.szPassword = password;
    auto reports = d.reports;
    // The return code covers only what is refused at once; outcomes come later as reports.
    d.rc = service->Dial(
        p, [reports](unsigned, RASCONNSTATE s, DWORD e) { reports->emplace_back(s, e); }, d.handle);
    return d;
  }
  Reports DialToEnd(const QString& name, const QString& user = {}, const QString& password = {}) {
    const Dialled d = Dial(name, user, password);
    EXPECT_EQ(d.rc, 0u);
    // Advances at most 60 s of program time, stopping once the last report ends the dial.
    EXPECT_TRUE(clock.AdvanceUntil([&] { return Finished(*d.reports); }, 60000));
    return *d.reports;
  }
  std::vector<RASCONN> Connections() { return kes::test::ConnectionsOf(*service); }
  QStringList Names() {
    // Room for 300 names, more than any test writes; count says how many were filled.
    std::vector<RASENTRYNAME> names(300);
    DWORD count = 0;
    EXPECT_EQ(service->EnumEntries(names, count), 0u);
    QStringList out;
    for (DWORD i = 0; i < count; ++i) out << names[i].szEntryName;
    return out;
  }
};

// ---- dialing ----

TEST_F(SimLine, EachLineBehaviourGivesItsReports) {
  // Failures at the device repeat ConnectDevice with their error, authfail repeats Authenticate,
  // and drop:5 reports like connect because the drop comes later with no report.
  const struct {
    const char* behaviour;
    Reports expected;
  } cases[] = {
      {"connect", kConnects},
      {"busy", Concat(kUntilConnectDevice, {{RASCS_ConnectDevice, ERROR_LINE_BUSY}})},
      {"noanswer", Concat(kUntilConnectDevice, {{RASCS_ConnectDevice, ERROR_NO_ANSWER}})},
      {"nocarrier", Concat(kUntilConnectDevice, {{RASCS_ConnectDevice, ERROR_NO_CARRIER}})},
      {"nodialtone", Concat(kUntilConnectDevice, {{RASCS_ConnectDevice, ERROR_NO_DIALTONE}})},
      {"authfail", kAuthFails},
      {"drop:5", kConnects},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    UseEntries({LineEntry(QStringLiteral("Line"), QString::fromLatin1(c.behaviour))});
    // A fresh service per case, over a phonebook holding only this entry.
    service = std::make_unique<SimulatedLineService>();
    EXPECT_EQ(DialToEnd(QStringLiteral("Line")), c.expected);
    // A failed dial has left the table; a connected one stands in it.
    const auto table = Connections();
    EXPECT_EQ(table.size(), c.expected.back().second == 0 ? 1u : 0u);
    // Hanging up frees the device for the next case.
    for (const auto& conn : table) service->HangUp(conn.hrasconn);
  }
}

TEST_F(SimLine, SuccessiveDialsFollowTheBehaviourAndTheLastWordRepeats) {
  // Mixed uses another modem: Twice's fourth dial is still connected and holds the default device.
  UseEntries({LineEntry(QStringLiteral("Twice"), QStringLiteral("busy, busy, connect")),
              LineEntry(QStringLiteral("Mixed"), QStringLiteral("nodialtone,noanswer"),
                    QStringLiteral("Other modem"))});
  const Reports busy = Concat(kUntilConnectDevice, {{RASCS_ConnectDevice, ERROR_LINE_BUSY}});
  EXPECT_EQ(DialToEnd(QStringLiteral("Twice")), busy);
  EXPECT_EQ(DialToEnd(QStringLiteral("Twice")), busy);
  // The third dial takes the third word; the fourth, past the list's end, repeats connect.
  EXPECT_EQ(DialToEnd(QStringLiteral("Twice")), kConnects);
  EXPECT_EQ(service->HangUp(Connections().at(0).hrasconn), 0u);
  EXPECT_EQ(DialToEnd(QStringLiteral("Twice")), kConnects);
  // Four attempts, the two busy ones included.
  EXPECT_EQ(service->Attempts(QStringLiteral("Twice")), 4);

  // Counted per entry.
  EXPECT_EQ(DialToEnd(QStringLiteral("Mixed")).back().second, DWORD{ERROR_NO_DIALTONE});
  EXPECT_EQ(DialToEnd(QStringLiteral("Mixed")).back().second, DWORD{ERROR_NO_ANSWER});
  // Two words, three dials: the third repeats noanswer.
  EXPECT_EQ(DialToEnd(QStringLiteral("Mixed")).back().second, DWORD{ERROR_NO_ANSWER});
}

TEST_F(SimLine, TheRemoteEndChecksUserAndPassword) {
  PhonebookEntry e = LineEntry(QStringLiteral("Strict"), QStringLiteral("connect"));
  e.acceptUser = QStringLiteral("anna");
  e.acceptPassword = QStringLiteral("s3cret pass");
  PhonebookEntry busy =
      LineEntry(QStringLiteral("StrictBusy"), QStringLiteral("busy"), QStringLiteral("Second modem"));
  busy.acceptPassword = QStringLiteral("x");
  UseEntries({e, busy});

  // A wrong password, a wrong user and a password matching only a prefix all fail authentication.
  EXPECT_EQ(DialToEnd(QStringLiteral("Strict"), QStringLiteral("anna"), QStringLiteral("wrong")),
            kAuthFails);
  EXPECT_EQ(
      DialToEnd(QStringLiteral("Strict"), QStringLiteral("bert"), QStringLiteral("s3cret pass")),
      kAuthFails);
  EXPECT_EQ(DialToEnd(QStringLiteral("Strict"), QStringLiteral("anna"), QStringLiteral("s3cret")),
            kAuthFails);
  // The exact pair connects, inner space included.
  EXPECT_EQ(
      DialToEnd(QStringLiteral("Strict"), QStringLiteral("anna"), QStringLiteral("s3cret pass")),
      kConnects);
  // A busy line fails before anyone checks a password.
  EXPECT_EQ(DialToEnd(QStringLiteral("StrictBusy")).back().second, DWORD{ERROR_LINE_BUSY});
}

TEST_F(SimLine, ReportsComeLaterInProgramTimeAndTakeRealisticTime) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect")),
              LineEntry(QStringLiteral("Silent"), QStringLiteral("noanswer"), QStringLiteral("M2"))});
  auto ticks = std::make_shared<std::vector<std::uint32_t>>();
  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Line");
  HRASCONN h = 0;
  // Taken before Dial: the first report has delay 0, so its tick equals this start.
  const std::uint32_t start = GetTickCount();
  ASSERT_EQ(service->Dial(
                p, [ticks](unsigned, RASCONNSTATE, DWORD) { ticks->push_back(GetTickCount()); }, h),
            0u);
  // Dial only schedules; every report comes from a later clock advance.
  EXPECT_TRUE(ticks->empty()) << "reported from inside Dial";
  // One millisecond short of 9300: eight of the nine reports.
  clock.Advance(9299);
  EXPECT_EQ(ticks->size(), kConnects.size() - 1);
  clock.Advance(1);
  ASSERT_EQ(ticks->size(), kConnects.size());
  const std::uint32_t delays[] = {0, 300, 500, 6000, 200, 300, 800, 700, 500};
  EXPECT_EQ((*ticks)[0], start);
  for (std::size_t i = 1; i < ticks->size(); ++i)
    EXPECT_EQ((*ticks)[i] - (*ticks)[i - 1], delays[i]) << "report " << i;
  service->HangUp(h);

  const std::uint32_t ringing = GetTickCount();
  const Dialled silent = Dial(QStringLiteral("Silent"));
  // noanswer rings 30000 ms after the 300 and 500 ms steps, ending at 30800 ms.
  clock.Advance(300 + 500 + 30000 - 1);
  EXPECT_FALSE(Finished(*silent.reports));
  clock.Advance(1);
  ASSERT_TRUE(Finished(*silent.reports));
  EXPECT_EQ(GetTickCount() - ringing, 30800u);
}

TEST_F(SimLine, DialRefusesAtOnceWithoutReports) {
  UseEntries({LineEntry(QStringLiteral("A"), QStringLiteral("connect")),
              LineEntry(QStringLiteral("B same modem"), QStringLiteral("connect")),
              LineEntry(QStringLiteral("C"), QStringLiteral("connect"), QStringLiteral("ISDN card"))});
  // An unknown entry is refused with no handle and no reports.
  const Dialled missing = Dial(QStringLiteral("nope"));
  EXPECT_EQ(missing.rc, DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
  EXPECT_EQ(missing.handle, 0u);
  // A password one character over PWLEN is refused before dialling.
  const Dialled huge = Dial(QStringLiteral("A"), QString(), QString(PWLEN + 1, u'x'));
  EXPECT_EQ(huge.rc, DWORD{ERROR_INVALID_PARAMETER});

  const Dialled a = Dial(QStringLiteral("A"));
  ASSERT_EQ(a.rc, 0u);
  // One modem makes one call.
  const Dialled b = Dial(QStringLiteral("B same modem"));
  EXPECT_EQ(b.rc, DWORD{ERROR_PORT_ALREADY_OPEN});
  EXPECT_EQ(b.handle, 0u);
  // C is on another device, so it dials while A holds the modem.
  const Dialled c = Dial(QStringLiteral("C"));
  EXPECT_EQ(c.rc, 0u);
  // 30 s is past both dials' ends; the refused dials still have no reports, and A and C stand.
  clock.Advance(30000);
  EXPECT_TRUE(missing.reports->empty());
  EXPECT_TRUE(b.reports->empty());
  EXPECT_EQ(Connections().size(), 2u);
  // Refused dials are not attempts.
  EXPECT_EQ(service->Attempts(QStringLiteral("B same modem")), 0);
}

TEST_F(SimLine, TheConnectionIsInTheTableWhileDialled) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  const Dialled d = Dial(QStringLiteral("Line"));
  ASSERT_EQ(d.rc, 0u);
  // Listed from the moment Dial returns, with the device LineEntry gives when none is passed.
  EXPECT_NE(d.handle, 0u);
  const auto table = Connections();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].hrasconn, d.handle);
  EXPECT_EQ(table[0].szEntryName, QStringLiteral("Line"));
  EXPECT_EQ(table[0].szDeviceName, QStringLiteral("Test modem"));
  EXPECT_EQ(table[0].szDeviceType, QStringLiteral("modem"));
}

TEST_F(SimLine, HangUpMidDialStopsTheReports) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  const Dialled d = Dial(QStringLiteral("Line"));
  // By 800 ms the third report, ConnectDevice at 0 + 300 + 500, has come.
  clock.Advance(800);
  ASSERT_EQ(d.reports->size(), 3u);
  EXPECT_EQ(service->HangUp(d.handle), 0u);
  clock.Advance(50000);  // past every step
  EXPECT_EQ(d.reports->size(), 3u);
  EXPECT_TRUE(Connections().empty());
  // A handle already hung up, and handle 0, are both unknown.
  EXPECT_EQ(service->HangUp(d.handle), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_EQ(service->HangUp(0), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(SimLine, HangUpInsideTheProgressFunctionIsSafe) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Line");
  HRASCONN h = 0;
  Reports reports;
  DWORD hangUp = 99;
  // h is set when Dial returns, before any report, so the callback can hang up the very handle it
  // reports on.
  ASSERT_EQ(service->Dial(
                p,
                [&](unsigned, RASCONNSTATE s, DWORD e) {
                  reports.emplace_back(s, e);
                  if (s == RASCS_PortOpened) hangUp = service->HangUp(h);
                },
                h),
            0u);
  clock.Advance(40000);
  EXPECT_EQ(hangUp, 0u);
  // Hanging up inside the PortOpened report ends the dial there: no later report comes.
  EXPECT_EQ(reports, (Reports{{RASCS_OpenPort, 0}, {RASCS_PortOpened, 0}}));
  EXPECT_TRUE(Connections().empty());
  EXPECT_EQ(service->HangUp(h), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(SimLine, AProgressFunctionThatWaitsIsNotEnteredAgain) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Line");
  HRASCONN h = 0;
  Reports reports;
  int depth = 0;
  int deepest = 0;
  ASSERT_EQ(service->Dial(
                p,
                [&](unsigned, RASCONNSTATE s, DWORD e) {
                  ++depth;
                  deepest = std::max(deepest, depth);
                  reports.emplace_back(s, e);
                  // As the dialer does: wait while handling events.
                  WaitProcessing(8000);
                  --depth;
                },
                h),
            0u);
  // Each report comes its delay after the previous one's wait ended.
  clock.Advance(9300 + 8 * 8000 - 1);
  // Report k comes at the sum of the first k delays plus k-1 waits, so the ninth is due at 9300 +
  // 8 × 8000 = 73300 ms; one short of that, eight have come.
  EXPECT_EQ(reports.size(), kConnects.size() - 1);
  clock.Advance(1);
  // The ninth report's own 8000 ms wait runs inside the last advance, bringing program time to
  // 9300 + 9 × 8000.
  EXPECT_EQ(clock.Elapsed(), 9300u + 9 * 8000);
  // Events handled during a wait never start another report, so the depth stays 1.
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(reports, kConnects);
}

TEST_F(SimLine, AServiceDestroyedDuringADialGoesQuiet) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  const Dialled d = Dial(QStringLiteral("Line"));
  clock.Advance(300);
  // Two reports by 300 ms; the destroyed service's pending steps then never fire.
  ASSERT_EQ(d.reports->size(), 2u);
  service.reset();
  clock.Advance(30000);
  EXPECT_EQ(d.reports->size(), 2u);

  // Even from inside its own progress function.
  service = std::make_unique<SimulatedLineService>();
  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Line");
  HRASCONN h = 0;
  int calls = 0;
  ASSERT_EQ(service->Dial(
                p,
                [&](unsigned, RASCONNSTATE, DWORD) {
                  ++calls;
                  // Destroying the service from its own first report must leave no further call.
                  service.reset();
                },
                h),
            0u);
  clock.Advance(30000);
  EXPECT_EQ(calls, 1);
}

TEST_F(SimLine, ADroppedLineLeavesTheTableWithoutAReport) {
  UseEntries({LineEntry(QStringLiteral("Flaky"), QStringLiteral("drop:5"))});
  const Dialled d = Dial(QStringLiteral("Flaky"));
  clock.Advance(9300);
  ASSERT_TRUE(Finished(*d.reports));
  clock.Advance(4999);
  EXPECT_EQ(Connections().size(), 1u);
  clock.Advance(1);
  EXPECT_TRUE(Connections().empty());
  EXPECT_EQ(*d.reports, kConnects);
  EXPECT_EQ(service->HangUp(d.handle), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(SimLine, HandlesAreNeverZeroOrReused) {
  // A busy entry can be dialled again at once: Dial still returns 0 and a handle, busy comes later
  // as a report, and each hang-up frees the device.
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("busy"))});
  std::set<HRASCONN> handles;
  for (int i = 0; i < 5; ++i) {
    const Dialled d = Dial(QStringLiteral("Line"));
    ASSERT_EQ(d.rc, 0u);
    EXPECT_NE(d.handle, 0u);
    handles.insert(d.handle);
    EXPECT_EQ(service->HangUp(d.handle), 0u);
  }
  // Nor shared with another service object.
  SimulatedLineService other;
  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Line");
  HRASCONN h = 0;
  ASSERT_EQ(other.Dial(p, {}, h), 0u);  // no progress function: a silent dial
  handles.insert(h);
  // Six distinct handles: five from this service, one from the other.
  EXPECT_EQ(handles.size(), 6u);
  // The other object's handle is unknown to this one.
  EXPECT_EQ(service->HangUp(h), DWORD{ERROR_INVALID_HANDLE});
}

// ---- projection and statistics ----

TEST_F(SimLine, ProjectionAndStatisticsOnceConnected) {
  PhonebookEntry e = LineEntry(QStringLiteral("Line"), QStringLiteral("connect"));
  e.speed = 49333;
  UseEntries({e});
  const Dialled d = Dial(QStringLiteral("Line"));
  // At 300 ms only two reports have come, so both queries say the port is not connected yet.
  clock.Advance(300);
  ASSERT_EQ(d.reports->size(), 2u);
  RASPPPIP ip;
  RAS_STATS stats;
  EXPECT_EQ(service->GetProjectionInfo(d.handle, RASP_PppIp, ip), DWORD{ERROR_PORT_NOT_CONNECTED});
  EXPECT_EQ(service->GetConnectionStatistics(d.handle, stats), DWORD{ERROR_PORT_NOT_CONNECTED});
  clock.Advance(9000);
  ASSERT_TRUE(Finished(*d.reports));

  ASSERT_EQ(service->GetProjectionInfo(d.handle, RASP_PppIp, ip), 0u);
  // The address is the default-route interface's IPv4, or loopback when it has none; at most 15
  // characters, a dotted quad's length.
  QString expected = kes::netcounters::InterfaceIPv4(kes::netcounters::DefaultRouteInterface());
  if (expected.isEmpty()) expected = QStringLiteral("127.0.0.1");
  EXPECT_EQ(ip.szIpAddress, expected);
  EXPECT_LE(ip.szIpAddress.size(), 15);
  EXPECT_EQ(ip.dwError, 0u);
  // Any projection other than RASP_PppIp is refused.
  EXPECT_EQ(service->GetProjectionInfo(d.handle, 0x80FD, ip), DWORD{ERROR_INVALID_PARAMETER});

  ASSERT_EQ(service->GetConnectionStatistics(d.handle, stats), 0u);
  EXPECT_EQ(stats.dwBps, 49333u);
  // Duration counts from the Connected report: 0 then, 20000 after 20 s.
  EXPECT_EQ(stats.dwConnectDuration, 0u);
  const RAS_STATS first = stats;
  clock.Advance(20000);
  ASSERT_EQ(service->GetConnectionStatistics(d.handle, stats), 0u);
  EXPECT_EQ(stats.dwConnectDuration, 20000u);
  // Byte counts never go down between readings.
  EXPECT_GE(stats.dwBytesXmited, first.dwBytesXmited);
  EXPECT_GE(stats.dwBytesRcved, first.dwBytesRcved);

  EXPECT_EQ(service->HangUp(d.handle), 0u);
  EXPECT_EQ(service->GetProjectionInfo(d.handle, RASP_PppIp, ip), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_EQ(service->GetConnectionStatistics(d.handle, stats), DWORD{ERROR_INVALID_HANDLE});
}

// ---- phonebook operations ----

TEST_F(SimLine, FirstStartSeedsTheDemonstrationEntries) {
  // No file yet: the first listing creates it with three demonstration entries in this order,
  // readable only by the owner.
  ASSERT_FALSE(QFile::exists(BookPath()));
  EXPECT_EQ(Names(),
            (QStringList{QStringLiteral("Demo: connects"), QStringLiteral("Demo: always busy"),
                         QStringLiteral("Demo: busy once")}));
  EXPECT_TRUE(QFile::exists(BookPath()));
  EXPECT_EQ(ModeOf(BookPath()), 0600u);

  RASENTRY props;
  ASSERT_EQ(service->GetEntryProperties(QStringLiteral("Demo: connects"), props), 0u);
  EXPECT_EQ(props.szDeviceType, QStringLiteral("modem"));
  EXPECT_FALSE(props.szDeviceName.isEmpty());
  EXPECT_FALSE(props.szLocalPhoneNumber.isEmpty());
  EXPECT_EQ(service->GetEntryProperties(QStringLiteral("nope"), props),
            DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});

  // The demonstration behaves as its name says.
  const Reports busy = Concat(kUntilConnectDevice, {{RASCS_ConnectDevice, ERROR_LINE_BUSY}});
  // busy once is busy on the first attempt and connects on the second.
  EXPECT_EQ(DialToEnd(QStringLiteral("Demo: busy once")), busy);
  EXPECT_EQ(DialToEnd(QStringLiteral("Demo: busy once")), kConnects);
  EXPECT_EQ(DialToEnd(QStringLiteral("Demo: always busy")), busy);
  EXPECT_EQ(DialToEnd(QStringLiteral("Demo: connects")), kConnects);

  // An emptied phonebook stays empty: only a missing file is a first start.
  for (const QString& name : Names()) EXPECT_EQ(service->DeleteEntry(name), 0u);
  // A new service over an existing but empty file adds no demonstration entries.
  service = std::make_unique<SimulatedLineService>();
  EXPECT_TRUE(Names().isEmpty());
}

TEST_F(SimLine, TheFileIsPrivateAndReplacedWhole) {
  // Missing folders are created on first use: the new folder 0700, the file 0600, seeded as on any
  // first start.
  kes::ras::SetPhonebookPath(hive.Dir() + QStringLiteral("/fresh/folder/phonebook.ini"));
  ASSERT_EQ(Names().size(), 3);
  EXPECT_EQ(ModeOf(hive.Dir() + QStringLiteral("/fresh/folder")), 0700u);
  EXPECT_EQ(ModeOf(BookPath()), 0600u);
  // A file someone made readable to others becomes private with the next change.
  ::chmod(QFile::encodeName(BookPath()).constData(), 0644);
  // The mode returns to 0600 because the change writes the file anew, not in place.
  EXPECT_EQ(service->RenameEntry(QStringLiteral("Demo: connects"), QStringLiteral("Renamed")), 0u);
  EXPECT_EQ(ModeOf(BookPath()), 0600u);
  // No temporary files left behind.
  EXPECT_EQ(
      QDir(hive.Dir() + QStringLiteral("/fresh/folder")).entryList(QDir::Files | QDir::Hidden),
      QStringList{QStringLiteral("phonebook.ini")});
}

TEST_F(SimLine, DialParamsWithAndWithoutASavedPassword) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  const auto set = [&](const QString& user, const QString& password, bool remove) {
    RASDIALPARAMS p;
    p.szEntryName = QStringLiteral("Line");
    p.szUserName = user;
    p.szPassword = password;
    // The domain is set to show it has no effect on what is read back.
    p.szDomain = QStringLiteral("ignored");
    return service->SetEntryDialParams(p, remove);
  };
  const auto get = [](RasService& s) {
    RASDIALPARAMS p;
    p.szEntryName = QStringLiteral("Line");
    // saved starts true, so reading it back false proves the call wrote it.
    bool saved = true;
    const DWORD rc = s.GetEntryDialParams(p, saved);
    return std::make_tuple(rc, p.szUserName, p.szPassword, saved);
  };
  using R = std::tuple<DWORD, QString, QString, bool>;
  // Nothing stored yet: empty user and password, not saved.
  EXPECT_EQ(get(*service), R(0, QString(), QString(), false));

  // Each step stores, then reads back: remove keeps the user but drops the password and clears
  // saved; spaces, '=', brackets and non-ASCII survive as written.
  const struct {
    QString user, password;
    bool remove;
    R expected;
  } steps[] = {
      {QStringLiteral("anna"), QStringLiteral(" pass word "), false,
       R(0, QStringLiteral("anna"), QStringLiteral(" pass word "), true)},
      {QStringLiteral("bert"), QStringLiteral("whatever"), true,
       R(0, QStringLiteral("bert"), QString(), false)},
      // An empty password stored is a saved empty password.
      {QStringLiteral("carl"), QString(), false, R(0, QStringLiteral("carl"), QString(), true)},
      {QStringLiteral("dora"), QStringLiteral("pässwörd=[x]"), false,
       R(0, QStringLiteral("dora"), QStringLiteral("pässwörd=[x]"), true)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.user.toStdString());
    ASSERT_EQ(set(s.user, s.password, s.remove), 0u);
    EXPECT_EQ(get(*service), s.expected);
    // Kept in the file, not only in this object.
    SimulatedLineService fresh;
    EXPECT_EQ(get(fresh), s.expected);
  }
  // Bad values change nothing.
  EXPECT_EQ(set(QStringLiteral("eve"), QStringLiteral("two\nlines"), false),
            DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(set(QString(UNLEN + 1, u'u'), QString(), false), DWORD{ERROR_INVALID_PARAMETER});
  // The rejected calls left dora's values in place.
  EXPECT_EQ(get(*service), steps[3].expected);

  RASDIALPARAMS missing;
  missing.szEntryName = QStringLiteral("nope");
  bool saved = false;
  EXPECT_EQ(service->GetEntryDialParams(missing, saved), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
  EXPECT_EQ(service->SetEntryDialParams(missing, false), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
}

// Setting the dial parameters while another program saves the same entry:
// both changes are kept, whoever waited for the phonebook's lock.
TEST_F(SimLine, DialParamsKeepAnEditMadeMeanwhile) {
  UseEntries({LineEntry(QStringLiteral("Line"), QStringLiteral("connect"))});
  // The other program holds the folder's lock while it writes.
  const int dir = ::open(QFile::encodeName(QFileInfo(BookPath()).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // Locking the folder makes the setter wait, as it would for another program's write.
  ASSERT_EQ(::flock(dir, LOCK_EX), 0);
  DWORD rc = 1;
  std::thread setter([&] {
    RASDIALPARAMS p;
    p.szEntryName = QStringLiteral("Line");
    p.szUserName = QStringLiteral("frank");
    p.szPassword = QStringLiteral("secret");
    rc = service->SetEntryDialParams(p, false);
  });
  QThread::msleep(200);  // the setter has looked at the file and waits
  auto edited = LineEntry(QStringLiteral("Line"), QStringLiteral("connect"));
  edited.phoneNumber = QStringLiteral("555 0199");
  // The edit lands while the setter waits; the setter must re-read the file under the lock, or its
  // write would bring back the old phone number.
  WriteFile(BookPath(), Phonebook::Serialize({edited}));
  ::flock(dir, LOCK_UN);
  ::close(dir);
  setter.join();
  ASSERT_EQ(rc, 0u);

  Phonebook book(BookPath(), Phonebook::WhenMissing::Empty);
  ASSERT_EQ(book.Load(), 0u);
  const PhonebookEntry* entry = book.Find(QStringLiteral("Line"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->phoneNumber, QStringLiteral("555 0199"));
  EXPECT_EQ(entry->dialUser, QStringLiteral("frank"));
  EXPECT_EQ(entry->dialPassword, QStringLiteral("secret"));
}

TEST_F(SimLine, RenameAndDelete) {
  UseEntries({LineEntry(QStringLiteral("One"), QStringLiteral("busy, connect")),
              LineEntry(QStringLiteral("Two"), QStringLiteral("connect"), QStringLiteral("M2")),
              LineEntry(QStringLiteral("Three"), QStringLiteral("connect"), QStringLiteral("M3"))});
  // The attempt count goes with the new name.
  EXPECT_EQ(DialToEnd(QStringLiteral("One")).back().second, DWORD{ERROR_LINE_BUSY});
  EXPECT_EQ(service->RenameEntry(QStringLiteral("One"), QStringLiteral("Eins")), 0u);
  EXPECT_EQ(Names(),
            (QStringList{QStringLiteral("Eins"), QStringLiteral("Two"), QStringLiteral("Three")}));
  EXPECT_EQ(DialToEnd(QStringLiteral("Eins")), kConnects);
  service->HangUp(Connections().at(0).hrasconn);

  // Applied in order, each on the state the last one left: Eins becomes two, then the
  // maximum-length name; empty names, tabs, newlines and one past RAS_MaxEntryName are refused.
  const struct {
    QString from, to;
    DWORD rc;
  } renames[] = {
      {QStringLiteral("Eins"), QStringLiteral("Two"), ERROR_ALREADY_EXISTS},
      {QStringLiteral("Eins"), QStringLiteral("two"), 0},  // names are case-sensitive
      {QStringLiteral("nope"), QStringLiteral("Other"), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY},
      {QStringLiteral("two"), QString(), ERROR_INVALID_NAME},
      {QStringLiteral("two"), QStringLiteral("tab\there"), ERROR_INVALID_NAME},
      {QStringLiteral("two"), QStringLiteral("line\nbreak"), ERROR_INVALID_NAME},
      {QStringLiteral("two"), QString(RAS_MaxEntryName + 1, u'n'), ERROR_INVALID_NAME},
      {QStringLiteral("two"), QStringLiteral("two"), 0},  // nothing to do
      {QStringLiteral("two"), QString(RAS_MaxEntryName, u'n'), 0},
  };
  for (const auto& r : renames) {
    SCOPED_TRACE(r.to.left(20).toStdString());
    EXPECT_EQ(service->RenameEntry(r.from, r.to), r.rc);
  }
  EXPECT_EQ(Names(), (QStringList{QString(RAS_MaxEntryName, u'n'), QStringLiteral("Two"),
                                  QStringLiteral("Three")}));

  EXPECT_EQ(service->DeleteEntry(QStringLiteral("Two")), 0u);
  // Deleting twice: the second finds nothing.
  EXPECT_EQ(service->DeleteEntry(QStringLiteral("Two")), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
  EXPECT_EQ(Names(), (QStringList{QString(RAS_MaxEntryName, u'n'), QStringLiteral("Three")}));
  // Both acted on the file at once.
  EXPECT_EQ(Phonebook::Parse(ReadAll(BookPath())).entries.size(), 2u);

  // A deleted entry's count is forgotten: a new entry of that name starts over.
  const QString longName(RAS_MaxEntryName, u'n');
  // The count followed Eins through both renames: one busy and one connected attempt.
  EXPECT_EQ(service->Attempts(longName), 2);
  ASSERT_EQ(service->DeleteEntry(longName), 0u);
  Phonebook book(BookPath());
  ASSERT_EQ(book.Add(LineEntry(longName, QStringLiteral("busy, connect"), QStringLiteral("M9"))), 0u);
  // The new entry's first attempt is busy again, so its count restarted.
  EXPECT_EQ(DialToEnd(longName).back().second, DWORD{ERROR_LINE_BUSY});
}

TEST_F(SimLine, EnumerationTellsHowManyAreNeeded) {
  for (const int total : {26, 100}) {
    SCOPED_TRACE(total);
    std::vector<PhonebookEntry> entries;
    for (int i = 0; i < total; ++i) entries.push_back(LineEntry(QStringLiteral("Entry %1").arg(i), {}));
    UseEntries(entries);

    // One slot short: the call fails, reports the full count and writes nothing, the last slot
    // keeping its marker.
    std::vector<RASENTRYNAME> names(total - 1, RASENTRYNAME{QStringLiteral("untouched")});
    DWORD count = 0;
    EXPECT_EQ(service->EnumEntries(names, count), DWORD{ERROR_BUFFER_TOO_SMALL});
    EXPECT_EQ(count, DWORD(total));
    EXPECT_EQ(names.back().szEntryName, QStringLiteral("untouched"));

    // Two spare slots filled with stale names; the slot right after the last entry must come back
    // cleared.
    names.resize(count + 2, RASENTRYNAME{QStringLiteral("stale")});
    ASSERT_EQ(service->EnumEntries(names, count), 0u);
    EXPECT_EQ(count, DWORD(total));
    for (int i = 0; i < total; ++i)
      EXPECT_EQ(names[i].szEntryName, QStringLiteral("Entry %1").arg(i));
    EXPECT_TRUE(names[total].szEntryName.isEmpty());  // no stale names past the end
  }

  // The same for the connections.
  UseEntries({LineEntry(QStringLiteral("A"), QStringLiteral("connect"), QStringLiteral("M1")),
              LineEntry(QStringLiteral("B"), QStringLiteral("connect"), QStringLiteral("M2"))});
  ASSERT_EQ(Dial(QStringLiteral("A")).rc, 0u);
  ASSERT_EQ(Dial(QStringLiteral("B")).rc, 0u);
  // One slot for two connections: too small, count 2.
  std::vector<RASCONN> table(1);
  DWORD count = 0;
  EXPECT_EQ(service->EnumConnections(table, count), DWORD{ERROR_BUFFER_TOO_SMALL});
  EXPECT_EQ(count, 2u);
  // Stale handle 77 in the spare slots; the one after the second connection is reset to 0.
  table.resize(3, RASCONN{77, QStringLiteral("stale"), {}, {}});
  ASSERT_EQ(service->EnumConnections(table, count), 0u);
  EXPECT_EQ(table[0].szEntryName, QStringLiteral("A"));  // in the order dialled
  EXPECT_EQ(table[1].szEntryName, QStringLiteral("B"));
  EXPECT_EQ(table[2].hrasconn, 0u);
}

TEST_F(SimLine, ChangesByAnotherUserOfTheFileAreSeen) {
  UseEntries({LineEntry(QStringLiteral("A"), QStringLiteral("connect"))});
  ASSERT_EQ(Names(), QStringList{QStringLiteral("A")});

  // The phonebook tool, through its own object.
  Phonebook tool(BookPath());
  ASSERT_EQ(tool.Load(), 0u);
  ASSERT_EQ(tool.Add(LineEntry(QStringLiteral("B"), QStringLiteral("busy"))), 0u);
  // The service picks up the tool's addition on its next call.
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(DialToEnd(QStringLiteral("B")).back().second, DWORD{ERROR_LINE_BUSY});

  // A change made here while the tool's copy is old is not lost by the tool.
  ASSERT_EQ(service->RenameEntry(QStringLiteral("A"), QStringLiteral("A2")), 0u);
  ASSERT_EQ(tool.Add(LineEntry(QStringLiteral("C"), QStringLiteral("connect"))), 0u);
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("A2"), QStringLiteral("B"), QStringLiteral("C")}));

  // A text editor rewriting the file in place.
  PhonebookEntry edited = LineEntry(QStringLiteral("D"), QStringLiteral("nodialtone"));
  WriteFile(BookPath(), Phonebook::Serialize({edited}));
  // The rewrite replaces every entry, and the service reads the new content.
  EXPECT_EQ(Names(), QStringList{QStringLiteral("D")});
}

TEST_F(SimLine, ADamagedFileIsKeptAndNamed) {
  const QByteArray good =
      Phonebook::Serialize({LineEntry(QStringLiteral("A"), QStringLiteral("connect"))});
  // Binary bytes, not text.
  QByteArray binary(
      "\x7f"
      "ELF\x02\x01\x01\x00\x00\x00",
      10);
  binary += QByteArray(200, '\x01');
  // Each case breaks the file one way: text outside the format, a bad or out-of-range value, a
  // duplicate entry or key, a broken section header, or a file past kMaxFileBytes.
  const struct {
    const char* what;
    QByteArray data;
  } damaged[] = {
      {"binary", binary},
      {"unknown key", good + "Colour=blue\n"},
      {"bad speed", good + "\n[B]\nSpeed=fast\n"},
      {"zero speed", good + "\n[B]\nSpeed=0\n"},
      {"speed too big", good + "\n[B]\nSpeed=4294967296\n"},
      {"bad behaviour", good + "\n[B]\nBehaviour=busy,ring\n"},
      {"entry twice", good + "\n[A]\n"},
      {"key twice", good + "\n[B]\nDialUser=x\nDialUser=y\n"},
      {"open name", good + "\n[B\n"},
      {"unknown escape", good + "\n[B\\x]\n"},
      {"key first", "PhoneNumber=1\n" + good},
      {"no key", good + "just words\n"},
      {"not utf-8", good + "\n[B\xff\xfe]\n"},
      {"flag", good + "\n[B]\nPasswordSaved=yes\n"},
      {"too long", good + "\n[B]\nPhoneNumber=" + QByteArray(RAS_MaxPhoneNumber + 1, '5') + "\n"},
      {"over 1 MB", good + "# " + QByteArray(Phonebook::kMaxFileBytes, 'x') + "\n"},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    WriteFile(BookPath(), d.data);
    // A new service per case, so its first contact with each damaged file happens here.
    service = std::make_unique<SimulatedLineService>();
    // Stderr is captured to count how often the path is reported.
    testing::internal::CaptureStderr();
    std::vector<RASENTRYNAME> names(10);
    // count starts at 5 to show the failed call sets it to 0.
    DWORD count = 5;
    EXPECT_EQ(service->EnumEntries(names, count), DWORD{ERROR_CORRUPT_PHONEBOOK});
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Dial(QStringLiteral("A")).rc, DWORD{ERROR_CORRUPT_PHONEBOOK});
    EXPECT_EQ(service->RenameEntry(QStringLiteral("A"), QStringLiteral("Z")),
              DWORD{ERROR_CORRUPT_PHONEBOOK});
    EXPECT_EQ(service->DeleteEntry(QStringLiteral("A")), DWORD{ERROR_CORRUPT_PHONEBOOK});
    RASDIALPARAMS p;
    p.szEntryName = QStringLiteral("A");
    EXPECT_EQ(service->SetEntryDialParams(p, false), DWORD{ERROR_CORRUPT_PHONEBOOK});
    RASENTRY props;
    EXPECT_EQ(service->GetEntryProperties(QStringLiteral("A"), props),
              DWORD{ERROR_CORRUPT_PHONEBOOK});
    Phonebook tool(BookPath());
    // The phonebook object refuses too, to add and to save, and keeps a description of the
    // problem.
    EXPECT_EQ(tool.Add(LineEntry(QStringLiteral("N"), {})), DWORD{ERROR_CORRUPT_PHONEBOOK});
    EXPECT_EQ(tool.Save(), DWORD{ERROR_CORRUPT_PHONEBOOK});
    EXPECT_FALSE(tool.Problem().isEmpty());
    const std::string err = testing::internal::GetCapturedStderr();

    // Nothing wrote over the damaged file, so it can still be repaired by hand.
    EXPECT_EQ(ReadAll(BookPath()), d.data) << "the damaged file was changed";
    QString text;
    ASSERT_EQ(service->GetErrorString(ERROR_CORRUPT_PHONEBOOK, text), 0u);
    // The error text for ERROR_CORRUPT_PHONEBOOK names the file and fits kMaxErrorTextBytes.
    EXPECT_TRUE(text.endsWith(QStringLiteral("phonebook.ini"))) << text.toStdString();
    EXPECT_LE(text.toUtf8().size(), kes::ras::kMaxErrorTextBytes);
    // Told once, with the full path, however often the file is tried.
    const std::string path = BookPath().toStdString();
    const auto first = err.find(path);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(path, first + 1), std::string::npos) << err;
  }

  // Repaired, it is used again.
  WriteFile(BookPath(), good);
  EXPECT_EQ(Names(), QStringList{QStringLiteral("A")});
}

TEST_F(SimLine, TheDamageMessageNeverQuotesTheFile) {
  // A password typed on a line of its own, or as an unknown key.
  for (const QByteArray& line :
       {QByteArray("hunter2-secret\n"), QByteArray("hunter2-secret=1\n")}) {
    WriteFile(BookPath(), "[A]\nDialPassword=x\n" + line);
    testing::internal::CaptureStderr();
    Phonebook book(BookPath());
    EXPECT_EQ(book.Load(), DWORD{ERROR_CORRUPT_PHONEBOOK});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
    EXPECT_FALSE(book.Problem().contains(QStringLiteral("hunter2")));
    // The problem names the line number, not its text.
    EXPECT_TRUE(book.Problem().contains(QStringLiteral("line 3"))) << book.Problem().toStdString();
    WriteFile(BookPath(), "");  // repaired before the next case, so it is told again
    EXPECT_EQ(book.Load(), 0u);
  }
}

TEST_F(SimLine, AFileThatCannotBeReadIsNotReplaced) {
  const struct {
    const char* what;
    bool (*make)(const QString& path);
    bool (*stillThere)(const QString& path);
  } cases[] = {
      {"a folder where the file should be",
       [](const QString& path) { return QDir().mkpath(path); },
       [](const QString& path) { return QFileInfo(path).isDir(); }},
      // Nobody ever writes into it: reading must not wait for a writer.
      {"a named pipe",
       [](const QString& path) {
         return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
       },
       [](const QString& path) {
         struct stat st {};
         return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, a file or a folder, before making this one.
    QFile::remove(BookPath());
    QDir().rmdir(BookPath());
    ASSERT_TRUE(c.make(BookPath()));
    // A fresh service meets the unreadable path here first.
    service = std::make_unique<SimulatedLineService>();

    // Should the reader hang after all, a late writer frees it, so the test
    // fails on the time taken instead of never ending.
    std::atomic<bool> finished{false};
    // After 5 s the rescuer keeps opening the path for writing, without blocking, until the test
    // is done; opening a pipe's write end releases a reader waiting on it.
    std::thread rescuer([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!finished && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (!finished) {
        const int fd = ::open(QFile::encodeName(BookPath()).constData(),
                              O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    QElapsedTimer timer;
    timer.start();
    std::vector<RASENTRYNAME> names(10);
    DWORD count = 0;
    // Neither a folder nor a pipe is a readable file: each call fails with
    // ERROR_CANNOT_OPEN_PHONEBOOK instead of seeding entries over it.
    EXPECT_EQ(service->EnumEntries(names, count), DWORD{ERROR_CANNOT_OPEN_PHONEBOOK});
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(service->DeleteEntry(QStringLiteral("Demo: connects")),
              DWORD{ERROR_CANNOT_OPEN_PHONEBOOK});
    Phonebook tool(BookPath());
    EXPECT_EQ(tool.Add(LineEntry(QStringLiteral("N"), {})), DWORD{ERROR_CANNOT_OPEN_PHONEBOOK});
    const qint64 took = timer.elapsed();
    finished = true;
    rescuer.join();
    // 2000 ms is well under the rescuer's 5 s, so a reader that blocked shows here.
    EXPECT_LT(took, 2000) << "reading the phonebook waited";
    // The path still holds the folder or pipe: nothing replaced it.
    EXPECT_TRUE(c.stillThere(BookPath()));
  }
}

// ---- the file format ----

TEST(PhonebookFormat, NamesWithBracketsAndBackslashesRoundTrip) {
  // Names that collide with the format's own characters: brackets, backslashes, comment marks, '='
  // and outer spaces, plus non-ASCII.
  const QStringList names = {
      QStringLiteral("a]b"),
      QStringLiteral("back\\slash"),
      QStringLiteral("[bracketed]"),
      QStringLiteral("ends with \\"),
      QStringLiteral("\\]\\\\]]"),
      QStringLiteral(" spaced "),
      QStringLiteral("# not a comment"),
      QStringLiteral("Grüße ☎ 🙂"),
      QStringLiteral("key=value"),
  };
  std::vector<PhonebookEntry> entries;
  for (const QString& n : names) entries.push_back(LineEntry(n, QStringLiteral("busy, drop:3")));
  entries[1].dialPassword = QStringLiteral("  =spaces= ");
  entries[1].passwordSaved = true;
  entries[2].acceptUser = QStringLiteral("[user]");
  // Parsing what Serialize wrote gives back the same entries and no problem.
  const auto parsed = Phonebook::Parse(Phonebook::Serialize(entries));
  EXPECT_TRUE(parsed.problem.isEmpty()) << parsed.problem.toStdString();
  EXPECT_EQ(parsed.entries, entries);

  // And through the file, by another object.
  kes::test::TempHive hive;
  // Added one by one through the file, then read back by a second object.
  Phonebook writer(kes::ras::PhonebookPath(), Phonebook::WhenMissing::Empty);
  for (const auto& e : entries) ASSERT_EQ(writer.Add(e), 0u) << e.name.toStdString();
  Phonebook reader(kes::ras::PhonebookPath(), Phonebook::WhenMissing::Empty);
  ASSERT_EQ(reader.Load(), 0u);
  EXPECT_EQ(reader.Entries(), entries);
  ASSERT_NE(reader.Find(QStringLiteral("a]b")), nullptr);
  // Find is case-sensitive.
  EXPECT_EQ(reader.Find(QStringLiteral("A]B")), nullptr);
}

TEST(PhonebookFormat, HandEditedFilesAreRead) {
  // A byte-order mark, CRLF endings, '#' and ';' comments, blank and whitespace-only lines and
  // spaces around section names, keys and '=' are all accepted.
  const QByteArray text =
      "\xEF\xBB\xBF# written by hand\r\n"
      "; another comment\r\n"
      "\r\n"
      "  [Hand made]   \r\n"
      "  Speed = 49333 \r\n"
      "DialPassword=  two spaces\r\n"
      "PasswordSaved= 1\r\n"
      "Behaviour = Busy ,  CONNECT\r\n"
      "\t\n"
      "[Defaults]\n";
  const auto parsed = Phonebook::Parse(text);
  ASSERT_TRUE(parsed.problem.isEmpty()) << parsed.problem.toStdString();
  ASSERT_EQ(parsed.entries.size(), 2u);
  const PhonebookEntry& e = parsed.entries[0];
  EXPECT_EQ(e.name, QStringLiteral("Hand made"));
  EXPECT_EQ(e.speed, 49333u);
  EXPECT_EQ(e.dialPassword, QStringLiteral("  two spaces"));  // values are taken as written
  EXPECT_TRUE(e.passwordSaved);
  // Behaviour words are case-insensitive, and spaces around commas are dropped.
  EXPECT_EQ(kes::ras::ParseBehaviour(e.behaviour),
            (std::vector<LineStep>{{LineOutcome::Busy, 0}, {LineOutcome::Connect, 0}}));
  // Missing keys take the defaults.
  PhonebookEntry defaults;
  defaults.name = QStringLiteral("Defaults");
  EXPECT_EQ(parsed.entries[1], defaults);
  // A password kept without the flag is not a saved password.
  const auto unsaved = Phonebook::Parse("[X]\nDialPassword=leftover\nPasswordSaved=0\n");
  ASSERT_EQ(unsaved.entries.size(), 1u);
  EXPECT_TRUE(unsaved.entries[0].dialPassword.isEmpty());
}

TEST(PhonebookFormat, Behaviours) {
  using Steps = std::vector<LineStep>;
  // Empty text means connect; words are case-insensitive with spaces around commas and colons;
  // drop takes 0 to 86400 s in plain digits; an empty item, unknown word or bad number voids the
  // whole text.
  const struct {
    const char* text;
    std::optional<Steps> steps;
  } cases[] = {
      {"", Steps{{LineOutcome::Connect, 0}}},
      {"connect", Steps{{LineOutcome::Connect, 0}}},
      {" busy,NoAnswer , nocarrier,nodialtone,authfail ", Steps{{LineOutcome::Busy, 0},
                                                                {LineOutcome::NoAnswer, 0},
                                                                {LineOutcome::NoCarrier, 0},
                                                                {LineOutcome::NoDialTone, 0},
                                                                {LineOutcome::AuthFail, 0}}},
      {"drop:5", Steps{{LineOutcome::Drop, 5}}},
      {"drop : 0, drop:86400", Steps{{LineOutcome::Drop, 0}, {LineOutcome::Drop, 86400}}},
      {"drop:86401", std::nullopt},
      {"drop:", std::nullopt},
      {"drop:-1", std::nullopt},
      {"drop:5s", std::nullopt},
      {"drop:99999999999", std::nullopt},
      {"drip:5", std::nullopt},
      {"busy,,connect", std::nullopt},
      {"busy,", std::nullopt},
      {"ring", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(kes::ras::ParseBehaviour(QString::fromLatin1(c.text)), c.steps);
  }
  // Exactly kMaxBehaviourSteps words are accepted; one more is refused.
  QStringList many(kes::ras::kMaxBehaviourSteps, QStringLiteral("busy"));
  EXPECT_TRUE(kes::ras::ParseBehaviour(many.join(u',')).has_value());
  many << QStringLiteral("busy");
  EXPECT_FALSE(kes::ras::ParseBehaviour(many.join(u',')).has_value());
}

TEST(PhonebookFormat, ValidationOfEntries) {
  // Changes one field of a valid entry and validates the result.
  const auto with = [](auto change) {
    PhonebookEntry e = LineEntry(QStringLiteral("Ok"), QStringLiteral("connect"));
    change(e);
    return Phonebook::Validate(e);
  };
  EXPECT_EQ(with([](PhonebookEntry&) {}), 0u);
  EXPECT_EQ(with([](PhonebookEntry& e) { e.name.clear(); }), DWORD{ERROR_INVALID_NAME});
  // A control character or a lone surrogate makes the name invalid.
  EXPECT_EQ(with([](PhonebookEntry& e) { e.name = QStringLiteral("a\x7f"); }),
            DWORD{ERROR_INVALID_NAME});
  EXPECT_EQ(with([](PhonebookEntry& e) { e.name = QString(QChar(0xD800)); }),
            DWORD{ERROR_INVALID_NAME});
  EXPECT_EQ(with([](PhonebookEntry& e) { e.speed = 0; }), DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(with([](PhonebookEntry& e) { e.behaviour = QStringLiteral("ring"); }),
            DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(with([](PhonebookEntry& e) { e.deviceType = QString(RAS_MaxDeviceType + 1, u't'); }),
            DWORD{ERROR_INVALID_PARAMETER});
  EXPECT_EQ(with([](PhonebookEntry& e) { e.acceptPassword = QStringLiteral("a\rb"); }),
            DWORD{ERROR_INVALID_PARAMETER});

  kes::test::TempHive hive;
  Phonebook book(kes::ras::PhonebookPath(), Phonebook::WhenMissing::Empty);
  ASSERT_EQ(book.Add(LineEntry(QStringLiteral("A"), {})), 0u);
  // Adding a name already in the file is refused.
  EXPECT_EQ(book.Add(LineEntry(QStringLiteral("A"), {})), DWORD{ERROR_ALREADY_EXISTS});
  PhonebookEntry bad = LineEntry(QStringLiteral("B"), QStringLiteral("ring"));
  EXPECT_EQ(book.Add(bad), DWORD{ERROR_INVALID_PARAMETER});
  // Update may rename, but not onto another entry.
  ASSERT_EQ(book.Add(LineEntry(QStringLiteral("C"), {})), 0u);
  PhonebookEntry c = *book.Find(QStringLiteral("C"));
  c.name = QStringLiteral("A");
  // Renaming through Update onto an existing name is refused.
  EXPECT_EQ(book.Update(QStringLiteral("C"), c), DWORD{ERROR_ALREADY_EXISTS});
  c.name = QStringLiteral("D");
  c.phoneNumber = QStringLiteral("0800 1");
  EXPECT_EQ(book.Update(QStringLiteral("C"), c), 0u);
  // Once renamed, the old name C is gone.
  EXPECT_EQ(book.Update(QStringLiteral("C"), c), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
  Phonebook again(kes::ras::PhonebookPath());
  ASSERT_EQ(again.Load(), 0u);
  ASSERT_EQ(again.Entries().size(), 2u);
  // D kept C's place, after A.
  EXPECT_EQ(again.Entries()[1].name, QStringLiteral("D"));
  EXPECT_EQ(again.Entries()[1].phoneNumber, QStringLiteral("0800 1"));
}

// ---- the service's dialogs ----

TEST_F(SimLine, DialogsCanBeReplacedByHooks) {
  UseEntries({LineEntry(QStringLiteral("A"), {})});
  {
    // Without hooks: the service's own dialogs (tst_phonebook_dialogs covers them).
    kes::test::ScriptedResponder cancels;
    // With no answer queued, both calls end cancelled after one dialog each.
    EXPECT_EQ(service->CreatePhonebookEntry(nullptr), DWORD{ERROR_CANCELLED});
    EXPECT_EQ(service->EditPhonebookEntry(nullptr, QStringLiteral("A")), DWORD{ERROR_CANCELLED});
    EXPECT_EQ(cancels.Dialogs().size(), 2);
  }
  // An unknown entry is refused as not found rather than cancelled.
  EXPECT_EQ(service->EditPhonebookEntry(nullptr, QStringLiteral("nope")),
            DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});

  QStringList calls;
  // Hooks for create, edit and the phonebook window, in that order; each records its call.
  kes::ras::SetPhonebookDialogs({
      [&](QWidget*) {
        calls << QStringLiteral("create");
        // A dialog adds through its own phonebook object; the service sees it.
        return Phonebook(kes::ras::PhonebookPath()).Add(LineEntry(QStringLiteral("New"), {}));
      },
      [&](QWidget*, const QString& name) {
        calls << QStringLiteral("edit ") + name;
        return DWORD{0};
      },
      [&] {
        calls << QStringLiteral("window");
        return true;
      },
  });
  EXPECT_EQ(RasCreatePhonebookEntryA(nullptr), 0u) << "the default service uses the same hooks";
  EXPECT_EQ(service->EditPhonebookEntry(nullptr, QStringLiteral("A")), 0u);
  EXPECT_TRUE(service->OpenPhonebookWindow());
  EXPECT_EQ(calls, (QStringList{QStringLiteral("create"), QStringLiteral("edit A"),
                                QStringLiteral("window")}));
  // The entry the create hook added is listed after A.
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("A"), QStringLiteral("New")}));
}

}  // namespace
