#include <gtest/gtest.h>

#include <limits>

#include <QAbstractItemModel>
#include <QAction>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "dialing/Dial.h"
#include "platform/Exceptions.h"
#include "shell/Kestrelon.h"
#include "shell/Main.h"
#include "net/Module.h"
#include "options/Multi.h"
#include "options/Optionen.h"
#include "dialing/Passwort.h"
#include "ras/sim/Phonebook.h"
#include "platform/Registry.h"
#include "ras/sim/SimulatedLine.h"
#include "support/ScriptedServer.h"
#include "support/LineSupport.h"
#include "ras/sim/LineTable.h"
#include "support/DialSupport.h"
#include "support/TestSupport.h"
#include "dialing/connect.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"

using kes::ras::Phonebook;
using kes::ras::PhonebookEntry;
using kes::test::LineEntry;

namespace {

using kes::test::kNever;

// The dial engine in the program as it runs after start-up, with the tray
// window that follows it (Exit, the on-line timer and its ticks, clicks),
// on a private hive and phonebook, on the simulated line service, on manual
// program time.
class DialEngine : public ::testing::Test, protected kes::test::ProgressRecord {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  kes::test::ManualClock clock;
  std::unique_ptr<kes::ras::SimulatedLineService> service;

  void Start(const std::vector<PhonebookEntry>& entries,
             const std::function<void(TRegistry&)>& settings = {}) {
    kes::test::PrepareLines(entries, settings, service);
    if (HasFatalFailure()) return;
    ProgramStartup();
    Follow(ConnectForm);
  }

  void TearDown() override {
    if (ConnectForm) ConnectForm->Timer->SetEnabled(false);
    if (MainForm) MainForm->OnlineTimer->SetEnabled(false);
    for (HRASCONN h = 1; h < 200; ++h) RasHangUpA(h);
    delete TCPModule;
    delete ConnectForm;
    delete OptionenForm;
    delete MainForm;
    kes::ras::SetService(nullptr);
    service.reset();
  }

  std::uint32_t Until(const std::function<bool()>& done) { return kes::test::Until(clock, done); }

  static bool Online() { return MainForm->OnlineTimer->Enabled(); }
};

TEST_F(DialEngine, PlainDialConnectsClosesTheWindowAndFollowsTheLine) {
  for (int language : {1000, 0}) {
    SCOPED_TRACE(language);
    Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
          [language](TRegistry& r) { r.WriteInteger(QStringLiteral("Language"), language); });
    const std::uint32_t dialled = GetTickCount();
    DialStored(QStringLiteral("Home"));
    EXPECT_EQ(captions.value(0), Format(LoadText(TextId::ConnectToCaption, language), {QStringLiteral("Home")}));
    EXPECT_FALSE(MainForm->pmenu->actions().last()->isEnabled());  // no Exit while dialling
    // Connected after 9.3 s; the report then waits 2 s, inside which the
    // first on-line tick closes the window.
    ASSERT_EQ(Until([] { return Online() && !ConnectForm->isVisible(); }), 9300u + 2000u);
    const QStringList expected{LoadText(54, language),
                               LoadText(55, language),
                               Format(LoadText(56, language), {QStringLiteral("Modem A")}),
                               Format(LoadText(57, language), {QStringLiteral("modem")}),
                               LoadText(58, language),
                               LoadText(59, language),
                               LoadText(60, language),
                               LoadText(68, language),
                               LoadText(80, language),
                               LoadText(89, language)};
    EXPECT_EQ(history, expected);
    EXPECT_TRUE(MainForm->pmenu->actions().last()->isEnabled());
    EXPECT_EQ(kes::dial::Engine().CurrentEntry, QStringLiteral("Home"));
    EXPECT_EQ(kes::dial::Engine().MainEntry, QStringLiteral("Home"));
    EXPECT_EQ(CountConnections(), 1);
    // The first on-line tick ends the "just connected" state once.
    EXPECT_FALSE(MainForm->justConnected);
    EXPECT_EQ(MainForm->connectedSince - dialled, 9300u + 1000u);
    EXPECT_TRUE(responder.Boxes().isEmpty());
    TearDown();
    history.clear();
    captions.clear();
  }
}

