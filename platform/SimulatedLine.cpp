/*
 * Simulates a dial-up line service on top of a phonebook file. Dialling an entry turns the entry's
 * behaviour steps into a script of progress reports. The script is played back one report per
 * single-shot timer timeout to the caller's progress function. Each dial becomes a shared
 * Connection in the table, which HangUp, EnumConnections, GetProjectionInfo and
 * GetConnectionStatistics reach by handle. A connection ends by hang-up, by a failing last report,
 * or by a scheduled drop after it connected. Timer callbacks hold only weak references to the
 * service and the connection, so either may vanish inside a progress function.
 */
#include "SimulatedLine.h"

#include <QDir>
#include <QMap>
#include <algorithm>
#include <utility>

#include "Clock.h"
#include "NetCounters.h"
#include "Phonebook.h"
#include "PhonebookDialog.h"
#include "ServiceText.h"

namespace kes::ras {

namespace {

// A function-local static, so the hooks set by SetPhonebookDialogs are shared by every service
// object; a hook member left empty falls back to the real dialog or tool.
PhonebookDialogs& Dialogs() {
  static PhonebookDialogs dialogs;
  return dialogs;
}

// Process-wide, so that a handle of one service object never names a
// connection of another (tests make several).
HRASCONN NextHandle() {
  // The loop skips 0 when the counter wraps, because 0 is what Dial leaves in the handle on
  // failure, so no connection can ever be found by handle 0.
  static HRASCONN last = 0;
  do ++last;
  while (last == 0);
  return last;
}

struct Report {
  std::uint32_t delayMs;
  RASCONNSTATE state;
  DWORD error;
};

// Every script opens the port and starts connecting the device. Answering outcomes then go on
// through authentication. A device failure repeats RASCS_ConnectDevice with the error instead of
// moving on. Each delay counts from the previous report, since Deliver arms the next report only
// after the current one is delivered.
std::vector<Report> Script(LineOutcome outcome) {
  std::vector<Report> script = {
      {0, RASCS_OpenPort, 0},
      {kPortOpenMs, RASCS_PortOpened, 0},
      {kConnectDeviceMs, RASCS_ConnectDevice, 0},
  };
  const auto untilAuthenticate = [&] {
    script.push_back({kDeviceConnectedMs, RASCS_DeviceConnected, 0});
    script.push_back({kAllDevicesMs, RASCS_AllDevicesConnected, 0});
    script.push_back({kAuthenticateMs, RASCS_Authenticate, 0});
  };
  switch (outcome) {
    case LineOutcome::Connect:
    case LineOutcome::Drop:
      untilAuthenticate();
      script.push_back({kAuthNotifyMs, RASCS_AuthNotify, 0});
      script.push_back({kAuthenticatedMs, RASCS_Authenticated, 0});
      script.push_back({kConnectedMs, RASCS_Connected, 0});
      break;
    case LineOutcome::Busy:
      script.push_back({kBusyMs, RASCS_ConnectDevice, ERROR_LINE_BUSY});
      break;
    case LineOutcome::NoAnswer:
      script.push_back({kNoAnswerMs, RASCS_ConnectDevice, ERROR_NO_ANSWER});
      break;
    case LineOutcome::NoCarrier:
      script.push_back({kNoCarrierMs, RASCS_ConnectDevice, ERROR_NO_CARRIER});
      break;
    case LineOutcome::NoDialTone:
      script.push_back({kNoDialToneMs, RASCS_ConnectDevice, ERROR_NO_DIALTONE});
      break;
    case LineOutcome::AuthFail:
      untilAuthenticate();
      script.push_back({kAuthFailMs, RASCS_Authenticate, ERROR_AUTHENTICATION_FAILURE});
      break;
  }
  return script;
}

// A field over its system limit makes Dial fail with ERROR_INVALID_PARAMETER before the phonebook
// is read; the entry name itself is not checked here.
bool TooLong(const RASDIALPARAMS& p) {
  return p.szUserName.size() > UNLEN || p.szPassword.size() > PWLEN ||
         p.szDomain.size() > RAS_MaxEntryName || p.szPhoneNumber.size() > RAS_MaxPhoneNumber ||
         p.szCallbackNumber.size() > RAS_MaxPhoneNumber;
}

// "~/..." for paths under the home folder, and the end of a path that does
// not fit: the file name is what the user needs most.
QString FitPath(const QString& prefix, const QString& path) {
  QString shown = QDir::toNativeSeparators(path);
  const QString home = QDir::homePath();
  // home.size() > 1 keeps a home of "/" from turning every absolute path into "~..."; the added
  // '/' keeps home "/home/u" from matching "/home/u2/x". Example: "/home/u/a.pbk" becomes
  // "~/a.pbk".
  if (home.size() > 1 && shown.startsWith(home + u'/')) shown = u'~' + shown.mid(home.size());
  const auto bytes = [](const QString& s) { return s.toUtf8().size(); };
  // The limit is counted in UTF-8 bytes, not characters.
  if (bytes(prefix + shown) <= kMaxErrorTextBytes) return prefix + shown;
  // Characters are dropped from the front one at a time until the prefix, "..." and the tail fit,
  // so the file name at the end lasts longest; if even the prefix and "..." are too long, the tail
  // ends up empty.
  QString tail = shown;
  while (!tail.isEmpty() && bytes(prefix + QStringLiteral("...") + tail) > kMaxErrorTextBytes)
    tail.remove(0, 1);
  return prefix + QStringLiteral("...") + tail;
}

}  // namespace

// Members left empty fall back to the real dialogs and the phonebook tool.
void SetPhonebookDialogs(PhonebookDialogs dialogs) {
  Dialogs() = std::move(dialogs);
}

struct SimulatedLineService::Impl {
  // One dial: what EnumConnections reports, the script and the position reached in it, and once
  // connected the counters behind GetConnectionStatistics. It cannot be copied because it owns its
  // timer.
  struct Connection {
    HRASCONN handle = 0;
    QString entryName;
    QString deviceName;
    QString deviceType;
    DWORD speed = 0;
    RasDialFunc notify;
    std::vector<Report> script;
    // Index of the next report; Deliver advances it before notifying.
    std::size_t next = 0;
    // Set only for a Drop outcome: the time after connecting until the line drops.
    std::optional<std::uint32_t> dropAfterMs;
    // The next report, and once connected the drop. A connection can end
    // inside this timer's own timeout (a hang-up from the progress
    // function); the timer then leaves through deleteLater, since a QObject
    // must not be destroyed while it delivers an event.
    TTimer* timer = NewTimer();
    // Set by StandConnected; from then on a timeout means the drop.
    bool connected = false;
    // Set by Remove and by the service's destructor; every later timeout returns at once.
    bool ended = false;
    // Taken at connection; the base for dwConnectDuration.
    std::uint32_t connectedTick = 0;
    QString interfaceName;
    // The counters at connection; the statistics are the difference from them.
    netcounters::InterfaceCounters baseline;
    // The latest counters read, kept when the interface can no longer be read.
    netcounters::InterfaceCounters last;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // After ReleaseTimerIfEnded the pointer is null, so this delete then does nothing.
    ~Connection() { delete timer; }

