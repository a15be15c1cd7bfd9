#include "dialing/Dial.h"

#include <algorithm>
#include <optional>

#include <QApplication>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "dialing/Passwort.h"
#include "dialing/Rasext.h"
#include "dialing/connect.h"
#include "shell/sprache.h"

namespace {

int Language() { return LanguageOffset(); }
QString Text(TextId id) { return LoadText(id, Language()); }

QString ErrorString(DWORD error) {
  QString text;
  if (RasGetErrorStringA(error, text) != 0) text.clear();
  return text.left(99);  // what fits the service's 100-byte buffer
}

// The hourglass for as long as the dial is being started, whatever happens.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The catalogue's line for each state the service reports.
std::optional<TextId> StateTextId(DWORD state) {
  if (state <= 21) return TextId::FirstStateLine + static_cast<int>(state);
  switch (state) {
    case RASCS_Interactive: return TextId::StateInteractive;
    case RASCS_RetryAuthentication: return TextId::StateRetryAuthentication;
    case RASCS_CallbackSetByCaller: return TextId::StateCallbackSetByCaller;
    case RASCS_PasswordExpired: return TextId::StatePasswordExpired;
    case RASCS_Connected: return TextId::StateConnected;
    case RASCS_Disconnected: return TextId::StateDisconnected;
    default: return std::nullopt;
  }
}

}  // namespace

namespace kes::dial {

TDialEngine& Engine() {
  static TDialEngine* const engine = new TDialEngine;  // lives as long as the process
  return *engine;
}

ErrorKind Classify(DWORD error) {
  switch (error) {
    case 0:
    case ERROR_USER_DISCONNECTION:
      return ErrorKind::None;
    case 629: case 641: case 650: case 652: case 660: case 668:
    case 674: case 675: case 676: case 677: case 678: case 679:
    case 718: case 719: case 721:
      return ErrorKind::Retry;
    default:
      return ErrorKind::Fatal;
  }
}

void Reset() { Engine().Clear(); }

}  // namespace kes::dial

TDialEngine::TDialEngine() = default;

TDialEngine::~TDialEngine() = default;

void TDialEngine::UseProfiles(const Profiles* profiles) { profiles_ = profiles; }

void TDialEngine::UseSettings(const TKesOption* settings) { settings_ = settings; }

void TDialEngine::UseProgressWindow(TConnectForm* window) {
  if (progress_) disconnect(this, &TDialEngine::ProgressLine, progress_, nullptr);
  progress_ = window;
  if (window) connect(this, &TDialEngine::ProgressLine, window, &TConnectForm::AddLine);
}

TConnectForm* TDialEngine::ProgressWindow() const { return progress_; }

const TKesConnection* TDialEngine::Profile(const QString& entry) const {
  if (!profiles_) return nullptr;
  const int index = FindConnection(*profiles_, entry);
  return index < 0 ? nullptr : (*profiles_)[static_cast<std::size_t>(index)].get();
}

QStringList TDialEngine::ProfileNames() const {
  QStringList names;
  if (profiles_)
    for (const auto& profile : *profiles_) names << profile->Name;
  return names;
}

void TDialEngine::AddLine(const QString& line) { emit ProgressLine(line); }

void TDialEngine::CloseProgress() {
  if (progress_) progress_->close();
}

void TDialEngine::ProgressEnded() { emit DialEnded(); }

void TDialEngine::StartAfresh() {
  Redialing = false;
  if (progress_) progress_->DropPendingFinish();
}

void TDialEngine::LineStands() { RetryCount = 0; }

void TDialEngine::CloseProgressOnLine(bool firstTick) {
  if (!progress_) return;
  if (progress_->isVisible()) {
    ConnectedClose = true;
    progress_->close();
  }
  // Closing may have run events; the window is still checked.
  if (firstTick && progress_) {
    progress_->MultiRunning = false;
    progress_->MultiIndex = -1;
  }
}

void TDialEngine::Clear() {
  ActiveConnections.assign(100, RASCONN{});
  RetryCount = 0;
  Redialing = false;
  ConnectedClose = false;
  CurrentEntry.clear();
  MainEntry.clear();
  RememberedUser.clear();
  RememberedPassword.clear();
  EntryProperties = RASENTRY{};
}

// Asks for the credentials; false when the user cancelled.
bool TDialEngine::Prompt(const QString& entry, const TKesConnection& profile, QString& userName,
                         QString& password) {
  TPasswortForm prompt;
  if (progress_ && progress_->isVisible()) progress_->close();
  prompt.labConnection->setText(entry);
  prompt.editUser->setText(userName);
  prompt.editPass->setText(password);
  if (profile.AskForName) {
    prompt.EnableEdit(prompt.editUser, RememberedUser);
    if (!RememberedUser.isEmpty()) prompt.AutoConfirm = true;
  }
  if (profile.AskForPassword) {
    prompt.EnableEdit(prompt.editPass, RememberedPassword);
    if (!RememberedPassword.isEmpty()) prompt.AutoConfirm = true;
  }
  if (ShowModal(&prompt) != 1) return false;
  userName = prompt.editUser->text();
  password = prompt.editPass->text();
  RememberedUser = userName;
  RememberedPassword = password;
  return true;
}

