/*
 * Tests the dial-up service layer and the network interface counter parsers. Error texts are
 * checked for byte length, uniqueness and language, with the language taken from LC_ALL,
 * LC_MESSAGES and LANG. The process-wide service choice is tested in a child run of this same
 * binary. The C-style entry points and a direct service reference are shown to share one
 * connection table and one phonebook. Route and device tables are parsed from crafted text, then
 * the real loopback counters are read before and after a sent datagram. TempHive gives each test a
 * freshly seeded phonebook, and ManualClock drives simulated dialing.
 */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibrary>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTest>
#include <memory>

#include "platform/Clock.h"
#include "ras/NetCounters.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "ras/sim/SimulatedLine.h"
#include "support/TestSupport.h"

namespace {

// ---- error texts ----

TEST(RasErrorText, EveryCodeWeProduceHasAClearTextThatFitsTheBuffer) {
  // Each listed code must give a non-empty text that is not the unknown-code fallback. Its size is
  // counted in UTF-8 bytes, because that is what kMaxErrorTextBytes limits.
  const DWORD codes[] = {6,   87,  123, 183, 601, 602, 603, 620, 621, 622, 623, 624,
                         625, 628, 629, 630, 631, 632, 633, 641, 650, 652, 660, 668,
                         674, 675, 676, 677, 678, 679, 680, 691, 711, 718, 719, 721};
  QSet<QString> seen;
  for (const DWORD code : codes) {
    SCOPED_TRACE(code);
    QString text;
    ASSERT_EQ(RasGetErrorStringA(code, text), 0u);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.startsWith(QStringLiteral("Unknown")));
    EXPECT_LE(text.toUtf8().size(), kes::ras::kMaxErrorTextBytes) << text.toStdString();
    // ErrorText is checked directly as well as through RasGetErrorStringA, so both paths must stay
    // within the byte limit.
    EXPECT_EQ(kes::ras::ErrorText(code).toUtf8().size() <= kes::ras::kMaxErrorTextBytes, true);
    seen.insert(text);
  }
  // No two codes share a text, least of all the line failures a user must tell apart.
  EXPECT_EQ(seen.size(), static_cast<qsizetype>(std::size(codes)));

  // An unlisted code still returns 0 and gets a generated text with the number in it. 0xFFFFFFFF
  // printing as 4294967295 shows the code is formatted unsigned.
  QString text;
  EXPECT_EQ(RasGetErrorStringA(12345, text), 0u);
  EXPECT_EQ(text, QStringLiteral("Unknown error 12345."));
  EXPECT_EQ(kes::ras::ErrorText(0xFFFFFFFFu), QStringLiteral("Unknown error 4294967295."));
}

