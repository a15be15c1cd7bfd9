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
#include "support/TestSupport.h"
#include "dialing/connect.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"

using kes::ras::Phonebook;
using kes::ras::PhonebookEntry;
using kes::test::LineEntry;

namespace {


// Longer than anything here takes in program time.
constexpr std::uint32_t kPatience = 10 * 60 * 1000;
constexpr std::uint32_t kNever = 0xFFFFFFFFu;

// The program as it runs after start-up, on a private hive and phonebook,
// on the simulated line service, on manual program time.
class DialEngine : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  kes::test::ManualClock clock;
  std::unique_ptr<kes::ras::SimulatedLineService> service;
  QStringList history;  // every progress line, across clears
  QStringList captions;  // the progress window's caption at each change
  QStringList dials;     // the entry of each dial, at its first report

  void Start(const std::vector<PhonebookEntry>& entries,
             const std::function<void(TRegistry&)>& settings = {}) {
    kes::dial::Reset();
    QFile::remove(kes::ras::PhonebookPath());
    Phonebook book(kes::ras::PhonebookPath(), Phonebook::WhenMissing::Empty);
    ASSERT_EQ(book.Load(), 0u);
    for (const auto& e : entries) ASSERT_EQ(book.Add(e), 0u);
    service = std::make_unique<kes::ras::SimulatedLineService>();
    kes::ras::SetService(service.get());
    {
      TRegistry reg;
      reg.OpenKey(kKesKey, true);
      reg.WriteInteger(QStringLiteral("FirstRun"), 0);
      reg.OpenKey(kSettingsKey, true);
      reg.WriteBool(QStringLiteral("Tutorial"), false);
      if (settings) settings(reg);
    }
    ProgramStartup();
    QObject::connect(ConnectForm->ListBox()->model(), &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) {
                       for (int i = first; i <= last; ++i) {
                         history << ConnectForm->ListBox()->item(i)->text();
                         if (history.last() == LoadText(TextId::FirstStateLine, LanguageOffset()))
                           dials << CurrentEntry;
                       }
                     });
    QObject::connect(ConnectForm, &QWidget::windowTitleChanged, [this](const QString& t) { captions << t; });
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

  // Moves program time on until `done` holds; the time that took (every
  // delay of the line and every timer here is a multiple of the 100 ms
  // step), or kNever.
  std::uint32_t Until(const std::function<bool()>& done) {
    const std::uint32_t from = GetTickCount();
    if (!clock.AdvanceUntil(done, kPatience)) return kNever;
    return GetTickCount() - from;
  }

  static bool Online() { return MainForm->OnlineTimer->Enabled(); }
  int Count(const QString& line) const { return static_cast<int>(history.count(line)); }
};