    static TTimer* NewTimer() {
      auto* t = new TTimer();
      // Disabled until Arm starts it; single-shot, so each report arms the next one itself.
      t->SetEnabled(false);
      t->SetSingleShot(true);
      return t;
    }
    void Stop() {
      // Only disables the timer and keeps the object, since its own timeout may be running.
      if (timer) timer->SetEnabled(false);
    }
    // Called at the end of each timeout.
    void ReleaseTimerIfEnded() {
      if (!ended || !timer) return;
      // Taken out of the connection first, so ~Connection does not delete it a second time;
      // disconnecting it keeps a pending timeout from calling back into a finished connection.
      TTimer* t = std::exchange(timer, nullptr);
      t->disconnect();
      t->SetEnabled(false);
      t->deleteLater();
    }
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // Replaced by Book whenever the configured path changes.
  std::unique_ptr<Phonebook> book;
  std::vector<ConnectionPtr> table;  // in the order dialled
  // Dials per entry name. The count picks the behaviour step of the next dial, survives hang-ups,
  // moves with renames and is dropped on delete.
  QMap<QString, int> attempts;
  // Lets a report that outlives the service (it was destroyed inside a
  // progress function) notice and stop touching it.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  Phonebook& Book() {
    const QString path = PhonebookPath();
    // When PhonebookPath now names another file, the old book is replaced, so entries of one file
    // are never served for another.
    if (!book || book->Path() != path) book = std::make_unique<Phonebook>(path);
    return *book;
  }

