#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "profiles/kesconnection.h"
#include "shell/Icons.h"
#include "shell/kesoptions.h"

class QMenu;
class QAction;
class TTimer;

// The program's main form: never shown, it carries the tray icon, its menu
// and the on-line timer, and owns the global settings.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  TMainForm();
  ~TMainForm() override;

  void BuildMenu();
  // The menu's last item is Exit: off while a dial is under way.
  void SetExitEnabled(bool enabled);
  // Index of the profile named exactly `name` (the last one when several
  // are), -1 when none.
  int FindConnection(const QString& name) const;
  // One profile per phonebook entry, in phonebook order. A profile whose
  // entry is still there stays the same object, with its unsaved edits.
  void ReadConnections();
  // Brings the profiles and the menu's entries up to date with the
  // phonebook, which other programs may change while this one runs; true
  // when something changed. A phonebook that cannot be read just now leaves
  // both as they are.
  bool RefreshConnections();

  QSystemTrayIcon* RxTrayIcon1;
  QMenu* pmenu;
  TTimer* OnlineTimer;

  bool isNT = false;
  std::vector<std::unique_ptr<TKesConnection>> connections;
  std::unique_ptr<TKesOption> options;
  std::uint32_t connectedSince = 0;
  // The keep-alive threshold of the current connection in on-line ticks,
  // 0 for none (the form's Tag, as it always was).
  int Tag = 0;
  QString dialName;
  // The next on-line tick is the first of a new connection: set by each
  // dial, cleared by that tick.
  bool justConnected = true;

  // The menu's fixed items (rebuilt by BuildMenu).
  QAction* Einstellungen = nullptr;
  QAction* Info = nullptr;
  QAction* Beenden = nullptr;

 public slots:
  void RasClick();
  void EinstClick();
  void InfoClick();
  void BeendenClick();
  void OnlineTimerTimer();
  // A click on the icon: `button`, with Shift held or not.
  void RxTrayIcon1MouseDown(Qt::MouseButton button, bool shift, const QPoint& where);
  // The icon carries the on-line mark while a connection stands.
  void ShowOnlineMark(bool online);

 protected:
  // Keeps the menu open against the second press of a double click on the
  // icon.
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // Opens the statistics library's dialog; false when the user hung up there.
  bool ShowStatistics(const QString& name, std::uint32_t since, int language, bool animation);
  // The service's connection monitor (NT family).
  void ShowRasMonitor(const QString& device);

 private:
  void FormCreate();
  // Dials `entry` with its profile's credentials; an error box when it has
  // no profile.
  void ConnectTo(const QString& entry);
  TKesConnection* ProfileOf(const QString& entry);
  void TrayActivated(QSystemTrayIcon::ActivationReason reason);
  // Makes `connections` follow `names`: profiles of entries that stay are
  // kept, new ones are loaded, those of entries gone are retired.
  void AdoptConnections(const QStringList& names);
  // One item per profile, inserted before `before` (appended when null).
  void InsertEntryItems(QAction* before);

  // Profiles of entries that left the phonebook. A handler further up may
  // still hold one (a probe or a box of the programs waits in its own
  // loop), so they go only when the list is read from the outermost loop.
  std::vector<std::unique_ptr<TKesConnection>> retired_;
  // The separator between the entries and the fixed items.
  QAction* separator_ = nullptr;
  // While the mark shows, the connection is looked at once a second, so
  // that the mark goes with it however it ends (a hang-up, a dropped line,
  // another program).
  TTimer* markTimer_;
  bool onlineMark_ = false;
  // What justConnected was before the dial under way asked for a new
  // connection; it comes back when the dial is called off.
  bool justConnectedBeforeDial_ = true;
  // When a click on the icon last opened the menu (real time: what makes
  // two presses one double click is the user's hand, not program time).
  QElapsedTimer menuShown_;
  // The event time of the first release the menu saw after that, 0 before.
  quint64 firstRelease_ = 0;

  // What ReadConnections has told the user already could not be read.
  QSet<QString> reportedUnreadable_;
};

extern TMainForm* MainForm;
