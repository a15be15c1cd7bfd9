#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "dialing/Passwort.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"

namespace {

// Runs the prompt modally, the way the dial engine does, and moves manual
// program time on a second at a time while it is open. `step` is called
// with the program time since the prompt showed, at its showing and after
// each second, and returns false once it has ended the prompt. Gives up
// after 20 program seconds. `openFor` gets how long the prompt was open.
int RunPrompt(TPasswortForm& form, const std::function<bool(std::uint32_t)>& step,
              std::uint32_t* openFor = nullptr) {
  const std::uint32_t start = GetTickCount();
  QTimer::singleShot(0, &form, [&] {
    std::uint32_t elapsed = 0;
    while (form.isVisible() && step(elapsed)) {
      if (elapsed >= 20000) {
        ADD_FAILURE() << "prompt still open";
        form.done(-1);
        return;
      }
      kes::clock::Advance(1000);
      elapsed += 1000;
    }
  });
  const int result = ShowModal(&form);
  if (openFor) *openFor = GetTickCount() - start;
  return result;
}

// A countdown on manual program time.
class PromptCountdown : public ::testing::Test {
 protected:
  kes::test::ManualClock clock;
  void SetUp() override { Countdown = 3; }
  void TearDown() override { Countdown = 3; }

  // A prompt filled as the dial engine fills it for a redial: both asked,
  // both remembered.
  static void FillRemembered(TPasswortForm& form) {
    form.labConnection->setText(QStringLiteral("Provider"));
    TPasswortForm::EnableEdit(form.editUser, QStringLiteral("anna"));
    TPasswortForm::EnableEdit(form.editPass, QStringLiteral("secret"));
    form.AutoConfirm = true;
  }

