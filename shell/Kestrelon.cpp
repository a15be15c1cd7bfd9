#include "shell/Kestrelon.h"

#include <QTimer>
#include <cstdio>
#include <ctime>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "shell/Main.h"
#include "net/Module.h"
#include "options/Optionen.h"
#include "platform/Registry.h"
#include "dialing/Dial.h"
#include "dialing/connect.h"
#include "shell/kesoptions.h"
#include "shell/spash.h"
#include "shell/sprache.h"

namespace {

// These two are the program's own words from an earlier release and stay in
// English whatever the language; \r breaks their lines.
const QString kNewVersionCaption = QStringLiteral("New Version");
const QString kNewVersionText = QStringLiteral(
    "With the new version of Kestrelon, the format in\rwhich the options are saved to the "
    "Registry has\rchanged. All your parogram-settings have now been\rdeleted (sorry), but "
    "please do not worry about\rsome connections's extra-settings.\rPress 'OK' to open the "
    "configuration-dialog!");
const QString kFirstRunCaption = QStringLiteral("First run");
const QString kFirstRunText = QStringLiteral(
    "This is your first start of Kestrelon. Would you\rlike to configure it now (you will also "
    "have the\ropportunity to change the language.\rIf you do not configure Kestrelon now, "
    "klick in the\rPopUp-Menu on Settings.");

// The four objects that live as long as the program, in this order.
void CreateLongLivedObjects() {
  CreateForm(MainForm);
  CreateForm(OptionenForm);
  CreateForm(ConnectForm);
  kes::dial::Engine().UseProgressWindow(ConnectForm);
  CreateForm(TCPModule);
}

void CaptionOptions() {
  OptionenForm->setWindowTitle(LoadText(TextId::OptionsCaption, MainForm->options->Language));
}

// What the user hears of the settings file's troubles, in the stored
// language when there is one to speak by the time the box shows (German
// writes "ss" for the sharp s, as the catalogue does).
QString StoreMessage(const kes::registry::DamageReport& report) {
  using kes::registry::StoreProblem;
  const bool german = MainForm && MainForm->options && MainForm->options->Language == 0;
  switch (report.problem) {
    case StoreProblem::InUse:
      return (german ? QStringLiteral("Die Einstellungen werden von einem anderen Programm "
                                      "benutzt:\n%1\nEine Änderung konnte jetzt nicht "
                                      "gespeichert werden. Kestrelon arbeitet weiter.")
                     : QStringLiteral("The settings are in use by another program:\n%1\nA "
                                      "change could not be saved now. Kestrelon goes on."))
          .arg(report.hiveFile);
    case StoreProblem::Unreadable:
      return (german ? QStringLiteral("Die Einstellungsdatei\n%1\nkann nicht gelesen werden: "
                                      "%2\nKestrelon startet mit den Standardeinstellungen und "
                                      "lässt die Datei, wie sie ist.")
                     : QStringLiteral("The settings file\n%1\ncannot be read: %2\nKestrelon "
                                      "starts with default settings and leaves the file as it "
                                      "is."))
          .arg(report.hiveFile, report.cause);
    case StoreProblem::Damaged:
      break;
  }
  return (german ? QStringLiteral("Die Einstellungsdatei\n%1\nwar beschädigt. Sie wurde als\n%2\n"
                                  "aufbewahrt, und Kestrelon startet mit neuen Einstellungen.")
                 : QStringLiteral("The settings file\n%1\nwas damaged. It has been kept as\n%2\n"
                                  "and Kestrelon starts with fresh settings."))
      .arg(report.hiveFile, report.movedTo);
}

}  // namespace

void InstallStoreReports() {
  kes::registry::SetDamageHandler([](const kes::registry::DamageReport& report) {
    // Told once the loop runs, so the start-up order stays as it is.
    QTimer::singleShot(0, [report] {
      MessageBox(
          nullptr, StoreMessage(report), QStringLiteral("Kestrelon"),
          MB_OK | (report.problem == kes::registry::StoreProblem::Unreadable ? MB_ICONERROR
                                                                             : MB_ICONWARNING));
    });
  });
}

void ProgramStartup() {
  Application->ShowMainForm = false;
  Application->SetTitle(QStringLiteral("Kestrelon"));
  Application->SetHelpFile(QStringLiteral("Kestrelon.hlp"));
  // A first start creates the keys of the settings and of every profile:
  // one commit for all of them (each window on the way commits first).
  const kes::registry::WriteBatch gather;

  // A settings file that is there but cannot be read is no first start: no
  // splash, no question, nothing written over it. The user hears why (the
  // store's report) and the program runs on its defaults.
  if (!kes::registry::HiveError(HKEY_CURRENT_USER).isEmpty()) {
    CreateLongLivedObjects();
    Application->HideTaskbarEntry();
    MainForm->BuildMenu();
    CaptionOptions();
    return;
  }

  auto reg = std::make_unique<TRegistry>();
  reg->OpenKey(kKesKey, true);
  if (!reg->ValueExists(QStringLiteral("FirstRun"))) {
    TSplashForm splash;
    ShowModal(&splash);
  }
  reg->CloseKey();

  reg->OpenKey(kSettingsKey, true);
  // A string "Language" is what the release before this one left behind.
  if (reg->ValueExists(QStringLiteral("Language")) &&
      reg->GetDataTypeRaw(QStringLiteral("Language")) == REG_SZ) {
    MessageBox(nullptr, kNewVersionText, kNewVersionCaption, MB_ICONINFORMATION);
    reg->CloseKey();
    // Gone before the settings object is created, whose integer read of the
    // string would fail.
    reg = std::make_unique<TRegistry>();
    reg->OpenKey(kKesKey, true);
    reg->DeleteKey(QStringLiteral("Settings"));
    reg.reset();
    CreateLongLivedObjects();
    MainForm->BuildMenu();
    CaptionOptions();
    ShowModal(OptionenForm);
    return;
  }

  CreateLongLivedObjects();
  Application->HideTaskbarEntry();
  reg->CloseKey();
  reg->OpenKey(kKesKey + QStringLiteral("\\"), true);
  if (!reg->ValueExists(QStringLiteral("FirstRun"))) {
    if (MessageBox(nullptr, kFirstRunText, kFirstRunCaption,
                   MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDYES)
      ShowModal(OptionenForm);
    reg->WriteInteger(QStringLiteral("FirstRun"), 0);
  }
  reg->CloseKey();
  reg.reset();
  MainForm->BuildMenu();
  CaptionOptions();
}

int ProgramMain(int& argc, char** argv) {
  TApplication app(argc, argv);
  app.setApplicationVersion(QStringLiteral(KES_VERSION_STRING));
  InstallStoreReports();
  ProgramStartup();
  if (qEnvironmentVariable("KESTRELON_QUIT_AFTER_START") == QLatin1String("1"))
    QTimer::singleShot(0, &app, [] {
      // For the start-up benchmark: when the first turn of the loop came.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::fprintf(stderr, "first-turn-ns %lld\n",
                   static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      Application->Terminate();
    });
  const int rc = app.Run();
  app.DestroyForms();
  return rc;
}
