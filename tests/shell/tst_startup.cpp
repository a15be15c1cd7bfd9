/*
 * Runs ProgramStartup against a private temporary registry hive and checks what each kind of
 * stored state makes the start do: a fresh machine, settings of an older release, a normal start,
 * a value of the wrong type and an old NT version. A ScriptedResponder answers and records the
 * dialogs and message boxes the start shows. Each start creates four long-lived global objects,
 * which EndRun deletes before the next start in the same test and again in TearDown. The last
 * tests drive the tray menu and tray clicks on the objects a start left behind.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <functional>

#include "platform/Application.h"
#include "shell/Kestrelon.h"
#include "shell/Main.h"
#include "net/Module.h"
#include "options/Optionen.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "TrayMenu.h"
#include "platform/WinVersion.h"
#include "dialing/connect.h"
#include "shell/kesoptions.h"

namespace {

class Startup : public ::testing::Test {
 protected:
  // A temporary hive for this test alone, so keys deleted and written here touch no real settings.
  kes::test::TempHive hive;

  void TearDown() override { EndRun(); }

  // What ending the run does to the four long-lived objects, newest first.
  static void EndRun() {
    // The reverse of the creation order that the forms check below expects: MainForm,
    // OptionenForm, ConnectForm, TCPModule.
    delete TCPModule;
    delete ConnectForm;
    delete OptionenForm;
    delete MainForm;
  }

  static bool HasFirstRun() {
    TRegistry reg;
    // Opened with create set, so a missing key is made empty and the answer is false rather than a
    // failed open.
    reg.OpenKey(kKesKey, true);
    return reg.ValueExists(QStringLiteral("FirstRun"));
  }

  static void Write(const QString& key, const std::function<void(TRegistry&)>& write) {
    TRegistry reg;
    reg.OpenKey(key, true);
    write(reg);
  }

  // The fixed items after the phonebook's entries: separator, settings, info and exit.
  static QStringList MenuTexts() { return kes::test::TrayMenuTail(); }
};

TEST_F(Startup, FreshMachineShowsSplashThenAsksAndRemembers) {
  // IDNO first, then IDYES, each on a machine with the program's key deleted.
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    {
      TRegistry reg;
      reg.DeleteKey(kKesKey);
    }
    kes::test::ScriptedResponder responder;
    // The queued dialog result goes to the splash, the queued answer to the first-run question.
    responder.QueueDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });  // splash
    responder.QueueAnswer(answer);
    ProgramStartup();

    // Only Yes opens the options dialog after the splash.
    const QStringList expectedDialogs = answer == IDYES
        ? QStringList{QStringLiteral("TSplashForm"), QStringLiteral("TOptionenForm")}
        : QStringList{QStringLiteral("TSplashForm")};
    EXPECT_EQ(responder.Dialogs(), expectedDialogs);
    ASSERT_EQ(responder.Boxes().size(), 1);
    const auto& question = responder.Boxes()[0];
    EXPECT_EQ(question.caption, QStringLiteral("First run"));
    EXPECT_TRUE(question.text.startsWith(QStringLiteral("This is your first start of Kestrelon. Would you\rlike")));
    // Buttons, icon and foreground flag are read out of the one flags value passed to the box.
    EXPECT_EQ(question.Buttons(), unsigned{MB_YESNO});
    EXPECT_EQ(question.Icon(), unsigned{MB_ICONINFORMATION});
    EXPECT_TRUE(question.Foreground());

    TRegistry reg;
    reg.OpenKey(kKesKey, false);
    // FirstRun is written as DWORD 0 whichever answer was given; that is what makes the next start
    // skip both.
    ASSERT_EQ(reg.GetDataTypeRaw(QStringLiteral("FirstRun")), REG_DWORD);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("FirstRun")), 0);

    // The four objects exist, in their order, and the menu is built.
    const auto forms = Application->Forms();
    // Only the last four registered objects are compared, as others may be registered before them.
    ASSERT_GE(forms.size(), 4);
    EXPECT_EQ(forms.mid(forms.size() - 4),
              (QList<QObject*>{MainForm, OptionenForm, ConnectForm, TCPModule}));
    EXPECT_EQ(Application->Title(), QStringLiteral("Kestrelon"));
    EXPECT_EQ(Application->HelpFile(), QStringLiteral("Kestrelon.hlp"));
    // The start leaves only the tray icon showing.
    EXPECT_FALSE(Application->ShowMainForm);
    // No language is stored, so the fresh start speaks English.
    EXPECT_EQ(OptionenForm->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(MenuTexts(), (QStringList{QStringLiteral("-"), QStringLiteral("&Settings..."),
                                        QStringLiteral("&Info..."), QStringLiteral("E&xit")}));
    EXPECT_EQ(MainForm->RxTrayIcon1->toolTip(), QStringLiteral("Kestrelon (English)"));
    // The phonebook's entries come first, one item each.
    EXPECT_EQ(MainForm->pmenu->actions().size(), static_cast<qsizetype>(MainForm->connections.size()) + 4);
    // Deleted before the second start so that it builds its own objects.
    EndRun();

    // The next start shows neither.
    kes::test::ScriptedResponder second;
    ProgramStartup();
    EXPECT_TRUE(second.Dialogs().isEmpty());
    EXPECT_TRUE(second.Boxes().isEmpty());
    EndRun();
  }
}

// Settings of the older release: "Language" is a string. The settings go,
// the rest stays, and the options dialog opens on the defaults.
TEST_F(Startup, OlderReleaseSettingsAreDroppedAndOptionsOpen) {
  // With FirstRun stored the splash is skipped; without it the splash shows, but no first-run
  // question follows.
  for (bool firstRunBefore : {true, false}) {
    SCOPED_TRACE(firstRunBefore);
    {
      TRegistry reg;
      reg.DeleteKey(kKesKey);
    }
    if (firstRunBefore) Write(kKesKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("FirstRun"), 0); });
    Write(kSettingsKey, [](TRegistry& r) {
      // A string Language marks the older release; the integer retBusy beside it must go too.
      r.WriteString(QStringLiteral("Language"), QStringLiteral("Deutsch"));
      r.WriteInteger(QStringLiteral("retBusy"), 9);
    });
    // Connection profiles and the hints key lie outside the settings key and must survive.
    Write(kKesKey + QStringLiteral("\\Connections\\Provider"),
          [](TRegistry& r) { r.WriteString(QStringLiteral("UserName"), QStringLiteral("kept")); });
    Write(kHintsKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("108"), 0); });

    kes::test::ScriptedResponder responder;
    ProgramStartup();

    QStringList expectedDialogs{QStringLiteral("TOptionenForm")};
    if (!firstRunBefore) expectedDialogs.prepend(QStringLiteral("TSplashForm"));
    EXPECT_EQ(responder.Dialogs(), expectedDialogs);
    ASSERT_EQ(responder.Boxes().size(), 1);  // no first-run question on this path
    EXPECT_EQ(responder.Boxes()[0].caption, QStringLiteral("New Version"));
    EXPECT_TRUE(responder.Boxes()[0].text.endsWith(QStringLiteral("\rPress 'OK' to open the configuration-dialog!")));
    // Flags of exactly MB_ICONINFORMATION carry no buttons flag, so the box offers only OK.
    EXPECT_EQ(responder.Boxes()[0].flags, unsigned{MB_ICONINFORMATION});

    TRegistry reg;
    reg.OpenKey(kSettingsKey, true);
    QStringList values;
    reg.GetValueNames(values);
    EXPECT_TRUE(values.isEmpty()) << values.join(QLatin1Char(',')).toStdString();
    // Both are back at their defaults: 1 for retBusy and 1000, English, for Language.
    EXPECT_EQ(MainForm->options->retBusy, 1);
    EXPECT_EQ(MainForm->options->Language, 1000);
    reg.OpenKey(kKesKey + QStringLiteral("\\Connections\\Provider"), false);
    EXPECT_EQ(reg.ReadString(QStringLiteral("UserName")), QStringLiteral("kept"));
    EXPECT_TRUE(reg.KeyExists(kHintsKey));
    // This path neither creates nor removes FirstRun.
    EXPECT_EQ(HasFirstRun(), firstRunBefore);
    EXPECT_EQ(OptionenForm->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(MenuTexts().size(), 4);
    EndRun();
  }
}

TEST_F(Startup, NormalStartAsksNothingAndSpeaksTheStoredLanguage) {
  Write(kKesKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("FirstRun"), 0); });
  // Language 0 is German; FirstRun 0 above skips the splash and the question.
  Write(kSettingsKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("Language"), 0); });
  kes::test::ScriptedResponder responder;
  ProgramStartup();
  EXPECT_TRUE(responder.Dialogs().isEmpty());
  EXPECT_TRUE(responder.Boxes().isEmpty());
  EXPECT_EQ(OptionenForm->windowTitle(), QStringLiteral("Optionen"));
  EXPECT_EQ(MenuTexts(), (QStringList{QStringLiteral("-"), QStringLiteral("&Einstellungen..."),
                                      QStringLiteral("&Info..."), QStringLiteral("&Beenden")}));
  EXPECT_EQ(MainForm->RxTrayIcon1->toolTip(), QStringLiteral("Kestrelon (Deutsch)"));
  EXPECT_FALSE(MainForm->isNT);
  // No help file beside the program: a help request is answered quietly.
  ASSERT_FALSE(QFileInfo::exists(Application->HelpFile()));
  // HelpContext reports success although no help file exists.
  EXPECT_TRUE(Application->HelpContext(4));
}

// A setting of the wrong type, left by hand or by another program: the
// start goes on with what was read before it and the defaults after it, and
// the user hears of it once.
TEST_F(Startup, ASettingOfTheWrongTypeIsReportedAndTheStartGoesOn) {
  struct Case {
    const char* value;
    std::function<void(TRegistry&)> write;
  };
  // Each case stores a value as a type other than the one the start reads it as.
  const Case cases[] = {
      {"retBusy", [](TRegistry& r) { r.WriteString(QStringLiteral("retBusy"), QStringLiteral("3")); }},
      {"Tutorial", [](TRegistry& r) { r.WriteString(QStringLiteral("Tutorial"), QStringLiteral("1")); }},
      {"Language",
       [](TRegistry& r) { r.WriteExpandString(QStringLiteral("Language"), QStringLiteral("0")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    {
      TRegistry reg;
      reg.OpenKey(kKesKey, true);
      // Only the settings key is removed, so FirstRun written below keeps the start from asking
      // anything.
      reg.DeleteKey(QStringLiteral("Settings"));
    }
    Write(kKesKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("FirstRun"), 0); });
    Write(kSettingsKey, [&](TRegistry& r) {
      // Written before the bad value, so ConnectSc is expected to be read before the error stops
      // the reading.
      r.WriteString(QStringLiteral("ConnectSc"), QStringLiteral("Read before"));
      c.write(r);
    });
    kes::test::ScriptedResponder responder;
    // The error must be caught inside the start and shown, not thrown to the caller.
    ASSERT_NO_THROW(ProgramStartup());
    ASSERT_EQ(responder.Boxes().size(), 1);
    EXPECT_TRUE(responder.Boxes()[0].text.contains(QLatin1StringView(c.value)))
        << responder.Boxes()[0].text.toStdString();
    EXPECT_EQ(responder.Boxes()[0].Icon(), unsigned{MB_ICONERROR});
    // The start completed: the tray menu is there.
    EXPECT_EQ(MenuTexts().size(), 4);
    // Skipped for Language, as ConnectSc is not expected to have been read before it.
    if (QLatin1StringView(c.value) != QLatin1StringView("Language")) {
      EXPECT_EQ(MainForm->options->ConnectSc, QStringLiteral("Read before"));
    }
    EndRun();
  }
}

TEST_F(Startup, TrayMenuItemsWork) {
  Write(kKesKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("FirstRun"), 0); });
  kes::test::ScriptedResponder responder;
  ProgramStartup();
  // Triggered directly, without opening the menu.
  MainForm->Info->trigger();
  MainForm->Einstellungen->trigger();
  EXPECT_EQ(responder.Dialogs(), (QStringList{QStringLiteral("TAboutBox"), QStringLiteral("TOptionenForm")}));
  // A plain click opens the menu by default; Shift+click the options.
  MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, true, QPoint(5, 5));
  // The third recorded dialog is the options dialog opened by the Shift+click.
  EXPECT_EQ(responder.Dialogs().size(), 3);
  MainForm->RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint(5, 5));
  EXPECT_TRUE(MainForm->pmenu->isVisible());
  MainForm->pmenu->hide();
  // The right button with Shift opens nothing.
  MainForm->RxTrayIcon1MouseDown(Qt::RightButton, true, QPoint(5, 5));
  EXPECT_EQ(responder.Dialogs().size(), 3);
  // Exit ends the loop: a loop started afterwards returns at once.
  Application->ResetTerminated();
  MainForm->Beenden->trigger();
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(Startup, OldNTIsRefusedWithItsMessage) {
  Write(kKesKey, [](TRegistry& r) { r.WriteInteger(QStringLiteral("FirstRun"), 0); });
  Application->ResetTerminated();
  // NT 3.51 is below the 4.0 the refusal names.
  kes::winver::SetVersion(VER_PLATFORM_WIN32_NT, 3, 51);
  kes::test::ScriptedResponder responder;
  ProgramStartup();
  // Restored right after the start, so later tests see the default version even if an assertion
  // below fails.
  kes::winver::Reset();
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_EQ(responder.Boxes()[0].caption, QStringLiteral("Error!"));
  EXPECT_EQ(responder.Boxes()[0].text,
            QStringLiteral("Kestrelon requires at least Windows95\n(with DUN-Update 1.2) or WindowsNT 4.0+"));
  EXPECT_EQ(responder.Boxes()[0].Icon(), unsigned{MB_ICONERROR});
  // The version is still recorded as NT although it is refused.
  EXPECT_TRUE(MainForm->isNT);
  // The refusal ends the run rather than cutting the start short.
  EXPECT_TRUE(Application->Terminated());
  // Start-up still completes.
  EXPECT_NE(TCPModule, nullptr);
  EXPECT_EQ(MenuTexts().size(), 4);
}

}  // namespace
