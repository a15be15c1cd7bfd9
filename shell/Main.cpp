#include "Main.h"

#include <QCursor>
#include <algorithm>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>

#include "Abou.h"
#include "Application.h"
#include "Clock.h"
#include "Dialogs.h"
#include "Optionen.h"
#include "Ras.h"
#include "WinVersion.h"
#include "sprache.h"

TMainForm* MainForm = nullptr;

int LanguageOffset() { return MainForm && MainForm->options ? MainForm->options->Language : 1000; }

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128})
    icon.addFile(QStringLiteral(":/kestrelon/icons/kestrelon-%1.png").arg(size), QSize(size, size));
  return icon;
}

TMainForm::TMainForm()
    : RxTrayIcon1(new QSystemTrayIcon(this)), pmenu(new QMenu(this)), OnlineTimer(new TTimer(this)) {
  // Registered before FormCreate, so that the translation there already
  // reaches this form's tray icon.
  Application->RegisterForm(this);
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Kestrelon"));
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  pmenu->setObjectName(QStringLiteral("pmenu"));
  RxTrayIcon1->setObjectName(QStringLiteral("RxTrayIcon1"));
  RxTrayIcon1->setIcon(ProgramIcon());
  RxTrayIcon1->setToolTip(QStringLiteral("Kestrelon "));
  RxTrayIcon1->setContextMenu(pmenu);
  connect(RxTrayIcon1, &QSystemTrayIcon::activated, this, &TMainForm::TrayActivated);
  OnlineTimer->SetEnabled(false);
  OnlineTimer->SetInterval(1000);
  connect(OnlineTimer, &TTimer::OnTimer, this, &TMainForm::OnlineTimerTimer);
  FormCreate();
}

TMainForm::~TMainForm() { RxTrayIcon1->hide(); }

void TMainForm::FormCreate() {
  options = std::make_unique<TKesOption>();
  TranslateApplication(options->Language);
  OSVERSIONINFO info;
  GetVersionEx(&info);
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) isNT = false;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) isNT = true;
  if (isNT && info.dwMajorVersion < 4) {
    MessageBox(this, LoadText(163, options->Language), QStringLiteral("Error!"), MB_ICONERROR);
    Application->Terminate();
  }
  justConnected = true;
  Application->OnHelp = [](int, int) {
    // No help file, no help: answer the request without troubling anyone.
    return !QFileInfo::exists(Application->HelpFile());
  };
  resize(0, 0);
  hide();
  RxTrayIcon1->show();
  ReadConnections();
}

int TMainForm::FindConnection(const QString& name) const {
  for (int i = static_cast<int>(connections.size()) - 1; i >= 0; --i)
    if (connections[static_cast<std::size_t>(i)]->Name == name) return i;
  return -1;
}

void TMainForm::ReadConnections() {
  connections.clear();
  // The service says how many entries there are when the list is too small
  // for them; the list grows until everything fits.
  std::vector<RASENTRYNAME> entries(25);
  DWORD count = 0;
  DWORD result = RasEnumEntriesA(entries, count);
  for (int attempt = 0; result == ERROR_BUFFER_TOO_SMALL && attempt < 4; ++attempt) {
    entries.resize(std::max<std::size_t>(count, entries.size() * 2));
    result = RasEnumEntriesA(entries, count);
  }
  if (result != 0) return;
  for (DWORD i = 0; i < count && i < entries.size(); ++i) {
    const QString& name = entries[i].szEntryName;
    if (name.isEmpty()) continue;
    connections.push_back(std::make_unique<TKesConnection>(name.left(256)));
  }
}

void TMainForm::BuildMenu() {
  pmenu->clear();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    // An "&" in a name is shown, not taken as the accelerator mark.
    const QString& name = connections[i]->Name;
    QAction* item = pmenu->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                                     &TMainForm::RasClick);
    item->setData(name);
    item->setObjectName(QStringLiteral("RasPt%1").arg(i));
  }
  pmenu->addSeparator();
  const int offset = options->Language;
  Einstellungen = pmenu->addAction(LoadText(1, offset), this, &TMainForm::EinstClick);
  Einstellungen->setObjectName(QStringLiteral("Einstellungen"));
  Info = pmenu->addAction(LoadText(2, offset), this, &TMainForm::InfoClick);
  Info->setObjectName(QStringLiteral("Info"));
  Beenden = pmenu->addAction(LoadText(3, offset), this, &TMainForm::BeendenClick);
  Beenden->setObjectName(QStringLiteral("Beenden"));
}

void TMainForm::RasClick() {
  auto* item = qobject_cast<QAction*>(sender());
  if (!item) return;
  dialName = item->data().toString();
  // Dialing the entry comes with the dial engine.
}

void TMainForm::EinstClick() {
  if (OptionenForm) ShowModal(OptionenForm);
}

void TMainForm::InfoClick() {
  TAboutBox box(this);
  ShowModal(&box);
}

void TMainForm::BeendenClick() { Application->Terminate(); }

void TMainForm::OnlineTimerTimer() {
  // Follows a standing connection; filled in with the dialing.
}

void TMainForm::RxTrayIcon1MouseDown(Qt::MouseButton button, bool shift, const QPoint& where) {
  if (button != Qt::LeftButton) return;
  // Off line (on line comes with the dialing): the configured click action.
  const int action = shift ? options->DoubleClick : options->SingleClick;
  if (action == 2) {
    EinstClick();
  } else if (action == 3 && !shift) {
    pmenu->popup(where);
  }
}

void TMainForm::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
  const bool shift = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  RxTrayIcon1MouseDown(Qt::LeftButton, shift, QCursor::pos());
}