TEST_F(DialEngine, PlainDialConnectsClosesTheWindowAndFollowsTheLine) {
  for (int language : {1000, 0}) {
    SCOPED_TRACE(language);
    Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
          [language](TRegistry& r) { r.WriteInteger(QStringLiteral("Language"), language); });
    const std::uint32_t dialled = GetTickCount();
    DialStored(QStringLiteral("Home"));
    EXPECT_EQ(captions.value(0),
              Format(LoadText(TextId::ConnectToCaption, language), {QStringLiteral("Home")}));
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
    EXPECT_EQ(CurrentEntry, QStringLiteral("Home"));
    EXPECT_EQ(MainEntry, QStringLiteral("Home"));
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

TEST_F(DialEngine, BusyLineIsRedialledThenGivenUpWithoutMultiDial) {
  Start({LineEntry(QStringLiteral("Busy"), QStringLiteral("busy"), QStringLiteral("Modem A"))},
        [](TRegistry& r) { r.WriteInteger(QStringLiteral("retBusy"), 3); });
  DialStored(QStringLiteral("Busy"));
  ASSERT_NE(Until([&] { return !responder.Boxes().isEmpty(); }), kNever);
  // The counter goes up twice a redial: 1/3, then 3/3, so two redials.
  EXPECT_EQ(Count(QStringLiteral("Begin redial [1/3]")), 1);
  EXPECT_EQ(Count(QStringLiteral("Begin redial [3/3]")), 1);
  EXPECT_EQ(Count(QStringLiteral("Open port")), 3);
  const auto& box = responder.Boxes().first();
  EXPECT_EQ(box.caption, QStringLiteral("Error"));
  EXPECT_EQ(box.text, LoadText(TextId::RetriesUsedUp, 1000));
  EXPECT_EQ(box.Icon(), unsigned{MB_ICONWARNING});
  EXPECT_TRUE(history.contains(QStringLiteral("Retries overpassed")));
  // No MultiDial selection is offered; the window closes by itself, at the
  // step timer's next tick.
  EXPECT_TRUE(ConnectForm->isVisible());
  clock.Advance(999);
  EXPECT_TRUE(ConnectForm->isVisible());
  clock.Advance(1);
  EXPECT_FALSE(ConnectForm->isVisible());
  EXPECT_FALSE(responder.Dialogs().contains(QStringLiteral("TMultiForm")));
  EXPECT_FALSE(Online());
  EXPECT_EQ(CountConnections(), 0);
}

TEST_F(DialEngine, MultiDialTriesTheChosenEntriesInTurn) {
  Start({LineEntry(QStringLiteral("First"), QStringLiteral("busy"), QStringLiteral("Modem A")),
         LineEntry(QStringLiteral("A"), QStringLiteral("busy"), QStringLiteral("Modem A")),
         LineEntry(QStringLiteral("B"), QStringLiteral("busy"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.WriteBool(QStringLiteral("MultiDial"), true);
          r.WriteInteger(QStringLiteral("retBusy"), 1);
        });
  QStringList offered;
  responder.QueueDialog([&](QDialog* d) -> std::optional<int> {
    auto* multi = qobject_cast<TMultiForm*>(d);
    for (int i = 0; i < multi->SrcList->count(); ++i) offered << multi->SrcList->item(i)->text();
    multi->DstList->addItem(QStringLiteral("A"));
    multi->DstList->addItem(QStringLiteral("B"));
    return 1;
  });
  DialStored(QStringLiteral("First"));
  ASSERT_NE(Until([&] { return dials.size() >= 8; }), kNever);
  // The entry that failed comes last in the offer.
  EXPECT_EQ(offered, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("First")}));
  const QString a = QStringLiteral("A"), b = QStringLiteral("B"), first = QStringLiteral("First");
  // Each with its redial, in turn.
  EXPECT_EQ(dials.mid(0, 8), (QStringList{first, first, a, a, b, b, a, a}));
  EXPECT_EQ(MainEntry, QStringLiteral("First"));
  // The user closes the window while an entry is being dialled (no step
  // pending): the run ends there.
  ASSERT_NE(Until([&] {
              return ConnectForm->isVisible() && !ConnectForm->Timer->Enabled() &&
                     CountConnections() == 1 && history.last() == QStringLiteral("Port opened");
            }),
            kNever);
  ConnectForm->close();
  const auto dialled = dials.size();
  WaitProcessing(20000);
  EXPECT_EQ(CountConnections(), 0);
  EXPECT_EQ(dials.size(), dialled);
}

TEST_F(DialEngine, OneConnectionAtATime) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A")),
         LineEntry(QStringLiteral("Work"), QStringLiteral("connect"), QStringLiteral("Modem B"))});
  DialStored(QStringLiteral("Home"));
  ASSERT_EQ(Until([] { return Online() && !ConnectForm->isVisible(); }), 11300u);
  for (int answer : {IDNO, IDYES}) {
    responder.QueueAnswer(answer);
    DialStored(QStringLiteral("Work"));
    const auto& box = responder.Boxes().last();
    EXPECT_EQ(box.caption, QStringLiteral("Only one connection"));
    EXPECT_EQ(box.Buttons(), unsigned{MB_YESNO});
    EXPECT_FALSE(ConnectForm->isVisible());  // nothing is dialled
    EXPECT_EQ(CountConnections(), answer == IDYES ? 0 : 1);
  }
  EXPECT_EQ(CurrentEntry, QStringLiteral("Work"));
  EXPECT_FALSE(Online());  // hanging up stops the on-line timer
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