  // A linear search over the table; ended connections have already been erased from it.
  ConnectionPtr Find(HRASCONN handle) const {
    for (const auto& c : table)
      if (c->handle == handle) return c;
    return nullptr;
  }

  // The connection is marked ended before it is stopped, so a timeout already under way returns at
  // its check. Callers holding the shared pointer keep the object alive.
  void Remove(const ConnectionPtr& c) {
    c->ended = true;
    c->Stop();
    table.erase(std::remove(table.begin(), table.end(), c), table.end());
  }

  void Arm(const ConnectionPtr& c, std::uint32_t programMs) {
    // Does nothing once ReleaseTimerIfEnded has given the timer up.
    if (c->timer) c->timer->Start(programMs);
  }

  // No report follows the last one, so on a connected line a timeout can only be the drop armed by
  // StandConnected.
  void OnTimer(const ConnectionPtr& c) {
    if (c->ended) return;
    if (c->connected) {
      Remove(c);  // the line dropped
      return;
    }
    Deliver(c);
  }

  void Deliver(const ConnectionPtr& c) {
    // Copied, not referenced: Remove, or a hang-up in the progress function, may change the
    // connection.
    const Report report = c->script[c->next++];
    const bool last = c->next == c->script.size();
    // The state changes before the progress function runs. A caller that enumerates or asks for
    // statistics from inside it then already sees the line gone or connected.
    if (last && report.error != 0) Remove(c);
    if (last && report.error == 0) StandConnected(c);

    const std::weak_ptr<int> serviceAlive = alive;
    // Copied: a hang-up inside the function must not destroy it mid-call.
    const RasDialFunc notify = c->notify;
    // Arms the next report only if the service and the connection still live and a report remains.
    // It also runs when the progress function throws, after which the exception goes on.
    const auto afterwards = [&] {
      if (serviceAlive.expired() || c->ended || last) return;
      Arm(c, c->script[c->next].delayMs);
    };
    try {
      // Without a progress function the script still runs; only the reports are not seen.
      if (notify) notify(0, report.state, report.error);
    } catch (...) {
      afterwards();
      throw;
    }
    afterwards();
  }

  // Counts on the interface of the default route ("lo" when there is none), so the statistics hold
  // only traffic after connecting. An unreadable interface starts from zero counters.
  void StandConnected(const ConnectionPtr& c) {
    c->connected = true;
    c->connectedTick = GetTickCount();
    c->interfaceName = netcounters::DefaultRouteInterface();
    if (c->interfaceName.isEmpty()) c->interfaceName = QStringLiteral("lo");
    c->baseline = netcounters::ReadInterfaceCounters(c->interfaceName)
                      .value_or(netcounters::InterfaceCounters{});
    c->last = c->baseline;
    if (c->dropAfterMs) Arm(c, *c->dropAfterMs);
  }

  // An entry's dials so far follow it to its new name.
  void CarryAttempts(const QString& oldName, const QString& newName) {
    // A rename onto itself keeps the count. An existing count under the new name is overwritten.
    if (oldName != newName && attempts.contains(oldName))
      attempts.insert(newName, attempts.take(oldName));
  }

