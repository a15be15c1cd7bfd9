#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/StringTable.h"
#include "support/TestSupport.h"
#include "platform/Widgets.h"
#include "platform/WinVersion.h"

namespace {

// ---- string tables ----

const QByteArray kTableData =
    "# comment\n"
    "[Kestrelon]\n"
    "1\t&Einstellungen...\n"
    "1001\t&Settings...\n"
    "28\tzwei\\nZeilen\n"
    "32\t&Kennwort:\n"
    "99\tback\\\\slash \\q and tab\\t.\r\n"
    "163\tnur im Programm\n"
    "1163\tprogram only\n"
    "not a number\tignored\n"
    "70000\tout of range\n"
    "\n"
    "[Vimbrel]\n"
    "32\t&Kennwort/Bestätigung\n"
    "[Other]\n"
    "1\tnot this\n";

TEST(StringTable, ReadsItsSectionWithEscapes) {
  const auto table = TStringTable::Parse(kTableData, QStringLiteral("Kestrelon"));
  EXPECT_EQ(table.Text(1), QStringLiteral("&Einstellungen..."));
  EXPECT_EQ(table.Text(1001), QStringLiteral("&Settings..."));
  EXPECT_EQ(table.Text(28), QStringLiteral("zwei\nZeilen"));
  // CR of a CRLF line end is not part of the text; unknown escapes stay.
  EXPECT_EQ(table.Text(99), QStringLiteral("back\\slash \\q and tab\t."));
  EXPECT_EQ(table.Text(2), QString());
  EXPECT_FALSE(table.Contains(70000));
  EXPECT_EQ(table.Count(), 7);
}

TEST(StringTable, LibraryCopyIsOverlaidAndLimited) {
  const auto table = TStringTable::Parse(kTableData, QStringLiteral("Kestrelon"),
                                         QStringLiteral("Vimbrel"), 162);
  EXPECT_EQ(table.Text(32), QStringLiteral("&Kennwort/Bestätigung"));
  EXPECT_EQ(table.Text(1), QStringLiteral("&Einstellungen..."));
  EXPECT_FALSE(table.Contains(163));
  EXPECT_FALSE(table.Contains(1163));
}

TEST(StringTable, MissingFileIsEmpty) {
  const auto table = TStringTable::Load(QStringLiteral("/nonexistent/catalogue.txt"), QStringLiteral("Kestrelon"));
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Text(1), QString());
}

// ---- message boxes and modal dialogs ----

// ---- sorted list boxes ----