// Stored numbers of retries that the byte-sized count cannot run through
// end like any other: no endless redials, and a fatal error still marks the
// dial as given up.
TEST_F(DialEngine, RetriesBeyondWhatTheCountHoldsStillEnd) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("busy"), QStringLiteral("Modem A"))},
        [](TRegistry& r) { r.WriteInteger(QStringLiteral("retBusy"), 100000); });
  ConnectForm->show();
  for (int count : {254, 255}) {
    SCOPED_TRACE(count);
    RetryCount = static_cast<std::uint8_t>(count);
    ConnectForm->NextAction = TConnectForm::Finish;
    DialNotify(0, RASCS_ConnectDevice, ERROR_LINE_BUSY);
    EXPECT_NE(ConnectForm->NextAction, TConnectForm::DoRedial);
  }
  ConnectForm->Timer->SetEnabled(false);
  RetryCount = 0;
  DialNotify(0, RASCS_ConnectDevice, ERROR_LINE_BUSY);
  EXPECT_EQ(ConnectForm->NextAction, TConnectForm::DoRedial);
  EXPECT_TRUE(history.contains(QStringLiteral("Begin redial [1/245]")))
      << history.join(QLatin1Char('|')).toStdString();
  ConnectForm->Timer->SetEnabled(false);
  DialNotify(0, RASCS_ConnectDevice, ERROR_NO_DIALTONE);
  EXPECT_EQ(RetryCount, 255);  // 245 + 10, no wrap past the byte
}

TEST_F(DialEngine, ReportClassification) {
  struct Case {
    DWORD error;
    kes::dial::ErrorKind kind;
  };
  using K = kes::dial::ErrorKind;
  const Case cases[] = {{0, K::None},      {631, K::None},   {629, K::Retry}, {641, K::Retry},
                        {650, K::Retry},   {652, K::Retry},  {660, K::Retry}, {668, K::Retry},
                        {674, K::Retry},   {676, K::Retry},  {679, K::Retry}, {718, K::Retry},
                        {719, K::Retry},   {721, K::Retry},  {680, K::Fatal}, {691, K::Fatal},
                        {720, K::Fatal},   {673, K::Fatal},  {630, K::Fatal}, {1, K::Fatal}};
  for (const auto& c : cases) EXPECT_EQ(kes::dial::Classify(c.error), c.kind) << c.error;
}

// 631 (the user hung up) is shown as a line and otherwise taken as no error;
// a state outside the table gives an empty line; a fatal code tells the user.
TEST_F(DialEngine, ReportsWithoutADial) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))});
  ConnectForm->show();
  DialNotify(0, RASCS_ConnectDevice, ERROR_USER_DISCONNECTION);
  EXPECT_TRUE(history.last().startsWith(QStringLiteral("ERROR:")));
  EXPECT_TRUE(history.last().endsWith(QStringLiteral(" [631]")));
  EXPECT_FALSE(ConnectForm->Timer->Enabled());
  EXPECT_TRUE(responder.Boxes().isEmpty());

  DialNotify(0, static_cast<RASCONNSTATE>(77), 0);
  EXPECT_EQ(history.last(), QString());

  DialNotify(0, RASCS_ConnectDevice, ERROR_NO_DIALTONE);
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_EQ(responder.Boxes()[0].caption, QStringLiteral("Fatal dialup error"));
  EXPECT_TRUE(responder.Boxes()[0].text.startsWith(QStringLiteral("The system error [680]")));
  EXPECT_EQ(RetryCount, 11);  // R + 10
  EXPECT_EQ(history.last(), LoadText(TextId::CloseWindowInOneSecond, 1000));
  EXPECT_EQ(ConnectForm->NextAction, TConnectForm::Finish);
  EXPECT_TRUE(ConnectForm->Timer->Enabled());
}