  // One connection per device: Dial refuses a second one with ERROR_PORT_ALREADY_OPEN while the
  // first is still in the table.
  bool DeviceInUse(const QString& deviceName) const {
    return std::any_of(table.begin(), table.end(),
                       [&](const ConnectionPtr& c) { return c->deviceName == deviceName; });
  }
};

SimulatedLineService::SimulatedLineService() : d_(std::make_unique<Impl>()) {}

// Connections still held elsewhere are marked ended. Timer callbacks also see alive expire once d_
// is destroyed.
SimulatedLineService::~SimulatedLineService() {
  for (const auto& c : d_->table) {
    c->ended = true;
    c->Stop();
  }
}

int SimulatedLineService::Attempts(const QString& name) const {
  // 0 for an entry never dialled.
  return d_->attempts.value(name);
}

// count is set to the number needed even when the buffer is too small, so a caller can resize and
// call again; spare slots are cleared. When loading fails, count stays 0.
DWORD SimulatedLineService::EnumEntries(std::vector<RASENTRYNAME>& entries, DWORD& count) {
  count = 0;
  Phonebook& book = d_->Book();
  if (const DWORD rc = book.Load()) return rc;
  const auto& all = book.Entries();
  count = static_cast<DWORD>(all.size());
  if (all.size() > entries.size()) return ERROR_BUFFER_TOO_SMALL;
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = i < all.size() ? RASENTRYNAME{all[i].name} : RASENTRYNAME{};
  return ERROR_SUCCESS;
}

// As with EnumEntries: count is the number needed, and spare slots are cleared.
DWORD SimulatedLineService::EnumConnections(std::vector<RASCONN>& connections, DWORD& count) {
  const auto& table = d_->table;
  count = static_cast<DWORD>(table.size());
  if (table.size() > connections.size()) return ERROR_BUFFER_TOO_SMALL;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (i < table.size()) {
      const auto& c = *table[i];
      connections[i] = RASCONN{c.handle, c.entryName, c.deviceType, c.deviceName};
    } else {
      connections[i] = RASCONN{};
    }
  }
  return ERROR_SUCCESS;
}

// Returns as soon as the connection is set up; its progress and outcome reach notify later, from
// the timer. handle stays 0 on every failure.
DWORD SimulatedLineService::Dial(const RASDIALPARAMS& params, RasDialFunc notify,
                                 HRASCONN& handle) {
  handle = 0;
  if (TooLong(params)) return ERROR_INVALID_PARAMETER;
  Phonebook& book = d_->Book();
  if (const DWORD rc = book.Load()) return rc;
  const PhonebookEntry* entry = book.Find(params.szEntryName);
  if (!entry) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  const auto steps = ParseBehaviour(entry->behaviour);
  if (!steps || steps->empty()) return ERROR_CORRUPT_PHONEBOOK;  // Load validated it
  if (d_->DeviceInUse(entry->deviceName)) return ERROR_PORT_ALREADY_OPEN;

  // The attempt number indexes the behaviour steps, and the last step repeats. With steps [Busy,
  // Connect], the first dial gives Busy and every later dial gives Connect. The count grows even
  // for a dial refused for its credentials.
  int& attempt = d_->attempts[entry->name];
  const LineStep step =
      (*steps)[std::min<std::size_t>(static_cast<std::size_t>(attempt), steps->size() - 1)];
  ++attempt;
  LineOutcome outcome = step.outcome;
  const bool answers = outcome == LineOutcome::Connect || outcome == LineOutcome::Drop;
  // Credentials are checked only where the entry sets them, and they matter only for a line that
  // answers; a busy or unanswered line fails before authentication.
  const bool refused =
      (!entry->acceptUser.isEmpty() && params.szUserName != entry->acceptUser) ||
      (!entry->acceptPassword.isEmpty() && params.szPassword != entry->acceptPassword);
  if (answers && refused) outcome = LineOutcome::AuthFail;

  auto c = std::make_shared<Impl::Connection>();
  c->handle = NextHandle();
  c->entryName = entry->name;
  c->deviceName = entry->deviceName;
  c->deviceType = entry->deviceType;
  c->speed = entry->speed;
  c->notify = std::move(notify);
  c->script = Script(outcome);
  if (outcome == LineOutcome::Drop) c->dropAfterMs = step.dropAfterSeconds * 1000;
  QObject::connect(c->timer, &TTimer::OnTimer,
                   [impl = d_.get(), alive = std::weak_ptr<int>(d_->alive),
                    weak = std::weak_ptr<Impl::Connection>(c)] {
                     if (alive.expired()) return;
                     // A strong reference for the whole report: the progress
                     // function may hang this connection up.
                     const auto self = weak.lock();
                     if (!self) return;
                     // Its destructor runs however OnTimer leaves, exceptions included, so an
                     // ended connection gives up its timer at the end of its own timeout.
                     struct Release {
                       Impl::Connection& c;
                       ~Release() { c.ReleaseTimerIfEnded(); }
                     } release{*self};
                     impl->OnTimer(self);
                   });
  d_->table.push_back(c);
  // Even the first report, with delay 0, is delivered from the timer, not from inside Dial.
  d_->Arm(c, c->script.front().delayMs);
  handle = c->handle;
  return ERROR_SUCCESS;
}