// Answering No keeps the connection as it was: its first on-line tick is
// not done again (programs, start time, keep-alive arming) and Exit works.
TEST_F(DialEngine, ARefusedSecondDialLeavesTheConnectionAsItWas) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A")),
         LineEntry(QStringLiteral("Work"), QStringLiteral("connect"), QStringLiteral("Modem B"))});
  DialStored(QStringLiteral("Home"));
  ASSERT_EQ(Until([] { return Online() && !MainForm->justConnected; }), 11300u);
  const std::uint32_t since = MainForm->connectedSince;
  responder.QueueAnswer(IDNO);
  DialStored(QStringLiteral("Work"));
  WaitProcessing(3000);  // three on-line ticks
  EXPECT_FALSE(MainForm->justConnected);
  EXPECT_EQ(MainForm->connectedSince, since);
  EXPECT_TRUE(Online());
  EXPECT_TRUE(MainForm->pmenu->actions().last()->isEnabled());
}

// A line that dropped leaves the on-line timer running; dialling again must
// not be taken for the connection before it stands: the progress window
// stays, and the timer comes back with the new connection.
TEST_F(DialEngine, DiallingAfterADroppedLineWaitsForTheNewConnection) {
  Start({LineEntry(QStringLiteral("Flaky"), QStringLiteral("drop:5, connect"), QStringLiteral("Modem A"))});
  DialStored(QStringLiteral("Flaky"));
  ASSERT_EQ(Until([] { return Online() && !ConnectForm->isVisible(); }), 11300u);
  // 5 s after it stood, 3 s after the window closed.
  ASSERT_EQ(Until([] { return CountConnections() == 0; }), 3000u);
  ASSERT_TRUE(Online());  // nobody has noticed the drop yet
  // Whether the progress window still showed when the new line stood, and
  // when that was.
  bool shownAtConnected = false;
  std::uint32_t connectedAt = 0;
  const QString connectedLine = LoadText(TextId::StateConnected, LanguageOffset());
  QObject watch;
  QObject::connect(ConnectForm->ListBox()->model(), &QAbstractItemModel::rowsInserted, &watch,
                   [&](const QModelIndex&, int, int last) {
                     if (ConnectForm->ListBox()->item(last)->text() != connectedLine) return;
                     shownAtConnected = ConnectForm->isVisible();
                     connectedAt = GetTickCount();
                   });
  DialStored(QStringLiteral("Flaky"));
  ASSERT_NE(Until([&] { return connectedAt != 0 && Online() && !MainForm->justConnected; }),
            kNever);
  EXPECT_TRUE(shownAtConnected);
  // The timer stopped for the dial and started again with the line.
  EXPECT_EQ(MainForm->connectedSince - connectedAt, 1000u);
}