// Remembered credentials confirm the prompt of a redial by themselves.
TEST_F(DialEngine, PromptRemembersAndConfirmsItselfOnRedial) {
  Start({LineEntry(QStringLiteral("Ask"), QStringLiteral("busy, connect"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.OpenKey(kKesKey + QStringLiteral("\\Connections\\Ask"), true);
          r.WriteBool(QStringLiteral("AskForName"), true);
          r.WriteBool(QStringLiteral("AskForPassword"), true);
        });
  QStringList seen;
  responder.QueueDialog([&](QDialog* d) -> std::optional<int> {
    auto* prompt = qobject_cast<TPasswortForm*>(d);
    EXPECT_FALSE(prompt->AutoConfirm);
    prompt->editUser->setText(QStringLiteral("alice"));
    prompt->editPass->setText(QStringLiteral("sesame"));
    return 1;
  });
  // The second prompt runs for real and counts down by itself while time
  // passes.
  bool confirmedByItself = false;
  responder.QueueDialog([&](QDialog* d) -> std::optional<int> {
    auto* prompt = qobject_cast<TPasswortForm*>(d);
    EXPECT_TRUE(prompt->AutoConfirm);
    seen << prompt->editUser->text() << prompt->editPass->text();
    QTimer::singleShot(0, prompt, [&, prompt] {
      clock.Advance(3999);
      EXPECT_TRUE(prompt->isVisible());
      clock.Advance(1);
      confirmedByItself = !prompt->isVisible() && prompt->result() == 1;
    });
    return std::nullopt;
  });
  DialStored(QStringLiteral("Ask"));
  ASSERT_NE(Until([] { return Online(); }), kNever);
  EXPECT_TRUE(confirmedByItself);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("alice"), QStringLiteral("sesame")}));
  EXPECT_EQ(RememberedUser, QStringLiteral("alice"));
  EXPECT_EQ(Count(QStringLiteral("Open port")), 2);
}

TEST_F(DialEngine, CancelledPromptDialsNothing) {
  Start({LineEntry(QStringLiteral("Ask"), QStringLiteral("connect"), QStringLiteral("Modem A"))},
        [](TRegistry& r) {
          r.OpenKey(kKesKey + QStringLiteral("\\Connections\\Ask"), true);
          r.WriteBool(QStringLiteral("AskForPassword"), true);
        });
  responder.QueueDialog([](QDialog*) -> std::optional<int> { return 2; });
  DialStored(QStringLiteral("Ask"));
  WaitProcessing(20000);
  EXPECT_TRUE(history.isEmpty());
  EXPECT_TRUE(CurrentEntry.isEmpty());
  EXPECT_EQ(CountConnections(), 0);
  EXPECT_TRUE(MainForm->pmenu->actions().last()->isEnabled());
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
  CurrentEntry = MainEntry = QStringLiteral("Home");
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
  CurrentEntry = MainEntry = QStringLiteral("Home");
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
  EXPECT_TRUE(CurrentEntry.isEmpty());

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
    MainEntry = QStringLiteral("Home");
    CurrentEntry = QStringLiteral("Work");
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
  CurrentEntry = MainEntry = QStringLiteral("Home");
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

namespace {

// The entry went from the phonebook after the menu was built: the service
// refuses the dial, which the user sees with the service's own text.
TEST_F(DialEngine, ADialTheServiceRefusesIsAFatalError) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))});
  Phonebook book(kes::ras::PhonebookPath(), Phonebook::WhenMissing::Empty);
  ASSERT_EQ(book.Load(), 0u);
  ASSERT_EQ(book.Remove(QStringLiteral("Home")), 0u);
  DialStored(QStringLiteral("Home"));
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_EQ(responder.Boxes()[0].caption, QStringLiteral("Fatal Error"));
  QString serviceText;
  RasGetErrorStringA(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, serviceText);
  EXPECT_EQ(responder.Boxes()[0].text, QStringLiteral("Dialup failed: ") + serviceText);
  // The properties could not be read either: the line says so and the number.
  EXPECT_EQ(history.value(0), QStringLiteral("Scheisse623"));
  EXPECT_TRUE(ConnectForm->isVisible());  // the user closes it
  ConnectForm->close();
  EXPECT_EQ(CountConnections(), 0);
}

}  // namespace