// Unknown or already ended handles give ERROR_INVALID_HANDLE, since Remove takes connections out
// of the table. No report is sent for a hang-up.
DWORD SimulatedLineService::HangUp(HRASCONN handle) {
  const auto c = d_->Find(handle);
  if (!c) return ERROR_INVALID_HANDLE;
  d_->Remove(c);
  return ERROR_SUCCESS;
}

// Two phonebook errors get texts naming the file, shortened by FitPath. Every other code, and a
// write error with no known cause, gets the general text.
DWORD SimulatedLineService::GetErrorString(DWORD code, QString& text) {
  if (code == ERROR_CORRUPT_PHONEBOOK) {
    text = FitPath(SystemText("The phonebook file is damaged and was left as it is: "),
                   d_->Book().Path());
    return ERROR_SUCCESS;
  }
  if (code == ERROR_CANNOT_WRITE_PHONEBOOK) {
    // Why and where, so that the user can mend it (a read-only file, a full disk).
    const QString path = d_->Book().Path();
    const QString why = PhonebookWriteProblem(path);
    if (!why.isEmpty()) {
      // The cause goes into the text only when it takes at most 40 UTF-8 bytes.
      const QString prefix =
          why.toUtf8().size() <= 40
              ? SystemText("The phonebook file cannot be written (%1): ").arg(why)
              : SystemText("The phonebook file cannot be written: ");
      text = FitPath(prefix, path);
      return ERROR_SUCCESS;
    }
  }
  text = ErrorText(code);
  return ERROR_SUCCESS;
}

// The password is returned only when it was saved. The number and domain fields are cleared, not
// read from the entry.
DWORD SimulatedLineService::GetEntryDialParams(RASDIALPARAMS& params, bool& passwordSaved) {
  passwordSaved = false;
  Phonebook& book = d_->Book();
  if (const DWORD rc = book.Load()) return rc;
  const PhonebookEntry* entry = book.Find(params.szEntryName);
  if (!entry) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  params.szUserName = entry->dialUser;
  params.szPassword = entry->passwordSaved ? entry->dialPassword : QString();
  params.szPhoneNumber.clear();
  params.szCallbackNumber.clear();
  params.szDomain.clear();
  passwordSaved = entry->passwordSaved;
  return ERROR_SUCCESS;
}

DWORD SimulatedLineService::SetEntryDialParams(const RASDIALPARAMS& params, bool removePassword) {
  // removePassword is inverted into the flag that keeps the password.
  return d_->Book().SetDialParams(params.szEntryName, params.szUserName, params.szPassword,
                                  !removePassword);
}

