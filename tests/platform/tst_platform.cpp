#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Application.h"
#include "Clock.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "StringTable.h"
#include "TestSupport.h"
#include "WinVersion.h"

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

TEST(Clock, SpeedUpMakesProgramTimePassFaster) {
  const double old = kes::clock::SpeedUp();
  kes::clock::SetSpeedUp(100.0);
  QElapsedTimer real;
  real.start();
  const std::uint32_t start = GetTickCount();
  WaitProcessing(2000);  // two program seconds
  const std::uint32_t passed = GetTickCount() - start;
  EXPECT_GE(passed, 2000u);
  EXPECT_LT(real.elapsed(), 1000);

  // A one-second timer ticks about every 10 ms and ticks inside waits.
  TTimer timer;
  timer.SetInterval(1000);
  int ticks = 0;
  QObject::connect(&timer, &TTimer::OnTimer, [&] { ++ticks; });
  WaitProcessing(5500);
  // A loaded machine may merge late ticks, never add any.
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 5);
  timer.SetEnabled(false);
  const int stopped = ticks;
  WaitProcessing(3000);
  EXPECT_EQ(ticks, stopped);
  kes::clock::SetSpeedUp(old);
}

TEST(Clock, TickCountWrapsAt32Bits) {
  const std::uint32_t now = GetTickCount();
  kes::clock::AdvanceTicks(0xFFFFFFFFu - now - 5);  // 5 ms before the wrap
  const std::uint32_t before = GetTickCount();
  WaitProcessing(20);
  const std::uint32_t after = GetTickCount();
  EXPECT_LT(after, before);  // wrapped
  EXPECT_GE(static_cast<std::uint32_t>(after - before), 20u);  // the difference still holds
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