namespace {

// What a first start seeds shows what the names say with the settings a
// first start has (one redial, no MultiDial).
TEST_F(DialEngine, TheDemonstrationEntriesDoWhatTheirNamesSayWithTheDefaults) {
  Start(Phonebook::DemoEntries());
  ASSERT_EQ(MainForm->options->retBusy, 1);

  DialStored(QStringLiteral("Demo: busy once"));
  ASSERT_NE(Until([] { return Online() && !ConnectForm->isVisible(); }), kNever);
  EXPECT_EQ(Count(QStringLiteral("Begin redial [1/1]")), 1);
  EXPECT_FALSE(history.contains(QStringLiteral("Retries overpassed")));
  EXPECT_TRUE(responder.Boxes().isEmpty());
  ASSERT_TRUE(HangUp());

  history.clear();
  DialStored(QStringLiteral("Demo: connects"));
  ASSERT_NE(Until([] { return Online() && !ConnectForm->isVisible(); }), kNever);
  EXPECT_EQ(Count(QStringLiteral("Begin redial [1/1]")), 0);
  ASSERT_TRUE(HangUp());

  history.clear();
  DialStored(QStringLiteral("Demo: always busy"));
  ASSERT_NE(Until([&] { return !responder.Boxes().isEmpty(); }), kNever);
  EXPECT_EQ(Count(QStringLiteral("Begin redial [1/1]")), 1);
  EXPECT_TRUE(history.contains(QStringLiteral("Retries overpassed")));
  EXPECT_FALSE(Online());
}

}  // namespace

namespace {

// Another running instance hangs up the dial in progress (it marks the line
// in the table all instances share): the dial ends as one the user hung up,
// within the service's next look, and the window closes without a line.
TEST_F(DialEngine, ADialAnotherInstanceHangsUpEndsLikeAHangUpOfTheUser) {
  Start({LineEntry(QStringLiteral("Ringing"), QStringLiteral("noanswer"), QStringLiteral("Modem A"))});
  DialStored(QStringLiteral("Ringing"));
  ASSERT_NE(Until([&] { return history.size() == 3; }), kNever);  // ringing now
  ASSERT_TRUE(kes::ras::lines::Update([](kes::ras::lines::Table& t) {
    for (auto& l : t.lines) l.state = kes::ras::lines::LineState::HungUp;
    return true;
  }));
  const std::uint32_t took = Until([] { return !ConnectForm->isVisible(); });
  ASSERT_NE(took, kNever);
  EXPECT_LE(took, 1000u + 2000u);  // the next look, then the usual 2 seconds
  QString text;
  RasGetErrorStringA(ERROR_USER_DISCONNECTION, text);
  EXPECT_TRUE(
      history.contains(LoadText(TextId::ErrorPrefix, 1000) + text + QStringLiteral(" [631]")));
  EXPECT_FALSE(Online());
  EXPECT_EQ(CountConnections(), 0);
  EXPECT_TRUE(responder.Boxes().isEmpty());
}

// Escape in the progress window is its close button: the dial is given up,
// Exit comes back and the window's size is kept.
TEST_F(DialEngine, EscapeInTheProgressWindowHangsUpAsClosingDoes) {
  Start({LineEntry(QStringLiteral("Home"), QStringLiteral("connect"), QStringLiteral("Modem A"))});
  DialStored(QStringLiteral("Home"));
  ASSERT_NE(Until([] { return CountConnections() == 1; }), kNever);
  ASSERT_TRUE(ConnectForm->isVisible());
  ASSERT_FALSE(MainForm->pmenu->actions().last()->isEnabled());
  QTest::keyClick(ConnectForm, Qt::Key_Escape);
  EXPECT_FALSE(ConnectForm->isVisible());
  EXPECT_EQ(CountConnections(), 0);
  EXPECT_TRUE(MainForm->pmenu->actions().last()->isEnabled());
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(DialogKey(QStringLiteral("ConnectForm")), false));
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("Width")));
  WaitProcessing(20000);
  EXPECT_FALSE(Online());
  EXPECT_EQ(CountConnections(), 0);
}