QStringList Lines(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

TEST(ListBox, SortedLinesFollowTheReadingOrderHoweverTheyArrive) {
  const QStringList read{QStringLiteral("Alpha"), QStringLiteral("alpha2"), QStringLiteral("ärger"),
                         QStringLiteral("beta"),  QStringLiteral("Zeta"),   QStringLiteral("Zulu")};
  const QLocale before;
  // Without a locale (LANG=C) too.
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                QLocale(QLocale::English, QLocale::UnitedKingdom)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    for (int i = 0; i + 1 < read.size(); ++i)
      EXPECT_LT(CompareAsRead(read[i], read[i + 1]), 0) << i;
    // Equal but for case: still a fixed order, both ways round.
    EXPECT_EQ(CompareAsRead(QStringLiteral("abc"), QStringLiteral("ABC")),
              -CompareAsRead(QStringLiteral("ABC"), QStringLiteral("abc")));
    EXPECT_NE(CompareAsRead(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
  }

  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TListBox list;
  list.setSortingEnabled(true);
  list.addItem(read[5]);
  list.addItems({read[2], read[0]});
  list.insertItem(0, read[4]);  // sorted: the row asked for does not count
  auto* carried = new QListWidgetItem(read[1]);
  carried->setData(Qt::UserRole, 7);
  list.addItem(carried);
  list.insertItem(99, read[3]);
  EXPECT_EQ(Lines(list), read);
  EXPECT_EQ(list.item(1)->data(Qt::UserRole).toInt(), 7);

  // Not sorted: lines stay where they are put.
  TListBox plain;
  plain.addItems({read[5], read[0]});
  EXPECT_EQ(Lines(plain), (QStringList{read[5], read[0]}));
  QLocale::setDefault(before);
}

TEST(Dialogs, ResponderSeesEveryBoxAndAnswersIt) {
  kes::test::ScriptedResponder responder;
  responder.QueueAnswer(IDNO);
  EXPECT_EQ(MessageBox(nullptr, QStringLiteral("Line 1\rLine 2"), QStringLiteral("First run"),
                       MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND),
            IDNO);
  EXPECT_EQ(MessageBox(nullptr, QStringLiteral("x"), QStringLiteral("Error!"), MB_ICONERROR), IDOK);
  ASSERT_EQ(responder.Boxes().size(), 2);
  const auto& first = responder.Boxes()[0];
  EXPECT_EQ(first.caption, QStringLiteral("First run"));
  EXPECT_EQ(first.text, QStringLiteral("Line 1\rLine 2"));
  EXPECT_EQ(first.Buttons(), unsigned{MB_YESNO});
  EXPECT_EQ(first.Icon(), unsigned{MB_ICONINFORMATION});
  EXPECT_TRUE(first.Foreground());
  EXPECT_EQ(responder.Boxes()[1].Icon(), unsigned{MB_ICONERROR});
}

// The real box: buttons map to the system's answers, \r breaks lines.
TEST(Dialogs, RealBoxMapsButtonsAndLineBreaks) {
  struct Case {
    unsigned flags;
    QMessageBox::StandardButton press;
    int expected;
  };
  const Case cases[] = {
      {MB_YESNO, QMessageBox::No, IDNO},
      {MB_YESNO, QMessageBox::Yes, IDYES},
      {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
      {MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK},
      {MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY},
  };
  for (const auto& c : cases) {
    QString seenText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seenText = box->text();
      seenIcon = box->icon();
      box->button(c.press)->click();
    });
    EXPECT_EQ(MessageBox(nullptr, QStringLiteral("a\rb\r\nc"), QStringLiteral("T"), c.flags), c.expected);
    EXPECT_EQ(seenText, QStringLiteral("a\nb\nc"));
    if (c.flags & MB_ICONERROR) {
      EXPECT_EQ(seenIcon, QMessageBox::Critical);
    }
  }
}

TEST(Dialogs, ShowModalRunsTheDialogWithoutResponder) {
  QDialog dialog;
  QTimer::singleShot(0, &dialog, [&] { dialog.done(42); });
  EXPECT_EQ(ShowModal(&dialog), 42);

  kes::test::ScriptedResponder responder;
  responder.QueueDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  EXPECT_EQ(ShowModal(&dialog), QDialog::Accepted);
  EXPECT_EQ(responder.Dialogs(), QStringList{QStringLiteral("QDialog")});
}

// While a window of ours stays on top (the progress window), every box and
// dialog comes in front of it, not only those asked to come forward.
TEST(Dialogs, BoxesAndDialogsComeInFrontOfOurWindowsOnTop) {
  for (bool onTop : {false, true}) {
    SCOPED_TRACE(onTop);
    QWidget progress;
    progress.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    if (onTop) progress.show();
    bool boxInFront = false, dialogInFront = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      boxInFront = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      box->button(QMessageBox::Ok)->click();
    });
    MessageBox(nullptr, QStringLiteral("Dialup failed"), QStringLiteral("Fatal Error"), MB_OK | MB_ICONERROR);
    EXPECT_EQ(boxInFront, onTop);
    QDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
      dialogInFront = dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      dialog.done(1);
    });
    EXPECT_EQ(ShowModal(&dialog), 1);
    EXPECT_EQ(dialogInFront, onTop);
    // Only for that showing.
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
}

// ---- the default error display ----

class Thrower : public QObject {
 public:
  std::function<void()> action;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) action();
    return QObject::event(e);
  }
};

TEST(Application, EscapedExceptionsBecomeAnErrorBox) {
  Application->SetTitle(QStringLiteral("Kestrelon"));
  struct Case {
    std::function<void()> raise;
    QString shown;
  };
  const Case cases[] = {
      {[] { throw Exception(QStringLiteral("Error creating socket")); },
       QStringLiteral("Error creating socket.")},
      {[] { throw Exception(QStringLiteral("Already ends.")); }, QStringLiteral("Already ends.")},
      {[] { throw std::runtime_error("plain"); }, QStringLiteral("plain.")},
  };
  for (const auto& c : cases) {
    kes::test::ScriptedResponder responder;
    Thrower target;
    target.action = c.raise;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    ASSERT_EQ(responder.Boxes().size(), 1);
    EXPECT_EQ(responder.Boxes()[0].text, c.shown);
    EXPECT_EQ(responder.Boxes()[0].caption, QStringLiteral("Kestrelon"));
    EXPECT_EQ(responder.Boxes()[0].Icon(), unsigned{MB_ICONERROR});
  }
}

