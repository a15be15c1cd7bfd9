#include "shell/Main.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <optional>

#include "shell/Abou.h"
#include "dialing/Dial.h"
#include "platform/Exceptions.h"
#include "net/Module.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "options/Optionen.h"
#include "ras/Ras.h"
#include "ras/sim/RasMonitor.h"
#include "platform/WinVersion.h"
#include "shell/sprache.h"

TMainForm* MainForm = nullptr;

namespace {

// Ticks of the on-line timer before a keep-alive probe, for an interval in
// minutes; 0 for none. The settings offer 1 to 99. A stored 0 minutes means
// what it says, no probe; a negative value (a DWORD above 2^31 as it is
// read) would probe at every tick and counts as one minute, and a huge one
// would overflow.
int KeepAliveThreshold(int minutes) {
  if (minutes == 0) return 0;
  const qint64 seconds = std::max<qint64>(minutes, 1) * 60;
  return static_cast<int>(std::min<qint64>(seconds, std::numeric_limits<int>::max()));
}

// The phonebook's entry names in its order; none when it cannot be read.
std::optional<QStringList> PhonebookNames() {
  std::vector<RASENTRYNAME> entries(25);
  DWORD count = 0;
  if (RasEnumerateAll(RasEnumEntriesA, entries, count) != 0) return std::nullopt;
  QStringList names;
  for (DWORD i = 0; i < count && i < entries.size(); ++i) {
    const QString& name = entries[i].szEntryName;
    if (!name.isEmpty()) names << name.left(256);
  }
  return names;
}

}  // namespace

TMainForm::TMainForm()
    : RxTrayIcon1(new QSystemTrayIcon(this)),
      pmenu(new QMenu(this)),
      OnlineTimer(new TTimer(this)),
      markTimer_(new TTimer(this)) {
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
  // The phonebook tool and other programs change entries while we run: the
  // menu shows the phonebook as it is when it opens.
  connect(pmenu, &QMenu::aboutToShow, this, [this] { RefreshConnections(); });
  pmenu->installEventFilter(this);
  OnlineTimer->SetEnabled(false);
  OnlineTimer->SetInterval(1000);
  connect(OnlineTimer, &TTimer::OnTimer, this, &TMainForm::OnlineTimerTimer);
  markTimer_->SetEnabled(false);
  markTimer_->SetInterval(1000);
  connect(markTimer_, &TTimer::OnTimer, this, [this] { ShowOnlineMark(CountConnections() > 0); });
  // The dial engine dials with our profiles and settings; Exit and the
  // on-line timer follow what it does.
  TDialEngine& engine = kes::dial::Engine();
  engine.UseProfiles(&connections);
  connect(&engine, &TDialEngine::DialRequested, this, [this] {
    justConnectedBeforeDial_ = justConnected;
    justConnected = true;
  });
  connect(&engine, &TDialEngine::DialCalledOff, this,
          [this] { justConnected = justConnectedBeforeDial_; });
  connect(&engine, &TDialEngine::DialStarted, this, [this] { SetExitEnabled(false); });
  connect(&engine, &TDialEngine::DialEnded, this, [this] { SetExitEnabled(true); });
  connect(&engine, &TDialEngine::Connected, this, [this] { OnlineTimer->SetEnabled(true); });
  connect(&engine, &TDialEngine::LineGone, this, [this] { OnlineTimer->SetEnabled(false); });
  FormCreate();
  engine.UseSettings(options.get());
}

TMainForm::~TMainForm() {
  RxTrayIcon1->hide();
  TDialEngine& engine = kes::dial::Engine();
  if (engine.UsedProfiles() == &connections) engine.UseProfiles(nullptr);
  if (engine.Settings() == options.get()) engine.UseSettings(nullptr);
  // Without the tray window there are no settings to speak by.
  SetLanguageOffset(1000);
}