// An entry whose profile went away meanwhile is not dialled by a redial or
// a MultiDial step either; the user hears of it, and the run ends.
TEST_F(DialEngine, ARedialOrMultiDialStepToAnEntryWithoutProfileTellsTheUser) {
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi);
    Start({LineEntry(QStringLiteral("First"), QStringLiteral("busy"), QStringLiteral("Modem A")),
           LineEntry(QStringLiteral("Gone"), QStringLiteral("busy"), QStringLiteral("Modem A"))},
          [multi](TRegistry& r) {
            r.WriteBool(QStringLiteral("MultiDial"), multi);
            r.WriteInteger(QStringLiteral("retBusy"), multi ? 0 : 1);
          });
    const QString lost = multi ? QStringLiteral("Gone") : QStringLiteral("First");
    responder.QueueDialog([](QDialog* d) -> std::optional<int> {
      qobject_cast<TMultiForm*>(d)->DstList->addItem(QStringLiteral("Gone"));
      return 1;
    });
    DialStored(QStringLiteral("First"));
    // The profile goes once the next step is pending.
    ASSERT_NE(Until([] { return ConnectForm->Timer->Enabled(); }), kNever);
    auto& list = MainForm->connections;
    list.erase(list.begin() + MainForm->FindConnection(lost));
    if (multi) {  // the step that offers the selection; the next one dials
      clock.Advance(1000);
      ASSERT_TRUE(ConnectForm->Timer->Enabled());
    }
    const auto dialled = dials.size();
    const auto boxes = responder.Boxes().size();
    clock.Advance(1000);
    ASSERT_EQ(responder.Boxes().size(), boxes + 1);
    const auto box = responder.Boxes().last();
    EXPECT_TRUE(box.text.contains(QLatin1Char('\'') + lost + QLatin1Char('\''))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("Error"));
    EXPECT_EQ(box.Icon(), unsigned{MB_ICONERROR});
    EXPECT_TRUE(box.Foreground());
    WaitProcessing(20000);
    EXPECT_EQ(dials.size(), dialled);
    EXPECT_FALSE(ConnectForm->isVisible());
    EXPECT_FALSE(ConnectForm->MultiRunning);
    EXPECT_FALSE(ConnectForm->Timer->Enabled());
    EXPECT_EQ(responder.Boxes().size(), boxes + 1);
    EXPECT_TRUE(MainForm->pmenu->actions().last()->isEnabled());
    TearDown();
    history.clear();
    dials.clear();
  }
}

}  // namespace

namespace {

// The progress window shows its caption whole (the entry's name, not
// "Verbinde...sy twice'") and the first line whole, the dots of its "Ö" too.
TEST_F(DialEngine, TheProgressWindowShowsItsCaptionAndFirstLineWhole) {
  const QString name = QStringLiteral("Demo: busy twice, a long name");
  Start({LineEntry(name, QStringLiteral("connect"), QStringLiteral("Modem A"))},
        [](TRegistry& r) { r.WriteInteger(QStringLiteral("Language"), 0); });
  DialStored(name);
  ASSERT_NE(Until([] { return ConnectForm->ListBox()->count() >= 1; }), kNever);
  QFont bold = ConnectForm->font();
  bold.setBold(true);
  EXPECT_GT(ConnectForm->width(), QFontMetrics(bold).horizontalAdvance(ConnectForm->windowTitle()));
  auto* list = ConnectForm->ListBox();
  ASSERT_EQ(list->item(0)->text(), QStringLiteral("Öffne Port"));
  // Nothing of the first line touches the list's top edge, where it would be
  // cut; and it is drawn at all.
  const QImage drawn = list->viewport()->grab().toImage();
  const QRgb paper = drawn.pixel(drawn.width() - 1, drawn.height() - 1);
  int inkOnEdge = 0, ink = 0;
  for (int y = 0; y < std::min(drawn.height(), 20); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (drawn.pixel(x, y) != paper) (y == 0 ? inkOnEdge : ink) += 1;
  EXPECT_EQ(inkOnEdge, 0);
  EXPECT_GT(ink, 0);
}

}  // namespace