// A redial whose prompt is cancelled is over: the next dial from the tray
// starts its own count and gets its redial again.
TEST_F(DialEngine, ACancelledRedialLeavesTheNextDialItsRetries) {
  Start({LineEntry(QStringLiteral("Ask"), QStringLiteral("busy"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.WriteInteger(QStringLiteral("retBusy"), 1);
          r.OpenKey(kKesKey + QStringLiteral("\\Connections\\Ask"), true);
          r.WriteBool(QStringLiteral("AskForPassword"), true);
        });
  const auto ok = [](QDialog*) -> std::optional<int> { return 1; };
  const auto cancel = [](QDialog*) -> std::optional<int> { return 2; };
  responder.QueueDialog(ok);      // the first dial
  responder.QueueDialog(cancel);  // its redial
  DialStored(QStringLiteral("Ask"));
  // Done when the redial's prompt has been cancelled.
  ASSERT_NE(Until([&] { return responder.Dialogs().size() == 2; }), kNever);
  EXPECT_EQ(Count(QStringLiteral("Begin redial [1/1]")), 1) << history.join(QLatin1Char('|')).toStdString();

  responder.QueueDialog(ok);
  responder.QueueDialog(cancel);
  for (QAction* item : MainForm->pmenu->actions())
    if (item->data().toString() == QStringLiteral("Ask")) item->trigger();
  // Its own redial asks again (and is cancelled again).
  EXPECT_NE(Until([&] { return responder.Dialogs().size() == 4; }), kNever);
  EXPECT_EQ(Count(QStringLiteral("Begin redial [1/1]")), 2) << history.join(QLatin1Char('|')).toStdString();
}

// One minute of keep-alive: the first probe on tick 61, then every 61.
TEST_F(DialEngine, KeepAliveThresholdCountsTicks) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.OpenKey(kKesKey + QStringLiteral("\\Connections\\Home\\KeepAlive"), true);
          r.WriteInteger(QStringLiteral("Active"), 1);
          r.WriteString(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
          r.WriteInteger(QStringLiteral("BeginAfter"), 1);
        });
  kes::dial::Engine().CurrentEntry = kes::dial::Engine().MainEntry = QStringLiteral("Home");
  KeepAliveTicks = 0;
  MainForm->justConnected = true;
  QList<int> resets;
  for (int tick = 1; tick <= 200; ++tick) {
    MainForm->OnlineTimerTimer();
    if (KeepAliveTicks == 0) resets << tick;
  }
  EXPECT_EQ(MainForm->Tag, 60);
  EXPECT_EQ(resets, (QList<int>{61, 122, 183}));

  // Keep-alive off: the threshold is 0 and nothing is ever reset.
  MainForm->connections[0]->KeepAliveMode = 0;
  MainForm->justConnected = true;
  KeepAliveTicks = 0;
  for (int tick = 1; tick <= 200; ++tick) MainForm->OnlineTimerTimer();
  EXPECT_EQ(MainForm->Tag, 0);
  EXPECT_EQ(KeepAliveTicks, 200);
}

// Intervals the settings never offer, left in the store by hand: 0 minutes
// is no keep-alive, a negative one counts as one minute (not a probe at
// every tick), a huge one does not overflow and never comes due.
TEST_F(DialEngine, KeepAliveIntervalsOutsideTheSettingsStayBounded) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.OpenKey(kKesKey + QStringLiteral("\\Connections\\Home\\KeepAlive"), true);
          r.WriteInteger(QStringLiteral("Active"), 1);
          r.WriteString(QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
          r.WriteInteger(QStringLiteral("BeginAfter"), -1);  // DWORD 0xFFFFFFFF
        });
  kes::dial::Engine().CurrentEntry = kes::dial::Engine().MainEntry = QStringLiteral("Home");
  ASSERT_EQ(MainForm->connections[0]->BeginAfter, -1);
  struct Case {
    int minutes;
    int threshold;
    QList<int> resets;
  };
  const Case cases[] = {
      {-1, 60, {61, 122, 183}},
      {0, 0, {}},
      {std::numeric_limits<int>::min(), 60, {61, 122, 183}},
      {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), {}},
      {99, 5940, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    MainForm->connections[0]->BeginAfter = c.minutes;
    MainForm->justConnected = true;
    KeepAliveTicks = 0;
    QList<int> resets;
    for (int tick = 1; tick <= 200; ++tick) {
      MainForm->OnlineTimerTimer();
      if (KeepAliveTicks == 0) resets << tick;
    }
    EXPECT_EQ(MainForm->Tag, c.threshold);
    EXPECT_EQ(resets, c.resets);
  }
}

}  // namespace