DWORD SimulatedLineService::RenameEntry(const QString& oldName, const QString& newName) {
  const DWORD rc = d_->Book().Rename(oldName, newName);
  // Counts move only when the book accepted the rename.
  if (rc == ERROR_SUCCESS) d_->CarryAttempts(oldName, newName);
  return rc;
}

DWORD SimulatedLineService::DeleteEntry(const QString& name) {
  const DWORD rc = d_->Book().Remove(name);
  if (rc == ERROR_SUCCESS) d_->attempts.remove(name);
  return rc;
}

DWORD SimulatedLineService::CreatePhonebookEntry(QWidget* owner) {
  if (Dialogs().createEntry) return Dialogs().createEntry(owner);
  return CreateEntryWithDialog(owner, d_->Book());
}

// The entry must exist before any hook runs. With a hook, no new name comes back, so attempts are
// not carried.
DWORD SimulatedLineService::EditPhonebookEntry(QWidget* owner, const QString& name) {
  Phonebook& book = d_->Book();
  if (const DWORD rc = book.Load()) return rc;
  if (!book.Find(name)) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  if (Dialogs().editEntry) return Dialogs().editEntry(owner, name);
  QString newName;
  const DWORD rc = EditEntryWithDialog(owner, book, name, &newName);
  if (rc == ERROR_SUCCESS) d_->CarryAttempts(name, newName);
  return rc;
}

bool SimulatedLineService::OpenPhonebookWindow() {
  // Without a hook, the phonebook tool is started on the current book's path.
  if (Dialogs().openWindow) return Dialogs().openWindow();
  return StartPhonebookTool(d_->Book().Path());
}

DWORD SimulatedLineService::GetEntryProperties(const QString& name, RASENTRY& entry) {
  Phonebook& book = d_->Book();
  if (const DWORD rc = book.Load()) return rc;
  const PhonebookEntry* found = book.Find(name);
  if (!found) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  entry.szLocalPhoneNumber = found->phoneNumber;
  entry.szDeviceType = found->deviceType;
  entry.szDeviceName = found->deviceName;
  return ERROR_SUCCESS;
}

DWORD SimulatedLineService::GetProjectionInfo(HRASCONN handle, DWORD protocol, RASPPPIP& info) {
  const auto c = d_->Find(handle);
  if (!c) return ERROR_INVALID_HANDLE;
  if (protocol != RASP_PppIp) return ERROR_INVALID_PARAMETER;
  if (!c->connected) return ERROR_PORT_NOT_CONNECTED;
  QString address = netcounters::InterfaceIPv4(netcounters::DefaultRouteInterface());
  if (address.isEmpty()) address = QStringLiteral("127.0.0.1");
  info.dwError = 0;
  info.szIpAddress = address;
  return ERROR_SUCCESS;
}

DWORD SimulatedLineService::GetConnectionStatistics(HRASCONN handle, RAS_STATS& stats) {
  const auto c = d_->Find(handle);
  if (!c) return ERROR_INVALID_HANDLE;
  if (!c->connected) return ERROR_PORT_NOT_CONNECTED;
  // An interface that went away keeps its last numbers; one whose counters
  // went back (it was reset) counts from there.
  if (const auto now = netcounters::ReadInterfaceCounters(c->interfaceName)) {
    // Example: with a baseline of 1000 and a reading of 300, the baseline becomes 300, so 0 bytes
    // are reported.
    if (now->txBytes < c->baseline.txBytes) c->baseline.txBytes = now->txBytes;
    if (now->rxBytes < c->baseline.rxBytes) c->baseline.rxBytes = now->rxBytes;
    c->last = *now;
  }
  stats.dwBytesXmited = c->last.txBytes - c->baseline.txBytes;
  stats.dwBytesRcved = c->last.rxBytes - c->baseline.rxBytes;
  stats.dwBps = c->speed;
  stats.dwConnectDuration = GetTickCount() - c->connectedTick;
  return ERROR_SUCCESS;
}

}  // namespace kes::ras