void TMainForm::FormCreate() {
  // A stored value of the wrong type stops the read with an error naming
  // it. The program starts all the same, with what was read and the
  // defaults for the rest, once the user has been told.
  options = std::make_unique<TKesOption>(/*load=*/false);
  try {
    options->Load();
  } catch (const Exception& e) {
    Application->ShowException(e.Message());
  }
  // Every window speaks the language of these settings from now on.
  SetLanguageOffset(options->Language);
  TranslateApplication(options->Language);
  OSVERSIONINFO info;
  GetVersionEx(&info);
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) isNT = false;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) isNT = true;
  if (isNT && info.dwMajorVersion < 4) {
    MessageBox(this, LoadText(TextId::SystemTooOld, options->Language), QStringLiteral("Error!"),
               MB_ICONERROR);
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
  // A connection may stand already (made by another program).
  ShowOnlineMark(CountConnections() > 0);
  ReadConnections();
}

int TMainForm::FindConnection(const QString& name) const {
  return ::FindConnection(connections, name);
}

void TMainForm::ReadConnections() {
  AdoptConnections(PhonebookNames().value_or(QStringList()));
}

bool TMainForm::RefreshConnections() {
  // The service reads its phonebook again only when the file changed, so
  // this is cheap enough for every look at the menu and every dial.
  const std::optional<QStringList> names = PhonebookNames();
  if (!names) return false;
  QStringList current;
  for (const auto& profile : connections) current << profile->Name;
  if (current == *names) return false;
  AdoptConnections(*names);
  if (separator_) {
    // Only the entries change: the fixed items keep their state (Exit stays
    // off while a dial is under way).
    for (QAction* item : pmenu->actions()) {
      if (item == separator_) break;
      pmenu->removeAction(item);
      // Perhaps the very item whose click brought us here.
      item->deleteLater();
    }
    InsertEntryItems(separator_);
  }
  return true;
}

void TMainForm::AdoptConnections(const QStringList& names) {
  if (QThread::currentThread()->loopLevel() <= 1) retired_.clear();
  std::vector<std::unique_ptr<TKesConnection>> adopted;
  adopted.reserve(static_cast<std::size_t>(names.size()));
  for (const QString& name : names) {
    auto same = std::find_if(connections.begin(), connections.end(), [&name](const auto& profile) {
      return profile && profile->Name == name;
    });
    adopted.push_back(same != connections.end() ? std::move(*same)
                                                : std::make_unique<TKesConnection>(name));
  }
  for (auto& gone : connections)
    if (gone) retired_.push_back(std::move(gone));
  connections = std::move(adopted);

  // A stored value a profile cannot read counted as absent; the user hears
  // of it once in a run, in one box for all of them, not at every reading
  // of the list. Told once the loop runs, as damage to the store is: the
  // start-up goes on in its order.
  QStringList unreadable;
  for (const auto& profile : connections)
    for (const QString& problem : profile->Unreadable)
      if (!reportedUnreadable_.contains(problem)) unreadable << problem;
  if (unreadable.isEmpty()) return;
  for (const QString& problem : unreadable) reportedUnreadable_.insert(problem);
  const bool german = options && options->Language == 0;
  const QString text =
      (german ? QStringLiteral("Einige gespeicherte Verbindungseinstellungen konnten nicht "
                               "gelesen werden und wurden ausgelassen:\n%1")
              : QStringLiteral("Some stored connection settings could not be read and were "
                               "left out:\n%1"))
          .arg(unreadable.join(QLatin1Char('\n')));
  QTimer::singleShot(0, this, [text] { Application->ShowException(text); });
}

void TMainForm::InsertEntryItems(QAction* before) {
  for (std::size_t i = 0; i < connections.size(); ++i) {
    // An "&" in a name is shown, not taken as the accelerator mark.
    const QString& name = connections[i]->Name;
    auto* item = new QAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), pmenu);
    connect(item, &QAction::triggered, this, &TMainForm::RasClick);
    item->setData(name);
    item->setObjectName(QStringLiteral("RasPt%1").arg(i));
    pmenu->insertAction(before, item);
  }
}

void TMainForm::BuildMenu() {
  pmenu->clear();
  InsertEntryItems(nullptr);
  separator_ = pmenu->addSeparator();
  const int offset = options->Language;
  Einstellungen =
      pmenu->addAction(LoadText(TextId::MenuSettings, offset), this, &TMainForm::EinstClick);
  Einstellungen->setObjectName(QStringLiteral("Einstellungen"));
  Info = pmenu->addAction(LoadText(TextId::MenuInfo, offset), this, &TMainForm::InfoClick);
  Info->setObjectName(QStringLiteral("Info"));
  Beenden = pmenu->addAction(LoadText(TextId::MenuExit, offset), this, &TMainForm::BeendenClick);
  Beenden->setObjectName(QStringLiteral("Beenden"));
}