// The service's texts follow the system's language, as the system's own
// service does, whatever language the program itself speaks.
TEST(RasErrorText, FollowTheSystemLanguage) {
  // A null field means the variable is unset. The rows show that LC_ALL wins over LC_MESSAGES,
  // which wins over LANG. A C or English value higher up gives English even when LANG is German,
  // and nothing set gives English.
  struct Case {
    const char *all, *messages, *lang;
    bool german;
  };
  const Case cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", true},
      {nullptr, "de_AT.UTF-8", "en_GB.UTF-8", true},  // LC_MESSAGES before LANG
      {"de_CH.UTF-8", "en_US.UTF-8", "en_US.UTF-8", true},  // LC_ALL before both
      {"C.UTF-8", nullptr, "de_DE.UTF-8", false},
      {nullptr, "en_US.UTF-8", "de_DE.UTF-8", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // The language object is built inside the loop, so each lookup sees only its own case's
    // settings.
    kes::test::SystemLanguage language(c.all, c.messages, c.lang);
    QString text;
    ASSERT_EQ(RasGetErrorStringA(ERROR_LINE_BUSY, text), 0u);
    EXPECT_EQ(text, c.german ? QStringLiteral("Die Leitung ist besetzt.")
                             : QStringLiteral("The line is busy."))
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }

  const DWORD codes[] = {6,   87,  123, 183, 601, 602, 603, 620, 621, 622, 623, 624, 625,
                         628, 629, 630, 631, 632, 633, 641, 650, 652, 660, 668, 674, 675,
                         676, 677, 678, 679, 680, 691, 711, 718, 719, 721, 1223};
  // The English texts are collected through ErrorText before German() switches the language, so
  // each German text can be compared with its English counterpart at the same index.
  QStringList english;
  for (const DWORD code : codes) english << kes::ras::ErrorText(code);
  const auto german = kes::test::SystemLanguage::German();
  QSet<QString> seen;
  for (qsizetype i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(codes[i]);
    QString text;
    ASSERT_EQ(RasGetErrorStringA(codes[i], text), 0u);
    EXPECT_NE(text, english[i]);
    EXPECT_LE(text.toUtf8().size(), kes::ras::kMaxErrorTextBytes) << text.toStdString();
    // German texts must not contain U+00DF; they spell it as ss, as the failure message notes.
    EXPECT_FALSE(text.contains(QChar(0x00DF))) << "writes ss";
    seen.insert(text);
  }
  // German texts must also be unique, one per code, including the extra code 1223.
  EXPECT_EQ(seen.size(), english.size());
  EXPECT_EQ(kes::ras::ErrorText(12345), QStringLiteral("Unbekannter Fehler 12345."));
}

// A 150-character directory name makes the path alone long. The text must still fit the byte
// limit, end with the file name and contain the word damaged, so any shortening has to keep the
// path's end.
TEST(RasErrorText, TheDamagedPhonebookTextSaysWhereItIsEvenForALongPath) {
  kes::test::TempHive hive;
  kes::ras::SimulatedLineService service;
  const QString longPath =
      hive.Dir() + u'/' + QString(150, u'd') + QStringLiteral("/phonebook.ini");
  for (const QString& path : {hive.Dir() + QStringLiteral("/phonebook.ini"), longPath}) {
    kes::ras::SetPhonebookPath(path);
    QString text;
    ASSERT_EQ(service.GetErrorString(ERROR_CORRUPT_PHONEBOOK, text), 0u);
    EXPECT_LE(text.toUtf8().size(), kes::ras::kMaxErrorTextBytes) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("/phonebook.ini"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("damaged")));
  }
  // Empties the path set in the loop so it does not carry over into later tests in this process.
  kes::ras::SetPhonebookPath({});
}

// ---- one service for the whole process ----

// The service is chosen once per process, so the choice is made in a child
// run of this test.
TEST(RasService, ChosenOnceFromTheEnvironment) {
  // This branch runs only in the child started below. It checks that the chosen service is the
  // simulated one and that a second call returns the same object, then returns without starting
  // more children.
  if (qEnvironmentVariableIsSet("KES_RAS_CHILD")) {
    kes::test::TempHive hive;
    RasService& service = kes::ras::Service();
    EXPECT_NE(dynamic_cast<kes::ras::SimulatedLineService*>(&service), nullptr);
    EXPECT_EQ(&kes::ras::Service(), &service);
    return;
  }
  const struct {
    const char* value;
    bool warned;
  } cases[] = {{"", false}, {"sim", false}, {"networkmanager", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KES_RAS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("KESTRELON_RAS"), QString::fromLatin1(c.value));
    // The offscreen platform lets the child run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // The filter limits the child to this one test, so the [  PASSED  ] 1 test line confirms
    // exactly this test ran and passed.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RasService.ChosenOnceFromTheEnvironment")});
    // The child gets at most 60000 ms; a hang fails the case instead of blocking the suite.
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test")));
    EXPECT_EQ(err.contains(QStringLiteral("KESTRELON_RAS=networkmanager")), c.warned)
        << err.toStdString();
    EXPECT_EQ(err.contains(QStringLiteral("simulated line service")), c.warned);
  }
}