namespace {

// A click for an entry that has no profile says so and dials nothing; a line
// that dropped is noticed by the next click, which then acts as off line.
TEST_F(DialEngine, ClicksWithAMissingProfileAndAfterADroppedLine) {
  Start({LineEntry(QStringLiteral("Flaky"), QStringLiteral("drop:5"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.WriteInteger(QStringLiteral("SingleClick"), 1);
          r.WriteString(QStringLiteral("ConnectSc"), QStringLiteral("Gone"));
        });
  MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint());
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_TRUE(responder.Boxes()[0].text.contains(QStringLiteral("'Gone'")));
  EXPECT_EQ(responder.Boxes()[0].Icon(), unsigned{MB_ICONERROR});
  EXPECT_TRUE(kes::dial::Engine().CurrentEntry.isEmpty());

  MainForm->options->SetConnectSc(QStringLiteral("Flaky"));
  MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint());
  ASSERT_EQ(Until([] { return Online() && !ConnectForm->isVisible(); }), 11300u);
  EXPECT_EQ(MainForm->dialName, QStringLiteral("Flaky"));
  // On line, a click asks for the statistics, whose library is not there.
  try {
    MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint());
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Error opening Vimbrel.dll"));
  }
  EXPECT_TRUE(Online());  // the timer and menu stay as they were
  // The line drops 5 s after it stood; the next click then dials again.
  ASSERT_EQ(Until([] { return CountConnections() == 0; }), 3000u);
  MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint());
  EXPECT_TRUE(ConnectForm->isVisible());
  ASSERT_NE(Until([] { return CountConnections() == 1 && !ConnectForm->isVisible(); }), kNever);
}

// A run that was given up leaves its window's last step (close, hang up)
// pending for a second. A dial the user starts in that second is a new one:
// the old run's step must not hang it up. Given up two ways: the redials
// used up without MultiDial, and the MultiDial offer cancelled.
TEST_F(DialEngine, ADialStartedJustAfterARunWasGivenUpGoesThrough) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi);
    Start({LineEntry(QStringLiteral("Busy"), QStringLiteral("busy"), QStringLiteral("Modem A")),
           LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem B"))},
          [multi](TRegistry& r) {
            r.WriteInteger(QStringLiteral("retBusy"), 1);
            r.WriteBool(QStringLiteral("MultiDial"), multi);
            r.WriteInteger(QStringLiteral("SingleClick"), 1);
            r.WriteString(QStringLiteral("ConnectSc"), QStringLiteral("Home"));
          });
    DialStored(QStringLiteral("Busy"));
    ASSERT_NE(Until([] {
                return ConnectForm->Timer->Enabled() && ConnectForm->NextAction == TConnectForm::Finish;
              }),
              kNever);
    EXPECT_EQ(responder.Dialogs().contains(QStringLiteral("TMultiForm")), multi);
    MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint());
    EXPECT_EQ(kes::dial::Engine().CurrentEntry, QStringLiteral("Home"));
    ASSERT_NE(Until([] { return Online() && !ConnectForm->isVisible(); }), kNever);
    EXPECT_EQ(CountConnections(), 1);
    // The given-up run is over: nothing of it comes back later.
    ASSERT_EQ(Until([] { return CountConnections() != 1 || ConnectForm->isVisible(); }), kNever);
    TearDown();
  }
}

}  // namespace