TKesConnection* TMainForm::ProfileOf(const QString& entry) {
  const int index = FindConnection(entry);
  return index < 0 ? nullptr : connections[static_cast<std::size_t>(index)].get();
}

void TMainForm::ConnectTo(const QString& entry) {
  // The entry may have left the phonebook since the menu was shown or the
  // click was set up; a new one gets its profile here.
  RefreshConnections();
  const TKesConnection* profile = ProfileOf(entry);
  if (!profile) {
    // A click set up for an entry that is no longer in the phonebook.
    const int offset = options->Language;
    MessageBox(this,
               offset == 0 ? QStringLiteral("Die Verbindung '%1' gibt es nicht (mehr).\nBitte wählen Sie in den Einstellungen eine andere.").arg(entry)
                           : QStringLiteral("There is no connection '%1' (any more).\nPlease choose another one in the settings.").arg(entry),
               LoadText(TextId::ErrorCaption, offset), MB_OK | MB_ICONERROR);
    return;
  }
  dialName = entry;
  kes::dial::Engine().StartAfresh();
  Dial(dialName, profile->UserName, profile->Password);
}

void TMainForm::RasClick() {
  auto* item = qobject_cast<QAction*>(sender());
  if (!item) return;
  ConnectTo(item->data().toString());
}

void TMainForm::SetExitEnabled(bool enabled) {
  if (!pmenu->actions().isEmpty()) pmenu->actions().last()->setEnabled(enabled);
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
  TDialEngine& engine = kes::dial::Engine();
  if (justConnected) {
    const TKesConnection* current = ProfileOf(engine.CurrentEntry);
    Tag = (current && current->KeepAliveMode != 0) ? KeepAliveThreshold(current->BeginAfter) : 0;
    // The service's monitor stands in for the system's monitor program. It
    // opens beside the tray, not modally: this tick must go on.
    if (isNT) kes::ras::ShowMonitorWindow();
  }
  ShowOnlineMark(CountConnections() > 0);
  engine.LineStands();
  const QString& programsOf = options->ProgRun ? engine.MainEntry : engine.CurrentEntry;
  ++KeepAliveTicks;
  if (Tag != 0 && KeepAliveTicks > Tag) {
    // Cleared before probing: a failing probe is then reported once per
    // interval, not again at every tick while its error box is open, and
    // the ticks that come while the probe waits count toward the next.
    KeepAliveTicks = 0;
    const TKesConnection* probed = ProfileOf(programsOf);
    if (probed && TCPModule) {
      // The probe's wait handles messages: whatever they do, this window
      // may be gone when it ends.
      const QPointer<TMainForm> self(this);
      try {
        TCPModule->SendKeepAlive(*probed);
      } catch (const Exception& e) {
        // The usual error display; the timer goes on.
        Application->ShowException(e.Message());
      }
      if (!self) return;
    }
  }
  engine.CloseProgressOnLine(justConnected);
  if (justConnected) {
    // Set before the programs start: a failing one shows a box, and the
    // next tick inside it must not start them again.
    justConnected = false;
    connectedSince = GetTickCount();
    if (const TKesConnection* launched = ProfileOf(programsOf))
      LaunchPrograms(*launched, [this](TextId id) { return LoadText(id, options->Language); });
  }
}