class RasEntryPoints : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ManualClock clock;
  // Clearing the installed service after each test keeps a service installed by one test, which
  // may be a local object about to be destroyed, from being used by the next.
  void TearDown() override { kes::ras::SetService(nullptr); }
};

TEST_F(RasEntryPoints, EveryUserOfTheServiceSeesTheSameConnection) {
  // The default service, chosen once.
  RasService& first = kes::ras::Service();
  EXPECT_EQ(&first, &kes::ras::Service());

  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Demo: connects");  // seeded in the fresh hive
  HRASCONN handle = 0;
  // The states vector is held by shared pointer, so it lives as long as any copy of the callback.
  auto states = std::make_shared<std::vector<DWORD>>();
  ASSERT_EQ(RasDialA(
                p, [states](unsigned, RASCONNSTATE s, DWORD) { states->push_back(s); }, handle),
            0u);
  // Dialing advances only on the manual clock. 9300 ms is enough for the seeded entry to report
  // RASCS_Connected as its last state.
  clock.Advance(9300);
  ASSERT_TRUE(!states->empty() && states->back() == RASCS_Connected);

  // The C entry points and a second reference to the service: one table.
  std::vector<RASCONN> viaEntryPoint(100);
  // Each table has room for 100 entries, and both counts must come back as 1, showing one shared
  // connection table.
  std::vector<RASCONN> viaService(100);
  DWORD a = 0;
  DWORD b = 0;
  ASSERT_EQ(RasEnumConnectionsA(viaEntryPoint, a), 0u);
  ASSERT_EQ(kes::ras::Service().EnumConnections(viaService, b), 0u);
  ASSERT_EQ(a, 1u);
  ASSERT_EQ(b, 1u);
  EXPECT_EQ(viaEntryPoint[0].hrasconn, handle);
  EXPECT_EQ(viaService[0].hrasconn, handle);
  EXPECT_EQ(viaService[0].szEntryName, QStringLiteral("Demo: connects"));
  RASPPPIP ip;
  EXPECT_EQ(RasGetProjectionInfoA(handle, RASP_PppIp, ip), 0u);
  RAS_STATS stats;
  EXPECT_EQ(RasGetConnectionStatistics(handle, stats), 0u);
  // The simulated line reports 56000 bps for this connection.
  EXPECT_EQ(stats.dwBps, 56000u);

  // Hung up by one, gone for the other.
  EXPECT_EQ(kes::ras::Service().HangUp(handle), 0u);
  ASSERT_EQ(RasEnumConnectionsA(viaEntryPoint, a), 0u);
  EXPECT_EQ(a, 0u);
  // After the hang-up through the service, the entry point no longer knows the handle, so a second
  // hang-up gives ERROR_INVALID_HANDLE.
  EXPECT_EQ(RasHangUpA(handle), DWORD{ERROR_INVALID_HANDLE});
}