TEST(Application, FormsAreListedOldestFirstAndDroppedWhenGone) {
  auto* a = new QObject;
  auto* b = new QObject;
  const auto before = Application->Forms().size();
  Application->RegisterForm(a);
  Application->RegisterForm(b);
  Application->RegisterForm(a);  // once only
  auto forms = Application->Forms();
  ASSERT_EQ(forms.size(), before + 2);
  EXPECT_EQ(forms[before], a);
  EXPECT_EQ(forms[before + 1], b);
  delete a;
  forms = Application->Forms();
  EXPECT_EQ(forms.size(), before + 1);
  delete b;
}

// ---- time ----

// The speed-up is about the wall clock, so this one test runs on it, with
// bounds that hold on a loaded machine: a wait may end late, never early.
TEST(Clock, SpeedUpMakesProgramTimePassFaster) {
  const double old = kes::clock::SpeedUp();
  kes::clock::SetSpeedUp(100.0);
  QElapsedTimer real;
  real.start();
  const std::uint32_t start = GetTickCount();
  WaitProcessing(2000);  // two program seconds, 20 ms
  const std::uint32_t passed = GetTickCount() - start;
  EXPECT_GE(passed, 2000u);
  EXPECT_GE(real.elapsed(), 19);
  EXPECT_LT(real.elapsed(), 1000);  // 50 times what it takes

  // A one-second timer ticks about every 10 ms and ticks inside waits; it
  // never ticks more often than its program seconds pass.
  const std::uint32_t timerStart = GetTickCount();
  TTimer timer;
  timer.SetInterval(1000);
  int ticks = 0;
  QObject::connect(&timer, &TTimer::OnTimer, [&] { ++ticks; });
  WaitProcessing(5500);
  const std::uint32_t timerPassed = GetTickCount() - timerStart;
  EXPECT_GE(ticks, 1);
  // One more for the millisecond the system timer may round to.
  EXPECT_LE(ticks, static_cast<int>(timerPassed / 1000) + 1);
  timer.SetEnabled(false);
  const int stopped = ticks;
  WaitProcessing(3000);
  EXPECT_EQ(ticks, stopped);
  kes::clock::SetSpeedUp(old);
}

// What fired when, as ticks since the clock went manual.
using Seen = std::vector<std::pair<std::string, std::uint32_t>>;

struct Firings {
  explicit Firings(const kes::test::ManualClock& c) : clock(c) {}
  const kes::test::ManualClock& clock;
  Seen seen;
  void Note(const std::string& name) { seen.emplace_back(name, clock.Elapsed()); }
};

TEST(ManualClock, TimeMovesOnlyWhenAdvancedAndTimersFireInOrderOfDueTime) {
  kes::test::ManualClock clock;
  Firings f{clock};
  TTimer a, b, c, d;
  b.SetSingleShot(true);
  c.SetSingleShot(true);
  d.SetSingleShot(true);
  a.Start(300);  // repeating
  b.Start(200);
  c.Start(300);  // due together with a, started after it
  d.Start(600);  // due with a's second tick, started before a re-armed
  QObject::connect(&a, &TTimer::OnTimer, [&] { f.Note("a"); });
  QObject::connect(&b, &TTimer::OnTimer, [&] {
    f.Note("b");
    // Handled before the next timer fires.
    QMetaObject::invokeMethod(
        &b, [&] { f.Note("posted by b"); }, Qt::QueuedConnection);
  });
  QObject::connect(&c, &TTimer::OnTimer, [&] { f.Note("c"); });
  QObject::connect(&d, &TTimer::OnTimer, [&] { f.Note("d"); });

  QCoreApplication::processEvents();
  EXPECT_EQ(clock.Elapsed(), 0u);
  EXPECT_TRUE(f.seen.empty());
  clock.Advance(199);
  EXPECT_TRUE(f.seen.empty());
  clock.Advance(501);
  EXPECT_EQ(f.seen, (Seen{{"b", 200},
                          {"posted by b", 200},
                          {"a", 300},
                          {"c", 300},
                          {"d", 600},
                          {"a", 600}}));
  EXPECT_EQ(clock.Elapsed(), 700u);
  EXPECT_FALSE(b.Enabled());  // a single shot is spent
  EXPECT_TRUE(a.Enabled());

  // A single shot of 0 fires at the next advance, not before.
  f.seen.clear();
  a.SetEnabled(false);
  b.Start(0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.seen.empty());
  clock.Advance(0);
  EXPECT_EQ(f.seen, (Seen{{"b", 700}, {"posted by b", 700}}));
}