namespace {

void KeepAliveOf(TRegistry& r, const QString& entry, const QString& method, const QString& server) {
  r.OpenKey(kKesKey + QStringLiteral("\\Connections\\") + entry + QStringLiteral("\\KeepAlive"), true);
  r.WriteInteger(QStringLiteral("Active"), 1);
  r.WriteString(QStringLiteral("Method"), method);
  r.WriteString(QStringLiteral("Server"), server);
  r.WriteInteger(QStringLiteral("BeginAfter"), 1);
}

const QByteArray kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nok";

// The HTTP probe of a one-minute keep-alive reaches the server on tick 61
// as HEAD and GET; with ProgRun the server is the first entry's.
TEST_F(DialEngine, KeepAliveProbesTheRightServerOnTick61) {
  kes::test::ScriptedServer home({{kOk}});
  kes::test::ScriptedServer work({{kOk}});
  ASSERT_TRUE(home.Listening() && work.Listening());
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A")),
         LineEntry(QStringLiteral("Work"), QStringLiteral("connect"), QStringLiteral("Modem B"))},
        [&](TRegistry& r) {
          KeepAliveOf(r, QStringLiteral("Home"), QStringLiteral("http"), home.Url());
          KeepAliveOf(r, QStringLiteral("Work"), QStringLiteral("http"), work.Url());
        });
  for (bool progRun : {true, false}) {
    SCOPED_TRACE(progRun);
    MainForm->options->SetProgRun(progRun);
    kes::dial::Engine().MainEntry = QStringLiteral("Home");
    kes::dial::Engine().CurrentEntry = QStringLiteral("Work");
    KeepAliveTicks = 0;
    MainForm->justConnected = true;
    kes::test::ScriptedServer& probed = progRun ? home : work;
    kes::test::ScriptedServer& other = progRun ? work : home;
    const std::size_t before = probed.Accepted();
    for (int tick = 1; tick <= 60; ++tick) MainForm->OnlineTimerTimer();
    EXPECT_EQ(probed.Accepted(), before);
    MainForm->OnlineTimerTimer();
    const auto requests = probed.Requests(before + 2);
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_TRUE(requests[before].startsWith("HEAD / HTTP/1.0\r\n"));
    EXPECT_TRUE(requests[before + 1].startsWith("GET / HTTP/1.0\r\n"));
    EXPECT_EQ(KeepAliveTicks, 0);
    (void)other;
  }
  EXPECT_EQ(home.Accepted(), 2u);
  EXPECT_EQ(work.Accepted(), 2u);
  EXPECT_TRUE(responder.Boxes().isEmpty());
}

// A dead probe target is reported once per interval, not once a second.
TEST_F(DialEngine, AFailingProbeIsReportedOncePerInterval) {
  std::uint16_t closedPort = 0;
  {
    kes::test::ScriptedServer gone({{kOk}});
    closedPort = gone.Port();
  }
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
        [&](TRegistry& r) {
          KeepAliveOf(r, QStringLiteral("Home"), QStringLiteral("http"),
                      QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
        });
  kes::dial::Engine().CurrentEntry = kes::dial::Engine().MainEntry = QStringLiteral("Home");
  KeepAliveTicks = 0;
  MainForm->justConnected = true;
  for (int tick = 1; tick <= 200; ++tick) MainForm->OnlineTimerTimer();
  ASSERT_EQ(responder.Boxes().size(), 3);  // ticks 61, 122 and 183
  EXPECT_EQ(responder.Boxes()[0].text, QStringLiteral("Error creating socket."));
  EXPECT_EQ(responder.Boxes()[0].caption, QStringLiteral("Kestrelon"));
  EXPECT_EQ(responder.Boxes()[0].Icon(), unsigned{MB_ICONERROR});
}

}  // namespace

namespace {

// The whole path: a dial that connects starts the on-line timer, whose 61st
// tick sends the HTTP probe of a one-minute keep-alive.
TEST_F(DialEngine, ConnectedLineGetsItsFirstProbeAfterOneMinute) {
  kes::test::ScriptedServer server({{kOk}});
  ASSERT_TRUE(server.Listening());
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
        [&](TRegistry& r) { KeepAliveOf(r, QStringLiteral("Home"), QStringLiteral("http"), server.Url("/alive")); });
  KeepAliveTicks = 0;
  int ticks = 0, probedOnTick = 0;
  // Runs after the tray window's own handler of the same tick; a tick that
  // comes while the probe waits runs inside the tick that sent it.
  QObject::connect(MainForm->OnlineTimer, &TTimer::OnTimer, [&] {
    if (probedOnTick == 0 && TCPModule->Probing()) probedOnTick = ticks + 1;
    ++ticks;
    if (probedOnTick == 0 && server.Accepted() >= 2) probedOnTick = ticks;
  });
  DialStored(QStringLiteral("Home"));
  // Connected at 9.3 s, the 61st tick one second later each.
  ASSERT_EQ(Until([&] { return probedOnTick != 0; }), 9300u + 61 * 1000u);
  EXPECT_EQ(probedOnTick, 61);
  const auto requests = server.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].startsWith("HEAD /alive HTTP/1.0\r\n"));
  EXPECT_TRUE(requests[1].startsWith("GET /alive HTTP/1.0\r\n"));
}

}  // namespace