TEST_F(RasEntryPoints, AnInstalledServiceTakesEveryCall) {
  // A local service is installed in place of the default. The entry-point calls below must reach
  // it, which is checked by reading connections straight from mine.
  kes::ras::SimulatedLineService mine;
  kes::ras::SetService(&mine);
  EXPECT_EQ(&kes::ras::Service(), &mine);
  ASSERT_EQ(RasRenameEntryA(QStringLiteral("Demo: connects"), QStringLiteral("Mine")), 0u);
  std::vector<RASENTRYNAME> names(25);
  DWORD count = 0;
  ASSERT_EQ(RasEnumEntriesA(names, count), 0u);
  EXPECT_EQ(names[0].szEntryName, QStringLiteral("Mine"));

  RASDIALPARAMS p;
  p.szEntryName = QStringLiteral("Mine");
  p.szUserName = QStringLiteral("me");
  p.szPassword = QStringLiteral("pw");
  // With false the password is stored, as the following RasGetEntryDialParamsA reports saved and
  // returns pw.
  ASSERT_EQ(RasSetEntryDialParamsA(p, false), 0u);
  RASDIALPARAMS back;
  back.szEntryName = QStringLiteral("Mine");
  bool saved = false;
  ASSERT_EQ(RasGetEntryDialParamsA(back, saved), 0u);
  EXPECT_TRUE(saved);
  EXPECT_EQ(back.szPassword, QStringLiteral("pw"));

  HRASCONN h = 0;
  ASSERT_EQ(RasDialA(p, {}, h), 0u);
  std::vector<RASCONN> table(5);
  ASSERT_EQ(mine.EnumConnections(table, count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(RasHangUpA(h), 0u);
  EXPECT_EQ(RasDeleteEntryA(QStringLiteral("Mine")), 0u);
  // Deleting the same name a second time fails with ERROR_CANNOT_FIND_PHONEBOOK_ENTRY instead of
  // succeeding silently.
  EXPECT_EQ(RasDeleteEntryA(QStringLiteral("Mine")), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});

  // Back to the default, which reads the same file.
  kes::ras::SetService(nullptr);
  // The default service reads the same phonebook file, so the rename and delete done through mine
  // show in its count of 2.
  ASSERT_EQ(RasEnumEntriesA(names, count), 0u);
  EXPECT_EQ(count, 2u);
}

// The properties call is bound by name at run time, under either name.
TEST_F(RasEntryPoints, EntryPropertiesAreExportedUnderBothNames) {
  Dl_info info{};
  // dladdr finds the shared object that defines the entry points. Loading that object with
  // QLibrary lets the test resolve symbols by name, the way a run-time caller would.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&RasHangUpA), &info), 0);
  QLibrary library(QString::fromLocal8Bit(info.dli_fname));
  ASSERT_TRUE(library.load()) << library.errorString().toStdString();
  using Func = DWORD (*)(const char*, RASENTRY*);
  for (const char* name : {"RasGetEntryPropertiesA", "RasGetEntryProperties"}) {
    SCOPED_TRACE(name);
    const auto f = reinterpret_cast<Func>(library.resolve(name));
    ASSERT_NE(f, nullptr);
    RASENTRY entry;
    // Both exported names must return the same seeded entry properties.
    ASSERT_EQ(f("Demo: connects", &entry), 0u);
    EXPECT_EQ(entry.szDeviceName, QStringLiteral("Simulated modem (V.90)"));
    EXPECT_EQ(entry.szDeviceType, QStringLiteral("modem"));
    EXPECT_EQ(entry.szLocalPhoneNumber, QStringLiteral("0800 555 0100"));
    EXPECT_EQ(f("Demo: busy once", &entry), 0u);
    EXPECT_EQ(entry.szDeviceType, QStringLiteral("isdn"));
    EXPECT_EQ(f("nope", &entry), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
    // A null name or a null output pointer each give ERROR_INVALID_PARAMETER instead of a crash.
    EXPECT_EQ(f(nullptr, &entry), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(f("Demo: connects", nullptr), DWORD{ERROR_INVALID_PARAMETER});
  }
  // Names are UTF-8.
  ASSERT_EQ(RasRenameEntryA(QStringLiteral("Demo: connects"), QStringLiteral("Grüße")), 0u);
  RASENTRY entry;
  // The escaped bytes are the UTF-8 form of the name used in the rename above. The literal is
  // split because a following e would otherwise be read as part of the last hex escape.
  EXPECT_EQ(RasGetEntryPropertiesA("Gr\xc3\xbc\xc3\x9f"
                                   "e",
                                   &entry),
            0u);
}

// ---- the real interface counters ----

TEST(NetCounters, TheDefaultRouteWithTheLowestMetric) {
  // Each case is a route table in the header's column layout. The expected result is the interface
  // of the default route (destination 00000000) with the lowest metric, or empty if there is none.
  // The garbage case mixes malformed rows, control bytes and a path-like interface name, and all
  // of them must yield nothing.
  const QByteArray header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const struct {
    const char* what;
    QByteArray table;
    const char* expected;
  } cases[] = {
      {"one",
       header + "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "eth0"},
      {"lower metric wins",
       header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                "eth1\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"route down", header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", ""},
      {"no default", header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
      {"header only", header, ""},
      {"empty", "", ""},
      {"garbage",
       header + "eth0 zz 00 0003 0 0 x 00000000\n\x01\x02\n../etc\t00000000\t0\t1\t0\t0\t0\t0\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kes::netcounters::ParseDefaultRoute(c.table), QString::fromLatin1(c.expected));
  }
}

TEST(NetCounters, ProcNetDevColumns) {
  // In this layout the name and a colon are followed by 8 receive and 8 transmit columns. rxBytes
  // is the first column and txBytes the ninth, so lo gives 3267 and 3268. eth0's receive value is
  // the largest unsigned 64-bit number, and the short row is too few columns to parse.
  const QByteArray dev =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo:    3267      29    0    0    0     0          0         0     3268      29    0    "
      "0 "
      "   0     0       0          0\n"
      "  eth0:18446744073709551615 5 0 0 0 0 0 0 42 1 0 0 0 0 0 0\n"
      " short: 1 2 3\n";
  const auto lo = kes::netcounters::ParseProcNetDev(dev, QStringLiteral("lo"));
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->rxBytes, 3267u);
  EXPECT_EQ(lo->txBytes, 3268u);
  const auto eth = kes::netcounters::ParseProcNetDev(dev, QStringLiteral("eth0"));
  ASSERT_TRUE(eth);
  EXPECT_EQ(eth->rxBytes, 18446744073709551615ull);
  EXPECT_EQ(eth->txBytes, 42u);
  EXPECT_FALSE(kes::netcounters::ParseProcNetDev(dev, QStringLiteral("short")));
  EXPECT_FALSE(kes::netcounters::ParseProcNetDev(dev, QStringLiteral("wlan0")));
}

TEST(NetCounters, LoopbackCountsADatagram) {
  // Reads the host's real loopback counters, so the test needs a system that exposes them.
  const auto before = kes::netcounters::ReadInterfaceCounters(QStringLiteral("lo"));
  ASSERT_TRUE(before) << "no counters for lo";

  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port lets the system pick a free one. getsockname writes the chosen port back into
  // addr, so sendto reaches the receiver.
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const QByteArray payload(1200, 'k');
  ASSERT_EQ(::sendto(sender, payload.constData(), payload.size(), 0,
                     reinterpret_cast<sockaddr*>(&addr), sizeof addr),
            payload.size());
  char buffer[2000];
  ASSERT_EQ(::recv(receiver, buffer, sizeof buffer, 0), payload.size());
  ::close(sender);
  ::close(receiver);

  const auto after = kes::netcounters::ReadInterfaceCounters(QStringLiteral("lo"));
  ASSERT_TRUE(after);
  // At least the 1200 payload bytes must cross loopback both ways. Headers and other traffic can
  // add more, so the checks use at-least comparisons.
  EXPECT_GE(after->txBytes - before->txBytes, 1200u);
  EXPECT_GE(after->rxBytes - before->rxBytes, 1200u);
  EXPECT_EQ(kes::netcounters::InterfaceIPv4(QStringLiteral("lo")), QStringLiteral("127.0.0.1"));
}

TEST(NetCounters, NamesThatCannotBeInterfacesReadNothing) {
  // The empty name, dot-dot and slash names that could escape a directory, a 16-character name
  // (longer than the 15 a Linux interface name allows), a name with spaces and an absent interface
  // must all give no counters and no address.
  for (const QString& name : {QString(), QStringLiteral(".."), QStringLiteral("../../etc"),
                              QStringLiteral("a/b"), QStringLiteral("sixteen-chars-xx"),
                              QStringLiteral("no such if"), QStringLiteral("nosuchif0")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(kes::netcounters::ReadInterfaceCounters(name));
    EXPECT_TRUE(kes::netcounters::InterfaceIPv4(name).isEmpty());
  }
}

}  // namespace