TEST(ManualClock, RepeatingTimersReArmFromTheirDueTime) {
  kes::test::ManualClock clock;
  Firings f{clock};
  TTimer t;
  t.Start(1000);
  // The handler takes 300 ms of program time; the ticks stay on the second.
  QObject::connect(&t, &TTimer::OnTimer, [&] {
    f.Note("t");
    WaitProcessing(300);
  });
  clock.Advance(3000);
  EXPECT_EQ(f.seen, (Seen{{"t", 1000}, {"t", 2000}, {"t", 3000}}));
  EXPECT_EQ(clock.Elapsed(), 3300u);  // the last handler's wait is time too

  // A handler that waits past its own next tick: that tick comes late, once
  // the handler is back, and the one after it on time again.
  t.SetEnabled(false);
  f.seen.clear();
  TTimer slow;
  slow.Start(1000);
  bool waited = false;
  QObject::connect(&slow, &TTimer::OnTimer, [&] {
    f.Note("slow");
    if (!std::exchange(waited, true)) WaitProcessing(1500);
  });
  clock.Advance(4000);
  EXPECT_EQ(f.seen, (Seen{{"slow", 4300}, {"slow", 5800}, {"slow", 6300}, {"slow", 7300}}));
}

TEST(ManualClock, HandlersStopStartAndRetimeTimersAsOnTheRealClock) {
  kes::test::ManualClock clock;
  Firings f{clock};
  TTimer first, second, late;
  first.Start(500);
  second.Start(500);
  late.SetEnabled(false);
  QObject::connect(&first, &TTimer::OnTimer, [&] {
    f.Note("first");
    second.SetEnabled(false);  // due at the same time, it must not fire
    late.Start(100);           // counts from now
    first.SetInterval(300);    // restarts from now
  });
  QObject::connect(&second, &TTimer::OnTimer, [&] { f.Note("second"); });
  QObject::connect(&late, &TTimer::OnTimer, [&] {
    f.Note("late");
    late.SetEnabled(false);
  });
  clock.Advance(1000);
  // The interval stays 300 at the second tick, so no restart then.
  EXPECT_EQ(f.seen, (Seen{{"first", 500}, {"late", 600}, {"first", 800}, {"late", 900}}));

  // The other way round: the one started second stops the first.
  f.seen.clear();
  first.SetEnabled(false);
  TTimer x, y;
  x.Start(100);
  y.Start(100);
  QObject::connect(&x, &TTimer::OnTimer, [&] { f.Note("x"); });
  QObject::connect(&y, &TTimer::OnTimer, [&] {
    f.Note("y");
    x.SetEnabled(false);
  });
  clock.Advance(250);
  EXPECT_EQ(f.seen, (Seen{{"x", 1100}, {"y", 1100}, {"y", 1200}}));

  // A timer destroyed by another one due with it never fires; one that
  // destroys itself in its handler leaves the schedule whole.
  f.seen.clear();
  x.SetEnabled(false);
  y.SetEnabled(false);
  TTimer killer;
  auto* doomed = new TTimer;
  auto* selfish = new TTimer;
  killer.Start(100);
  doomed->Start(100);
  selfish->Start(100);
  QObject::connect(&killer, &TTimer::OnTimer, [&] {
    f.Note("killer");
    delete doomed;
    doomed = nullptr;
  });
  QObject::connect(doomed, &TTimer::OnTimer, [&] { f.Note("doomed"); });
  QObject::connect(selfish, &TTimer::OnTimer, [&] {
    f.Note("selfish");
    selfish->deleteLater();
    selfish->SetEnabled(false);
  });
  clock.Advance(200);
  EXPECT_EQ(f.seen, (Seen{{"killer", 1350}, {"selfish", 1350}, {"killer", 1450}}));
}