// A report that ends the dial without error: the line stands (Connected) or
// it was given up (Disconnected).
void TDialEngine::Finished(RASCONNSTATE state) {
  if (!Redialing && (state == RASCS_Connected || state == RASCS_Disconnected)) {
    if (state == RASCS_Connected) emit Connected();
    AddLine(Text(TextId::CloseWindowInOneSecond));
    WaitProcessing(2000);
    ConnectedClose = true;
    CloseProgress();
  }
  VerifyEnumeration();
}

// A redial or a MultiDial step reached an entry that is no longer in the
// phonebook (the tray's own clicks say so before they get here). The user is
// told, and what the progress window was doing for that dial ends.
void TDialEngine::NoProfile(const QString& entry) {
  const bool german = Language() == 0;
  MessageBox(nullptr,
             german ? QStringLiteral("Die Verbindung '%1' gibt es nicht (mehr); sie wird nicht gewählt.").arg(entry)
                    : QStringLiteral("There is no connection '%1' (any more); it is not dialled.").arg(entry),
             Text(TextId::ErrorCaption), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  if (progress_ && (progress_->isVisible() || progress_->MultiRunning)) progress_->ScheduleClose();
}

int TDialEngine::CountConnections() {
  std::vector<RASCONN> found(100);
  DWORD count = 0;
  const DWORD result = RasEnumConnectionsA(found, count);
  if (result != 0 && result != ERROR_BUFFER_TOO_SMALL) return -1;
  // The table keeps its hundred records; the first one is what counts.
  ActiveConnections.assign(100, RASCONN{});
  for (DWORD i = 0; i < count && i < found.size(); ++i) ActiveConnections[i] = found[i];
  return static_cast<int>(count);
}

void TDialEngine::VerifyEnumeration() {
  if (CountConnections() < 0)
    MessageBox(nullptr, Text(TextId::ConnectionsNotListed), Text(TextId::DisasterCaption),
               MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool TDialEngine::HangUp() {
  emit LineGone();
  emit DialEnded();
  return RasHangUpA(ActiveConnections.front().hrasconn) == 0;
}

QString TDialEngine::StateText(DWORD state, DWORD error) const {
  if (error != 0) return Text(TextId::ErrorPrefix) + ErrorString(error) + QStringLiteral(" [") + QString::number(error) + QLatin1Char(']');
  const auto id = StateTextId(state);
  if (!id) return {};
  if (id == TextId::ConnectingToDevice) return Format(Text(*id), {EntryProperties.szDeviceName});
  if (id == TextId::ConnectedToDeviceType) return Format(Text(*id), {EntryProperties.szDeviceType});
  return Text(*id);
}

void TDialEngine::Dial(const QString& entry, const QString& userName, const QString& password) {
  // The next on-line tick is the first of a new connection. A dial that
  // stops before dialling puts the mark back, or the connection that stands
  // would start its programs again; a redial that stops is over.
  emit DialRequested();
  const auto nothingDialled = [this] {
    emit DialCalledOff();
    Redialing = false;
  };
  const TKesConnection* found = Profile(entry);
  if (!found) {  // no profile: nothing to dial with
    nothingDialled();
    NoProfile(entry);
    return;
  }
  const TKesConnection& profile = *found;

  QString user = userName;
  QString pass = password;
  if (profile.AskForName || profile.AskForPassword) {
    if (!Prompt(entry, profile, user, pass)) {
      nothingDialled();
      return;
    }
  }
  emit DialStarted();
  if (!Redialing) RetryCount = 0;
  CurrentEntry = entry;
  if (MainEntry.isEmpty()) MainEntry = entry;

  if (CountConnections() > 0) {
    if (MessageBox(nullptr, Text(TextId::OnlyOneConnectionHangUp),
                   Text(TextId::OnlyOneConnectionCaption),
                   MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES) {
      HangUp();
    } else {
      // The connection goes on as before, and can be left by Exit.
      nothingDialled();
      emit DialEnded();
    }
    return;
  }
  // A line that dropped leaves the on-line timer running; its ticks must
  // not take this dial for a connection before it stands.
  emit LineGone();

  WaitCursor hourglass;
  if (progress_) {
    progress_->setWindowTitle(Format(Text(TextId::ConnectToCaption), {entry}));
    progress_->ClearLines();
    progress_->show();
  }

  RASDIALPARAMS params;
  params.szEntryName = entry;
  params.szUserName = user;
  params.szPassword = pass;

  EntryProperties = RASENTRY{};
  const DWORD propertiesResult = RasGetEntryProperties(entry, EntryProperties);
  if (propertiesResult != 0) AddLine(QStringLiteral("Scheisse") + QString::number(propertiesResult));

  HRASCONN handle = 0;
  // The reports come back to this engine for as long as it is there.
  const QPointer<TDialEngine> self(this);
  const DWORD result = RasDialA(
      params,
      [self](unsigned message, RASCONNSTATE state, DWORD error) {
        if (self) self->Notify(message, state, error);
      },
      handle);
  if (result != 0)
    MessageBox(nullptr, Format(Text(TextId::DialFailed), {ErrorString(result)}),
               Text(TextId::FatalErrorCaption), MB_OK | MB_ICONERROR);
}

void TDialEngine::DialStored(const QString& entry) {
  const TKesConnection* profile = Profile(entry);
  if (!profile) {
    Dial(entry, QString(), QString());  // which tells the user
    return;
  }
  Dial(entry, profile->UserName, profile->Password);
}

void TDialEngine::Redial() {
  while (HangUp()) WaitProcessing(1000);
  ++RetryCount;
  Redialing = true;
  if (progress_) progress_->ClearLines();
  DialStored(CurrentEntry);
}

// The most retries the byte-sized count can run through and still mark a
// fatal error with R + 10.
constexpr int kMostRetries = 245;

void TDialEngine::Notify(unsigned /*message*/, RASCONNSTATE state, DWORD error) {
  Redialing = false;
  ConnectedClose = false;
  AddLine(StateText(state, error));

  // The count is a byte: a stored number of retries it cannot pass (or
  // whose "given up" mark R + 10 it cannot hold) would redial for ever.
  const int retries = std::min(settings_ ? settings_->retBusy : 1, kMostRetries);
  switch (kes::dial::Classify(error)) {
    case kes::dial::ErrorKind::None:
      Finished(state);
      return;

    case kes::dial::ErrorKind::Retry:
      if (RetryCount < retries) {
        ++RetryCount;
        AddLine(Text(TextId::AnErrorOccurred));
        AddLine(Format(Text(TextId::BeginRedial), {QString::number(RetryCount), QString::number(retries)}));
        AddLine(Text(TextId::BeginOnceDeviceReset));
        AddLine(Text(TextId::PleaseWait));
        if (progress_) {
          progress_->NextAction = TConnectForm::DoRedial;
          progress_->Timer->SetEnabled(true);
        }
      } else if (RetryCount >= retries + 2) {
        AddLine(Text(TextId::CloseWindowInOneSecond));
        WaitProcessing(2000);
        CloseProgress();
        Finished(state);
      } else if (settings_ && settings_->MultiDial) {
        CloseProgress();
        ContinueMultiDial();
      } else {
        // Without MultiDial there is nothing else to try: say so, and let
        // the window close itself after the user has read it.
        MessageBox(nullptr, Text(TextId::RetriesUsedUp), Text(TextId::ErrorCaption),
                   MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        Redialing = false;
        RetryCount = 0;
        AddLine(Text(TextId::RetriesUsedUpLine));
        if (progress_) progress_->ScheduleClose();
      }
      return;

    case kes::dial::ErrorKind::Fatal:
      MessageBox(nullptr,
                 Format(Text(TextId::ErrorRedialCannotFix),
                        {QString::number(error), ErrorString(error)}),
                 Text(TextId::FatalDialErrorCaption),
                 MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
      RetryCount = static_cast<std::uint8_t>(retries + 10);
      if (progress_) progress_->ScheduleClose();
      return;
  }
}

void TDialEngine::ContinueMultiDial() {
  if (!progress_) return;  // the window carries the steps out
  if (progress_->MultiRunning) {
    progress_->NextAction = TConnectForm::NextMultiEntry;
  } else {
    progress_->ClearLines();
    progress_->NextAction = TConnectForm::OfferMultiDial;
  }
  progress_->Timer->SetEnabled(true);
}

void Dial(const QString& entry, const QString& userName, const QString& password) {
  kes::dial::Engine().Dial(entry, userName, password);
}
void DialStored(const QString& entry) { kes::dial::Engine().DialStored(entry); }
void Redial() { kes::dial::Engine().Redial(); }
bool HangUp() { return kes::dial::Engine().HangUp(); }
int CountConnections() { return kes::dial::Engine().CountConnections(); }
void VerifyEnumeration() { kes::dial::Engine().VerifyEnumeration(); }
void DialNotify(unsigned message, RASCONNSTATE state, DWORD error) {
  kes::dial::Engine().Notify(message, state, error);
}
QString StateText(DWORD state, DWORD error) { return kes::dial::Engine().StateText(state, error); }
void ContinueMultiDial() { kes::dial::Engine().ContinueMultiDial(); }