bool TMainForm::ShowStatistics(const QString& name, std::uint32_t since, int language, bool animation) {
  using ShowStatsDlg = bool (*)(const char*, std::uint32_t, std::int32_t, std::uint32_t);
  // Loaded at each use and never unloaded, as the library expects.
  auto* library = new QLibrary(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libVimbrel.so")));
  if (!library->load()) {
    delete library;
    throw Exception(QStringLiteral("Error opening Vimbrel.dll"));
  }
  auto show = reinterpret_cast<ShowStatsDlg>(library->resolve("showStatsDlg"));
  if (!show) throw Exception(QStringLiteral("Could not find showStatsDlg in Vimbrel.dll"));
  return show(name.toUtf8().constData(), since, language, animation ? 1u : 0u);
}

void TMainForm::ShowRasMonitor(const QString& device) {
  using MonitorDlg = DWORD (*)(const char*, RASMONITORDLG*);
  // Looked up at each use; the library stays loaded (QLibrary does not
  // unload it when the object goes).
  QLibrary library(kes::ras::MonitorLibraryPath());
  if (!library.load()) throw Exception(QStringLiteral("Error opening rasdlg.dll"));
  auto monitor = reinterpret_cast<MonitorDlg>(library.resolve("RasMonitorDlgA"));
  if (!monitor) throw Exception(QStringLiteral("Could not find RasMonitorDlgA in rasdlg.dll"));
  RASMONITORDLG info;
  info.dwSize = kRasMonitorDlgSize;
  info.hwndOwner = this;
  monitor(device.toUtf8().constData(), &info);
}

void TMainForm::RxTrayIcon1MouseDown(Qt::MouseButton button, bool shift, const QPoint& where) {
  if (button != Qt::LeftButton) return;
  const int count = CountConnections();
  ShowOnlineMark(count > 0);
  if (count > 0) {
    if (isNT) {
      ShowRasMonitor(kes::dial::Engine().ActiveConnections.front().szDeviceName);
    } else if (!ShowStatistics(kes::dial::Engine().CurrentEntry, connectedSince, options->Language,
                               options->Animation)) {
      OnlineTimer->SetEnabled(false);
      SetExitEnabled(true);
    }
    return;
  }
  // Off line: the configured click action.
  const int action = shift ? options->DoubleClick : options->SingleClick;
  if (action == 1) {
    ConnectTo(shift ? options->ConnectDc : options->ConnectSc);
  } else if (action == 2) {
    EinstClick();
  } else if (action == 3 && !shift) {
    menuShown_.start();
    firstRelease_ = 0;
    pmenu->popup(where);
  }
}

void TMainForm::ShowOnlineMark(bool online) {
  markTimer_->SetEnabled(online);
  if (online == onlineMark_) return;
  onlineMark_ = online;
  RxTrayIcon1->setIcon(online ? OnlineIcon() : ProgramIcon());
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The menu takes every press while it is open. The second press of a
  // double click on the icon closed the menu its first press had opened,
  // or, where the menu opens over the icon, chose the item under it and
  // dialled. A press on the icon leaves the menu open and chooses nothing;
  // later, a press on an item that covers the icon is a choice like any.
  if (watched == pmenu && event->type() == QEvent::MouseButtonRelease && menuShown_.isValid() &&
      firstRelease_ == 0) {
    // The release of the click that opened the menu: its time is the
    // user's, however late a busy machine hands it to us.
    firstRelease_ = static_cast<QMouseEvent*>(event)->timestamp();
  }
  if (watched == pmenu &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    const auto* press = static_cast<QMouseEvent*>(event);
    const QRect icon = RxTrayIcon1->geometry();
    const QPoint at = press->globalPosition().toPoint();
    if (icon.isValid() && icon.contains(at)) {
      const bool onMenu = pmenu->rect().contains(pmenu->mapFromGlobal(at));
      const auto interval =
          static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
      const bool sameClick =
          menuShown_.isValid() &&
          (firstRelease_ != 0 ? press->timestamp() - firstRelease_ <= interval
                              : static_cast<quint64>(menuShown_.elapsed()) <= interval);
      if (!onMenu || sameClick) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
  // A double click is one click to the user: its first press has acted
  // already. Acting again opened the options twice, dialled twice, or
  // closed the menu just opened.
  if (reason != QSystemTrayIcon::Trigger) return;
  // While one of our windows waits for an answer (the options, the
  // statistics, a question), a click brings it to the front instead of
  // starting another one inside it.
  if (QWidget* waiting = QApplication::activeModalWidget()) {
    waiting->raise();
    waiting->activateWindow();
    return;
  }
  const bool shift = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  RxTrayIcon1MouseDown(Qt::LeftButton, shift, QCursor::pos());
}