TEST(ManualClock, WaitsInsideHandlersNestAndHoldTheirOwnTimerBack) {
  kes::test::ManualClock clock;
  Firings f{clock};
  TTimer outer, inner, once;
  outer.Start(1000);
  inner.Start(500);
  once.SetEnabled(false);
  once.SetSingleShot(true);
  int outerTicks = 0;
  int innerTicks = 0;
  QObject::connect(&outer, &TTimer::OnTimer, [&] {
    f.Note("outer");
    if (++outerTicks == 1) {
      once.Start(700);
      WaitProcessing(2500);  // its own ticks at 2000 and 3000 are held back
      f.Note("outer back");
    }
  });
  QObject::connect(&inner, &TTimer::OnTimer, [&] {
    f.Note("inner");
    if (++innerTicks == 3) WaitProcessing(100);  // a wait two deep
  });
  QObject::connect(&once, &TTimer::OnTimer, [&] { f.Note("once"); });

  clock.Advance(1000);
  EXPECT_EQ(f.seen, (Seen{{"inner", 500},
                          {"outer", 1000},
                          {"inner", 1000},
                          {"inner", 1500},  // waits 100 ms, nothing due in them
                          {"once", 1700},
                          {"inner", 2000},
                          {"inner", 2500},
                          {"inner", 3000},
                          {"inner", 3500},
                          {"outer back", 3500},
                          {"outer", 3500}}));  // late, once, no burst
  EXPECT_EQ(clock.Elapsed(), 3500u);
  f.seen.clear();
  clock.Advance(1000);
  EXPECT_EQ(f.seen, (Seen{{"inner", 4000}, {"outer", 4500}, {"inner", 4500}}));
}

TEST(ManualClock, AHandlerThatThrowsReachesTheErrorDisplayAndTheTimerGoesOn) {
  kes::test::ManualClock clock;
  kes::test::ScriptedResponder responder;
  TTimer t;
  t.Start(1000);
  int ticks = 0;
  QObject::connect(&t, &TTimer::OnTimer, [&] {
    ++ticks;
    throw Exception(QStringLiteral("Error creating socket"));
  });
  clock.Advance(2000);
  EXPECT_EQ(ticks, 2);
  ASSERT_EQ(responder.Boxes().size(), 2);
  EXPECT_EQ(responder.Boxes()[0].text, QStringLiteral("Error creating socket."));
}

TEST(ManualClock, SwitchingKeepsTheTickCountAndRestartsRunningTimers) {
  TTimer t;
  t.Start(1000);
  int ticks = 0;
  QObject::connect(&t, &TTimer::OnTimer, [&] { ++ticks; });
  std::uint32_t manualEnd = 0;
  {
    kes::test::ManualClock clock;
    const std::uint32_t start = GetTickCount();
    clock.Advance(999);
    EXPECT_EQ(ticks, 0);
    clock.Advance(1);
    EXPECT_EQ(ticks, 1);
    manualEnd = GetTickCount();
    EXPECT_EQ(manualEnd - start, 1000u);
  }
  EXPECT_FALSE(kes::clock::IsManual());
  // Real time goes on from where manual time stood, never back.
  EXPECT_LT(static_cast<std::int32_t>(manualEnd - GetTickCount()), 1);
}

TEST(Clock, TickCountWrapsAt32Bits) {
  kes::test::ManualClock clock;
  TTimer t;
  t.SetSingleShot(true);
  t.Start(20);  // keeps its distance across the jump
  const std::uint32_t now = GetTickCount();
  kes::clock::AdvanceTicks(0xFFFFFFFFu - now - 5);  // 5 ms before the wrap
  const std::uint32_t before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFAu);
  std::uint32_t firedAt = 0;
  QObject::connect(&t, &TTimer::OnTimer, [&] { firedAt = GetTickCount(); });
  clock.Advance(19);
  EXPECT_EQ(firedAt, 0u);
  clock.Advance(1);
  const std::uint32_t after = GetTickCount();
  EXPECT_LT(after, before);                                    // wrapped
  EXPECT_EQ(static_cast<std::uint32_t>(after - before), 20u);  // the difference still holds
  EXPECT_EQ(firedAt, after);
  EXPECT_EQ(after, 14u);
}

// ---- system version ----

TEST(WinVersion, Reports95FamilyUnlessNTIsChosen) {
  OSVERSIONINFO info;
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, 1u);
  kes::winver::SetVersion(VER_PLATFORM_WIN32_NT, 3, 51);
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, 2u);
  EXPECT_EQ(info.dwMajorVersion, 3u);
  kes::winver::Reset();
  qputenv("KESTRELON_WINVER", "nt4");
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, 2u);
  EXPECT_EQ(info.dwMajorVersion, 4u);
  qunsetenv("KESTRELON_WINVER");
  OSVERSIONINFO tooSmall;
  tooSmall.dwOSVersionInfoSize = 20;
  EXPECT_FALSE(GetVersionEx(&tooSmall));
}

}  // namespace
