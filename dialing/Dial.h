#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

#include "profiles/kesconnection.h"
#include "ras/Ras.h"
#include "shell/kesoptions.h"

class TConnectForm;

// The dial engine: one phonebook entry at a time, each progress report a
// line of the progress window, redials after a busy line up to the set
// number, MultiDial when they are used up, and the one-connection rule.
//
// It dials with the profiles and the settings it is handed (the tray
// window's own) and tells what happens by its signals; the tray window
// follows them with its Exit item and its on-line timer.
class TDialEngine : public QObject {
  Q_OBJECT

 public:
  using Profiles = TKesConnections;

  TDialEngine();
  ~TDialEngine() override;

  // Where the profiles and the settings come from. Without profiles no
  // entry has one (and none is dialled); without settings a busy line is
  // redialled once and MultiDial is off.
  void UseProfiles(const Profiles* profiles);
  void UseSettings(const TKesOption* settings);
  const Profiles* UsedProfiles() const { return profiles_; }
  const TKesOption* Settings() const { return settings_; }
  // The window that shows the progress and carries out the steps a report
  // decides; without one the lines go nowhere.
  void UseProgressWindow(TConnectForm* window);
  TConnectForm* ProgressWindow() const;

  // The profile named exactly `entry` (the last one when several are), null
  // when there is none.
  const TKesConnection* Profile(const QString& entry) const;
  // The names of all profiles, in their order.
  QStringList ProfileNames() const;

  void Dial(const QString& entry, const QString& userName, const QString& password);
  void DialStored(const QString& entry);
  void Redial();
  bool HangUp();
  int CountConnections();
  void VerifyEnumeration();
  void Notify(unsigned message, RASCONNSTATE state, DWORD error);
  QString StateText(DWORD state, DWORD error) const;
  void ContinueMultiDial();
  // The progress window went: no dial is under way any more.
  void ProgressEnded();

  // What the tray window tells the engine.
  // A dial the user starts is a new one: what a redial cancelled at its
  // prompt left behind is forgotten, and so is the finish a run given up a
  // moment ago still has pending (it would hang the new dial up).
  void StartAfresh();
  // An on-line tick: the line stands, the next dial's retries count from
  // zero.
  void LineStands();
  // The line stands: the progress window goes without hanging up, if it is
  // still there; at the first tick of a connection a MultiDial run is over.
  void CloseProgressOnLine(bool firstTick);

  // Back to the state of a fresh program run; what it was handed stays.
  void Clear();

  // The latest enumeration of active connections; its first record is the
  // connection HangUp acts on.
  std::vector<RASCONN> ActiveConnections = std::vector<RASCONN>(100);
  // Busy retries of the current dial. A byte, as it always was: it counts up
  // twice per redial and R + 10 after a fatal error wraps at 256.
  std::uint8_t RetryCount = 0;
  // Set by Redial before it dials; cleared by every progress report.
  bool Redialing = false;
  // Set just before the progress window is closed because the line stands, so
  // that closing it does not hang up.
  bool ConnectedClose = false;
  QString CurrentEntry;
  // The entry a MultiDial run started with.
  QString MainEntry;
  QString RememberedUser;
  QString RememberedPassword;
  RASENTRY EntryProperties;

 signals:
  // A dial is asked for: the next on-line tick is the first of a new
  // connection.
  void DialRequested();
  // The dial asked for stops before it went out (no profile, the prompt
  // cancelled, the connection that stands kept): what DialRequested
  // changed goes back, or the connection that stands would start its
  // programs again.
  void DialCalledOff();
  // A dial goes out: Exit waits until it is over.
  void DialStarted();
  // No dial is under way any more: Exit is back.
  void DialEnded();
  // The line stands: the on-line timer starts.
  void Connected();
  // No line of ours stands (hung up, or a new dial is about to go out): the
  // on-line timer stops.
  void LineGone();
  // One line for the progress window.
  void ProgressLine(const QString& line);

 private:
  bool Prompt(const QString& entry, const TKesConnection& profile, QString& userName,
              QString& password);
  void Finished(RASCONNSTATE state);
  void NoProfile(const QString& entry);
  void AddLine(const QString& line);
  void CloseProgress();

  const Profiles* profiles_ = nullptr;
  const TKesOption* settings_ = nullptr;
  QPointer<TConnectForm> progress_;
};

// The engine's steps as the program has always named them, on the
// process's engine.
void Dial(const QString& entry, const QString& userName, const QString& password);
// Dial with the credentials of the entry's profile.
void DialStored(const QString& entry);
// Hang up and dial the current entry again.
void Redial();
// True when the service accepted the hang-up of the active connection.
bool HangUp();
// Active connections, -1 when they cannot be enumerated.
int CountConnections();
void VerifyEnumeration();
// The progress function handed to the service.
void DialNotify(unsigned message, RASCONNSTATE state, DWORD error);
// One progress line.
QString StateText(DWORD state, DWORD error);
void ContinueMultiDial();

namespace kes::dial {
// The process's one engine.
TDialEngine& Engine();

enum class ErrorKind { None, Retry, Fatal };
ErrorKind Classify(DWORD error);
// Back to the state of a fresh program run (tests).
void Reset();
}  // namespace kes::dial
