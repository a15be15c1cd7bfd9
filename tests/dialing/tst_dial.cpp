#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemModel>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "dialing/Dial.h"
#include "options/Multi.h"
#include "dialing/Passwort.h"
#include "ras/sim/Phonebook.h"
#include "platform/Registry.h"
#include "ras/sim/SimulatedLine.h"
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

// The dial engine of the process with the profiles of a private phonebook
// and the settings of a private hive, its progress window, on the simulated
// line service, on manual program time. What the tray window follows of it
// (the on-line timer, the Exit item) is kept here from its signals.
class DialEngine : public ::testing::Test, protected kes::test::ProgressRecord {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  kes::test::ManualClock clock;
  std::unique_ptr<kes::ras::SimulatedLineService> service;
  TDialEngine::Profiles profiles;
  std::unique_ptr<TKesOption> settings;
  std::unique_ptr<QObject> listening;  // the connections to the engine end with it
  static inline bool online = false;  // the tray window's on-line timer
  static inline bool exitEnabled = true;  // its Exit item

  void Start(const std::vector<PhonebookEntry>& entries,
             const std::function<void(TRegistry&)>& stored = {}) {
    kes::test::PrepareLines(entries, stored, service);
    if (HasFatalFailure()) return;
    settings = std::make_unique<TKesOption>();
    SetLanguageOffset(settings->Language);
    profiles.clear();
    for (const auto& e : entries) profiles.push_back(std::make_unique<TKesConnection>(e.name));
    online = false;
    exitEnabled = true;

    TDialEngine& engine = kes::dial::Engine();
    engine.UseProfiles(&profiles);
    engine.UseSettings(settings.get());
    CreateForm(ConnectForm);
    engine.UseProgressWindow(ConnectForm);
    listening = std::make_unique<QObject>();
    QObject* context = listening.get();
    QObject::connect(&engine, &TDialEngine::DialStarted, context, [] { exitEnabled = false; });
    QObject::connect(&engine, &TDialEngine::DialEnded, context, [] { exitEnabled = true; });
    QObject::connect(&engine, &TDialEngine::Connected, context, [] { online = true; });
    QObject::connect(&engine, &TDialEngine::LineGone, context, [] { online = false; });
    Follow(ConnectForm);
  }

  void TearDown() override {
    if (ConnectForm) ConnectForm->Timer->SetEnabled(false);
    for (HRASCONN h = 1; h < 200; ++h) RasHangUpA(h);
    delete ConnectForm;
    listening.reset();
    TDialEngine& engine = kes::dial::Engine();
    engine.UseProfiles(nullptr);
    engine.UseSettings(nullptr);
    SetLanguageOffset(1000);
    kes::ras::SetService(nullptr);
    service.reset();
  }

  std::uint32_t Until(const std::function<bool()>& done) { return kes::test::Until(clock, done); }

  static bool Online() { return online; }
  static bool ExitEnabled() { return exitEnabled; }
};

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
  EXPECT_EQ(kes::dial::Engine().MainEntry, QStringLiteral("First"));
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
  EXPECT_EQ(kes::dial::Engine().CurrentEntry, QStringLiteral("Work"));
  EXPECT_FALSE(Online());  // hanging up stops the on-line timer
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
    kes::dial::Engine().RetryCount = static_cast<std::uint8_t>(count);
    ConnectForm->NextAction = TConnectForm::Finish;
    DialNotify(0, RASCS_ConnectDevice, ERROR_LINE_BUSY);
    EXPECT_NE(ConnectForm->NextAction, TConnectForm::DoRedial);
  }
  ConnectForm->Timer->SetEnabled(false);
  kes::dial::Engine().RetryCount = 0;
  DialNotify(0, RASCS_ConnectDevice, ERROR_LINE_BUSY);
  EXPECT_EQ(ConnectForm->NextAction, TConnectForm::DoRedial);
  EXPECT_TRUE(history.contains(QStringLiteral("Begin redial [1/245]")))
      << history.join(QLatin1Char('|')).toStdString();
  ConnectForm->Timer->SetEnabled(false);
  DialNotify(0, RASCS_ConnectDevice, ERROR_NO_DIALTONE);
  EXPECT_EQ(kes::dial::Engine().RetryCount, 255);  // 245 + 10, no wrap past the byte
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
  EXPECT_EQ(kes::dial::Engine().RetryCount, 11);  // R + 10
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
  EXPECT_EQ(kes::dial::Engine().RememberedUser, QStringLiteral("alice"));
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
  EXPECT_TRUE(kes::dial::Engine().CurrentEntry.isEmpty());
  EXPECT_EQ(CountConnections(), 0);
  EXPECT_TRUE(ExitEnabled());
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
  ASSERT_EQ(settings->retBusy, 1);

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
  ASSERT_FALSE(ExitEnabled());
  QTest::keyClick(ConnectForm, Qt::Key_Escape);
  EXPECT_FALSE(ConnectForm->isVisible());
  EXPECT_EQ(CountConnections(), 0);
  EXPECT_TRUE(ExitEnabled());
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
    profiles.erase(std::find_if(profiles.begin(), profiles.end(),
                                [&](const auto& profile) { return profile->Name == lost; }));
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
    EXPECT_TRUE(ExitEnabled());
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