  // Runs the prompt untouched and returns the captions its OK button went
  // through, each once, in order, joined by "|".
  static QString CaptionsOfRun(TPasswortForm& form, int& result, std::uint32_t* openFor = nullptr) {
    QStringList seen;
    const auto note = [&] {
      const QString caption = form.btnOk->text();
      if (seen.isEmpty() || seen.last() != caption) seen << caption;
    };
    note();  // before the first tick
    // Noted right after each tick's own handler.
    QObject::connect(form.PassTimer, &TTimer::OnTimer, &form, note);
    result = RunPrompt(
        form, [](std::uint32_t) { return true; }, openFor);
    return seen.join(QLatin1Char('|'));
  }
};

TEST_F(PromptCountdown, UntouchedCountdownConfirmsOnTheFourthTick) {
  TPasswortForm form;
  FillRemembered(form);
  int result = 0;
  std::uint32_t openFor = 0;
  // The four captions, then OK on the fourth tick, 4 s after it showed.
  const QString seen = CaptionsOfRun(form, result, &openFor);

  EXPECT_EQ(result, 1);
  EXPECT_EQ(openFor, 4000u);
  EXPECT_EQ(seen, QStringLiteral("OK|OK = 3|OK = 2|OK = 1|OK = 0"));
  EXPECT_EQ(Countdown, 3);  // ran out: the next prompt starts from 3 again
  EXPECT_FALSE(form.PassTimer->Enabled());
  // What the dial engine reads on OK.
  EXPECT_EQ(form.editUser->text(), QStringLiteral("anna"));
  EXPECT_EQ(form.editPass->text(), QStringLiteral("secret"));

  // The caption is taken once per run: a second prompt counts the same way
  // rather than "OK = 0 = 3".
  TPasswortForm again;
  FillRemembered(again);
  EXPECT_EQ(CaptionsOfRun(again, result), seen);
  EXPECT_EQ(result, 1);
}

// Whatever the user does in an edit ends the countdown for this prompt; the
// next self-confirming prompt of the run goes on from where it stopped.
TEST_F(PromptCountdown, UserInAnEditStopsTheCountdownAndTheNextPromptResumes) {
  struct Case {
    const char* what;
    std::function<void(TPasswortForm&)> interrupt;
  };
  const Case cases[] = {
      {"a key typed in the password",
       [](TPasswortForm& f) { QTest::keyClick(f.editPass, Qt::Key_X); }},
      {"the user name cleared", [](TPasswortForm& f) { f.editUser->clear(); }},
      {"focus moved into the user name",
       [](TPasswortForm& f) {
         f.activateWindow();
         f.editUser->setFocus(Qt::TabFocusReason);
         // Offscreen windows may not take the focus at once.
         if (!f.editUser->hasFocus()) {
           QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
           QApplication::sendEvent(f.editUser, &in);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Countdown = 3;
    {
      TPasswortForm form;
      FillRemembered(form);
      std::uint32_t stoppedAt = 0;
      const std::uint32_t start = GetTickCount();
      QString captionAtStop;
      // The user acts right after the tick that showed "OK = 2".
      QObject::connect(form.PassTimer, &TTimer::OnTimer, &form, [&] {
        if (stoppedAt == 0 && form.btnOk->text() == QStringLiteral("OK = 2")) {
          c.interrupt(form);
          stoppedAt = GetTickCount();
          captionAtStop = form.btnOk->text();
        }
      });
      const int result = RunPrompt(form, [&](std::uint32_t) {
        // Five more seconds: the countdown would long have confirmed.
        if (stoppedAt != 0 && GetTickCount() - stoppedAt >= 5000) {
          EXPECT_FALSE(form.PassTimer->Enabled());
          EXPECT_EQ(form.btnOk->text(), captionAtStop);
          form.findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
          return false;
        }
        return true;
      });
      EXPECT_EQ(result, 2);
      EXPECT_EQ(captionAtStop, QStringLiteral("OK = 2"));
      EXPECT_EQ(stoppedAt - start, 2000u);
      EXPECT_EQ(Countdown, 1);
    }
    TPasswortForm next;
    FillRemembered(next);
    int result = 0;
    std::uint32_t openFor = 0;
    EXPECT_EQ(CaptionsOfRun(next, result, &openFor), QStringLiteral("OK|OK = 1|OK = 0"));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(openFor, 2000u);
    EXPECT_EQ(Countdown, 3);
  }
}

TEST_F(PromptCountdown, WithoutAutoConfirmNothingCounts) {
  TPasswortForm form;
  TPasswortForm::EnableEdit(form.editPass, QString());
  const int result = RunPrompt(form, [&](std::uint32_t elapsed) {
    if (elapsed < 5000) return true;
    EXPECT_EQ(form.btnOk->text(), QStringLiteral("OK"));
    QTest::keyClicks(form.editPass, QStringLiteral("typed"));
    QTest::keyClick(form.editPass, Qt::Key_Return);  // OK is the default button
    return false;
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(form.editPass->text(), QStringLiteral("typed"));
  EXPECT_EQ(Countdown, 3);
}

// Where the cursor starts: in the first asked edit, or on OK while the
// prompt counts down.
TEST(Passwort, FocusStartsWhereTheUserIsAsked) {
  kes::test::ManualClock clock;
  struct Case {
    const char* what;
    bool askName, askPassword, autoConfirm;
    const char* focus;
  };
  const Case cases[] = {
      {"only the password asked", false, true, false, "editPass"},
      {"only the name asked", true, false, false, "editUser"},
      {"both asked", true, true, false, "editUser"},
      {"both remembered", true, true, true, "btnOk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPasswortForm form;
    // What the dial engine does: both edits hold the profile's values,
    // disabled; the asked ones are opened with the remembered values.
    form.editUser->setText(QStringLiteral("profile-user"));
    form.editPass->setText(QStringLiteral("profile-pass"));
    if (c.askName) TPasswortForm::EnableEdit(form.editUser, QStringLiteral("remembered"));
    if (c.askPassword) TPasswortForm::EnableEdit(form.editPass, QString());
    form.AutoConfirm = c.autoConfirm;
    QString focus;
    const int result = RunPrompt(form, [&](std::uint32_t) {
      focus = form.focusWidget() ? form.focusWidget()->objectName() : QString();
      form.close();
      return false;
    });
    EXPECT_EQ(focus, QString::fromLatin1(c.focus));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(form.editUser->isEnabled(), c.askName);
    EXPECT_EQ(form.editUser->text(),
              c.askName ? QStringLiteral("remembered") : QStringLiteral("profile-user"));
  }
  Countdown = 3;
}

TEST(Passwort, EveryWayOutButOkIsCancelTwo) {
  kes::test::ManualClock clock;
  struct Case {
    const char* what;
    std::function<void(TPasswortForm&)> leave;
    int result;
  };
  const Case cases[] = {
      {"OK", [](TPasswortForm& f) { f.btnOk->click(); }, 1},
      {"Cancel button",
       [](TPasswortForm& f) { f.findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click(); }, 2},
      {"title-bar close", [](TPasswortForm& f) { f.close(); }, 2},
      {"Escape", [](TPasswortForm& f) { QTest::keyClick(f.editPass, Qt::Key_Escape); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPasswortForm form;
    TPasswortForm::EnableEdit(form.editPass, QStringLiteral("pw"));
    form.AutoConfirm = true;  // a running countdown ends with the prompt too
    const int result = RunPrompt(form, [&](std::uint32_t) {
      c.leave(form);
      return false;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.PassTimer->Enabled());
  }
  Countdown = 3;
}

TEST(Passwort, EditsStartClosedAndEnableEditOpensThem) {
  TPasswortForm form;
  const QPalette desktop = QApplication::palette(form.editUser);
  ASSERT_NE(desktop.color(QPalette::Button), desktop.color(QPalette::Base));
  for (QLineEdit* edit : {form.editUser, form.editPass}) {
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(edit->palette().color(QPalette::Active, QPalette::Base),
              desktop.color(QPalette::Active, QPalette::Button));
  }
  EXPECT_EQ(form.editPass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.editUser->echoMode(), QLineEdit::Normal);
  EXPECT_FALSE(form.AutoConfirm);
  EXPECT_FALSE(form.PassTimer->Enabled());
  EXPECT_EQ(form.PassTimer->Interval(), 1000u);

  TPasswortForm::EnableEdit(form.editUser, QStringLiteral("anna"));
  EXPECT_TRUE(form.editUser->isEnabled());
  EXPECT_EQ(form.editUser->text(), QStringLiteral("anna"));
  EXPECT_EQ(form.editUser->palette().color(QPalette::Active, QPalette::Base),
            desktop.color(QPalette::Active, QPalette::Base));
  EXPECT_FALSE(form.editPass->isEnabled());  // the other one stays as it was
}

TEST(Passwort, HelpOpensTopic122) {
  QList<int> asked;
  Application->OnHelp = [&](int, int context) {
    asked << context;
    return true;
  };
  TPasswortForm form;
  form.findChild<QPushButton*>(QStringLiteral("BitBtn3"))->click();
  Application->OnHelp = {};
  EXPECT_EQ(asked, QList<int>{122});
}

// A phonebook name may be very long: the window keeps its width, the label
// shortens the name and offers it whole as a tool tip.
TEST(Passwort, LongEntryNameDoesNotWidenThePrompt) {
  TPasswortForm shortName;
  shortName.labConnection->setText(QStringLiteral("Provider"));
  TPasswortForm longName;
  const QString name = QString(256, QLatin1Char('W'));
  longName.labConnection->setText(name);
  for (TPasswortForm* form : {&shortName, &longName}) {
    RunPrompt(*form, [form](std::uint32_t) {
      form->close();
      return false;
    });
  }
  EXPECT_EQ(longName.width(), shortName.width());
  EXPECT_EQ(shortName.labConnection->text(), QStringLiteral("Provider"));
  EXPECT_TRUE(shortName.labConnection->toolTip().isEmpty());
  EXPECT_EQ(longName.labConnection->toolTip(), name);
  EXPECT_LT(longName.labConnection->text().size(), name.size());
  EXPECT_LE(longName.labConnection->fontMetrics().horizontalAdvance(longName.labConnection->text()),
            longName.labConnection->width());
}

// The prompt's captions come from the catalogue, in the language of the
// settings; the form is registered, so a later translation reaches it.
class PasswortLanguage : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  void TearDown() override { SetLanguageOffset(1000); }

  static void StartWithLanguage(int language) {
    TRegistry reg;
    reg.OpenKey(kSettingsKey, true);
    reg.WriteInteger(QStringLiteral("Language"), language);
    // Read as the tray window reads them, which makes their language the
    // one in use.
    SetLanguageOffset(TKesOption().Language);
  }

  static QStringList Captions(const TPasswortForm& form) {
    QStringList out{form.windowTitle()};
    for (const char* name : {"Label5", "Label1", "labName", "labPasswort"})
      out << form.findChild<QLabel*>(QString::fromLatin1(name))->text();
    for (const char* name : {"btnOk", "BitBtn2", "BitBtn3"})
      out << form.findChild<QPushButton*>(QString::fromLatin1(name))->text();
    return out;
  }
};

TEST_F(PasswortLanguage, GermanSettingsGiveGermanCaptions) {
  StartWithLanguage(0);
  TPasswortForm form;
  EXPECT_EQ(Captions(form),
            (QStringList{QStringLiteral("Login-Informationen eingeben"), LoadText(185, 0),
                         QStringLiteral("&Verbindung:"), QStringLiteral("B&enutzername"),
                         QStringLiteral("&Kennwort:"), QStringLiteral("OK"),
                         QStringLiteral("&Abbruch"), QStringLiteral("&Hilfe")}));
  // The buddies make the accelerators lead into the edits; a label without
  // one would show its "&" as it is.
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("labName"))->buddy(), form.editUser);
  EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("labPasswort"))->buddy(), form.editPass);
  EXPECT_NE(form.findChild<QLabel*>(QStringLiteral("Label1"))->buddy(), nullptr);
}

TEST_F(PasswortLanguage, EnglishByDefaultAndRetranslatedWithTheApplication) {
  TPasswortForm form;  // no settings yet: English
  EXPECT_EQ(Captions(form),
            (QStringList{QStringLiteral("Enter Login informations"),
                         QStringLiteral("You have configured Kestrelon to ask for Username and/or "
                                        "password when you start a connection. Please enter here "
                                        "your Login-Informations:"),
                         QStringLiteral("&Connection:"), QStringLiteral("&User Name:"),
                         QStringLiteral("&Password:"), QStringLiteral("OK"),
                         QStringLiteral("&Cancel"), QStringLiteral("&Help")}));
  TranslateApplication(0);
  EXPECT_EQ(Captions(form)[7], QStringLiteral("&Hilfe"));
  TranslateApplication(1000);
}

// The explanation is long, in German most of all: the window grows to show
// it whole rather than cut it off, and never shrinks below its design size.
TEST_F(PasswortLanguage, ExplanationFitsInBothLanguages) {
  // Desktop fonts are often larger than the design's.
  const QFont old = QApplication::font();
  QFont bigger = old;
  bigger.setPointSizeF(old.pointSizeF() * 1.5);
  QApplication::setFont(bigger);
  for (int language : {1000, 0}) {
    SCOPED_TRACE(language);
    StartWithLanguage(language);
    TPasswortForm form;
    form.show();
    QApplication::processEvents();
    auto* label = form.findChild<QLabel*>(QStringLiteral("Label5"));
    EXPECT_GE(form.width(), 371);
    EXPECT_GE(form.height(), 197);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    for (auto* button : form.findChildren<QPushButton*>()) {
      EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
      EXPECT_TRUE(form.rect().contains(button->geometry()));
    }
    form.close();
    SetLanguageOffset(1000);
  }
  QApplication::setFont(old);
}

}  // namespace
