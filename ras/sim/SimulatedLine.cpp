#include "ras/sim/SimulatedLine.h"

#include <time.h>

#include <QDir>
#include <QMap>
#include <algorithm>
#include <utility>

#include "platform/Clock.h"
#include "ras/sim/LineTable.h"
#include "ras/NetCounters.h"
#include "ras/sim/Phonebook.h"
#include "ras/sim/PhonebookDialog.h"
#include "ras/ServiceText.h"

namespace kes::ras {

namespace {

PhonebookDialogs& Dialogs() {
  static PhonebookDialogs dialogs;
  return dialogs;
}

// Process-wide, so that a handle of one service object never names a
// connection of another (tests make several). The shared table hands out
// handles for all programs; this one keeps them apart from what this process
// gave out before, also when the table could not be had.
HRASCONN& LastHandle() {
  static HRASCONN last = 0;
  return last;
}

HRASCONN NextHandle(HRASCONN sharedNext = 0) {
  HRASCONN& last = LastHandle();
  if (sharedNext != 0 && sharedNext > last) last = sharedNext - 1;
  do ++last;
  while (last == 0);
  return last;
}

quint32 NextServiceId() {
  static quint32 last = 0;
  return ++last;
}

// The clock every process shares, for the time a line has stood in another
// program (program time is each program's own).
quint64 MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<quint64>(now.tv_sec) * 1000 + static_cast<quint64>(now.tv_nsec) / 1000000;
}

// How often a program with a line of its own looks whether another one hung
// it up (program time).
constexpr std::uint32_t kWatchMs = 1000;

struct Report {
  std::uint32_t delayMs;
  RASCONNSTATE state;
  DWORD error;
};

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
  if (home.size() > 1 && shown.startsWith(home + u'/')) shown = u'~' + shown.mid(home.size());
  const auto bytes = [](const QString& s) { return s.toUtf8().size(); };
  if (bytes(prefix + shown) <= kMaxErrorTextBytes) return prefix + shown;
  QString tail = shown;
  while (!tail.isEmpty() && bytes(prefix + QStringLiteral("...") + tail) > kMaxErrorTextBytes)
    tail.remove(0, 1);
  return prefix + QStringLiteral("...") + tail;
}

}  // namespace

void SetPhonebookDialogs(PhonebookDialogs dialogs) {
  Dialogs() = std::move(dialogs);
}

struct SimulatedLineService::Impl {
  struct Connection {
    HRASCONN handle = 0;
    QString entryName;
    QString deviceName;
    QString deviceType;
    DWORD speed = 0;
    RasDialFunc notify;
    std::vector<Report> script;
    std::size_t next = 0;
    std::optional<std::uint32_t> dropAfterMs;
    // The next report, and once connected the drop. A connection can end
    // inside this timer's own timeout (a hang-up from the progress
    // function); the timer then leaves through deleteLater, since a QObject
    // must not be destroyed while it delivers an event.
    TTimer* timer = NewTimer();
    bool connected = false;
    bool ended = false;
    bool endingElsewhere = false;  // another program hung it up
    std::uint32_t connectedTick = 0;
    quint64 connectedMs = 0;  // MonotonicMs, for other programs
    QString interfaceName;
    netcounters::InterfaceCounters baseline;
    netcounters::InterfaceCounters last;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { delete timer; }

    static TTimer* NewTimer() {
      auto* t = new TTimer();
      t->SetEnabled(false);
      t->SetSingleShot(true);
      return t;
    }
    void Stop() {
      if (timer) timer->SetEnabled(false);
    }
    // Called at the end of each timeout.
    void ReleaseTimerIfEnded() {
      if (!ended || !timer) return;
      TTimer* t = std::exchange(timer, nullptr);
      t->disconnect();
      t->SetEnabled(false);
      t->deleteLater();
    }
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  std::unique_ptr<Phonebook> book;
  std::vector<ConnectionPtr> table;  // in the order dialled
  QMap<QString, int> attempts;
  // Lets a report that outlives the service (it was destroyed inside a
  // progress function) notice and stop touching it.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // The connections of other programs, as the shared table showed them at
  // the last look, hung-up ones left out.
  const lines::Owner self = lines::Self(NextServiceId());
  std::vector<lines::Line> foreign;
  // Runs while this service has lines, so that a hang-up from another
  // program reaches a dial in progress (and a line that stands) in time.
  TTimer* watch = [] {
    auto* t = new TTimer();
    t->SetEnabled(false);
    t->SetInterval(kWatchMs);
    return t;
  }();

  ~Impl() {
    // Left through deleteLater: the service may end inside the watch's own
    // timeout (a progress function it called).
    watch->disconnect();
    watch->SetEnabled(false);
    watch->deleteLater();
  }

  // Lines of other programs count here; another service object of this
  // program keeps its lines to itself, as it always did (a program has one,
  // tests make several side by side).
  bool OtherProgram(const lines::Line& l) const {
    return l.owner.pid != self.pid || l.owner.start != self.start;
  }

  // Lines of other programs that hold a device or count as connections.
  bool Counts(const lines::Line& l) const {
    return OtherProgram(l) && l.state != lines::LineState::HungUp;
  }

  lines::Line LineOf(const Connection& c) const {
    lines::Line l;
    l.owner = self;
    l.handle = c.handle;
    l.state = c.connected ? lines::LineState::Connected : lines::LineState::Dialling;
    l.speed = c.speed;
    l.entryName = c.entryName;
    l.deviceName = c.deviceName;
    l.deviceType = c.deviceType;
    if (c.connected) {
      l.interfaceName = c.interfaceName;
      l.txBaseline = c.baseline.txBytes;
      l.rxBaseline = c.baseline.rxBytes;
      l.connectedMs = c.connectedMs;
    }
    return l;
  }

  // Brings the shared table and this service's lines together: ours go in
  // as they are now (also after the file was lost or damaged), ours that
  // another program hung up stay marked until they end here and are listed
  // in `hungUp`, and `foreign` is refreshed.
  void Sync(std::vector<HRASCONN>* hungUp = nullptr) {
    std::vector<lines::Line> others;
    const bool ok = lines::Update([&](lines::Table& t) {
      std::vector<HRASCONN> marked;
      std::erase_if(t.lines, [&](const lines::Line& l) {
        if (!(l.owner == self)) return false;
        if (!Find(l.handle)) return true;  // ended here
        if (l.state == lines::LineState::HungUp) {
          marked.push_back(l.handle);
          if (hungUp) hungUp->push_back(l.handle);
        }
        return false;
      });
      for (const auto& c : table) {
        if (std::find(marked.begin(), marked.end(), c->handle) != marked.end()) continue;
        const lines::Line want = LineOf(*c);
        const auto it = std::find_if(t.lines.begin(), t.lines.end(), [&](const lines::Line& l) {
          return l.owner == self && l.handle == c->handle;
        });
        if (it == t.lines.end())
          t.lines.push_back(want);
        else
          *it = want;
      }
      for (const auto& l : t.lines)
        if (Counts(l)) others.push_back(l);
      return true;
    });
    foreign = ok ? std::move(others) : std::vector<lines::Line>{};
  }

  // Looks at the shared table and ends the dials another program hung up:
  // a line that stood just leaves the table (as a dropped one does); a dial
  // in progress hears, as its next and last report at the next turn of the
  // loop, that it was ended as by a hang-up of the user. Never a report from
  // in here: this runs inside enumerations too.
  void Watch() {
    std::vector<HRASCONN> hungUp;
    Sync(&hungUp);
    for (const HRASCONN h : hungUp) {
      const auto c = Find(h);
      if (!c || c->endingElsewhere) continue;
      if (c->connected) {
        Remove(c);
        continue;
      }
      c->endingElsewhere = true;
      c->script.resize(c->next);
      c->script.push_back({0, RASCS_Disconnected, ERROR_USER_DISCONNECTION});
      Arm(c, 0);
    }
  }

  void UpdateWatch() {
    const bool wanted = !table.empty();
    if (watch->Enabled() != wanted) watch->SetEnabled(wanted);
  }

  const lines::Line* FindForeign(HRASCONN handle) const {
    for (const auto& l : foreign)
      if (l.handle == handle) return &l;
    return nullptr;
  }

  Phonebook& Book() {
    const QString path = PhonebookPath();
    if (!book || book->Path() != path) book = std::make_unique<Phonebook>(path);
    return *book;
  }

  ConnectionPtr Find(HRASCONN handle) const {
    for (const auto& c : table)
      if (c->handle == handle) return c;
    return nullptr;
  }

  void Remove(const ConnectionPtr& c) {
    c->ended = true;
    c->Stop();
    table.erase(std::remove(table.begin(), table.end(), c), table.end());
    UpdateWatch();
    Sync();
  }

  void Arm(const ConnectionPtr& c, std::uint32_t programMs) {
    if (c->timer) c->timer->Start(programMs);
  }

  void OnTimer(const ConnectionPtr& c) {
    if (c->ended) return;
    if (c->connected) {
      Remove(c);  // the line dropped
      return;
    }
    Deliver(c);
  }

  void Deliver(const ConnectionPtr& c) {
    const Report report = c->script[c->next++];
    const bool last = c->next == c->script.size();
    if (last && report.error != 0) Remove(c);
    if (last && report.error == 0) StandConnected(c);

    const std::weak_ptr<int> serviceAlive = alive;
    // Copied: a hang-up inside the function must not destroy it mid-call.
    const RasDialFunc notify = c->notify;
    const auto afterwards = [&] {
      if (serviceAlive.expired() || c->ended || last) return;
      Arm(c, c->script[c->next].delayMs);
    };
    try {
      if (notify) notify(0, report.state, report.error);
    } catch (...) {
      afterwards();
      throw;
    }
    afterwards();
  }

  void StandConnected(const ConnectionPtr& c) {
    c->connected = true;
    c->connectedTick = GetTickCount();
    c->interfaceName = netcounters::DefaultRouteInterface();
    if (c->interfaceName.isEmpty()) c->interfaceName = QStringLiteral("lo");
    c->baseline = netcounters::ReadInterfaceCounters(c->interfaceName)
                      .value_or(netcounters::InterfaceCounters{});
    c->last = c->baseline;
    c->connectedMs = MonotonicMs();
    if (c->dropAfterMs) Arm(c, *c->dropAfterMs);
    Sync();
  }

  // An entry's dials so far follow it to its new name.
  void CarryAttempts(const QString& oldName, const QString& newName) {
    if (oldName != newName && attempts.contains(oldName))
      attempts.insert(newName, attempts.take(oldName));
  }

  bool DeviceInUse(const QString& deviceName) const {
    return std::any_of(table.begin(), table.end(),
                       [&](const ConnectionPtr& c) { return c->deviceName == deviceName; });
  }
};

SimulatedLineService::SimulatedLineService() : d_(std::make_unique<Impl>()) {
  QObject::connect(d_->watch, &TTimer::OnTimer,
                   [impl = d_.get(), alive = std::weak_ptr<int>(d_->alive)] {
                     if (!alive.expired()) impl->Watch();
                   });
}

SimulatedLineService::~SimulatedLineService() {
  for (const auto& c : d_->table) {
    c->ended = true;
    c->Stop();
  }
  // Its lines end with it; other programs see the device free at once.
  d_->table.clear();
  d_->Sync();
}

int SimulatedLineService::Attempts(const QString& name) const {
  return d_->attempts.value(name);
}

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

DWORD SimulatedLineService::EnumConnections(std::vector<RASCONN>& connections, DWORD& count) {
  d_->Watch();
  // Ours and the other programs', in the order dialled (handles only grow).
  std::vector<RASCONN> all;
  for (const auto& c : d_->table)
    all.push_back(RASCONN{c->handle, c->entryName, c->deviceType, c->deviceName});
  for (const auto& l : d_->foreign)
    all.push_back(RASCONN{l.handle, l.entryName, l.deviceType, l.deviceName});
  std::stable_sort(all.begin(), all.end(),
                   [](const RASCONN& a, const RASCONN& b) { return a.hrasconn < b.hrasconn; });
  count = static_cast<DWORD>(all.size());
  if (all.size() > connections.size()) return ERROR_BUFFER_TOO_SMALL;
  for (std::size_t i = 0; i < connections.size(); ++i)
    connections[i] = i < all.size() ? all[i] : RASCONN{};
  return ERROR_SUCCESS;
}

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

  // The device and the handle are taken in the shared table in one step, so
  // that two programs dialling at once never both get the line. Without the
  // table (no folder for it, no lock) the line is this program's alone.
  bool busyElsewhere = false;
  HRASCONN sharedNext = 0;
  lines::Update([&](lines::Table& t) {
    busyElsewhere = std::any_of(t.lines.begin(), t.lines.end(), [&](const lines::Line& l) {
      return d_->Counts(l) && l.deviceName == entry->deviceName;
    });
    if (busyElsewhere) return false;
    sharedNext = NextHandle(t.next);
    t.next = sharedNext + 1 == 0 ? 1 : sharedNext + 1;
    lines::Line l;
    l.owner = d_->self;
    l.handle = sharedNext;
    l.speed = entry->speed;
    l.entryName = entry->name;
    l.deviceName = entry->deviceName;
    l.deviceType = entry->deviceType;
    t.lines.push_back(l);
    return true;
  });
  if (busyElsewhere) return ERROR_PORT_ALREADY_OPEN;

  int& attempt = d_->attempts[entry->name];
  const LineStep step =
      (*steps)[std::min<std::size_t>(static_cast<std::size_t>(attempt), steps->size() - 1)];
  ++attempt;
  LineOutcome outcome = step.outcome;
  const bool answers = outcome == LineOutcome::Connect || outcome == LineOutcome::Drop;
  const bool refused =
      (!entry->acceptUser.isEmpty() && params.szUserName != entry->acceptUser) ||
      (!entry->acceptPassword.isEmpty() && params.szPassword != entry->acceptPassword);
  if (answers && refused) outcome = LineOutcome::AuthFail;

  auto c = std::make_shared<Impl::Connection>();
  c->handle = sharedNext != 0 ? sharedNext : NextHandle();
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
                     struct Release {
                       Impl::Connection& c;
                       ~Release() { c.ReleaseTimerIfEnded(); }
                     } release{*self};
                     impl->OnTimer(self);
                   });
  d_->table.push_back(c);
  d_->UpdateWatch();
  d_->Arm(c, c->script.front().delayMs);
  handle = c->handle;
  return ERROR_SUCCESS;
}

DWORD SimulatedLineService::HangUp(HRASCONN handle) {
  if (const auto c = d_->Find(handle)) {
    d_->Remove(c);
    return ERROR_SUCCESS;
  }
  // Another program's line: marked, so that it counts nowhere from now on
  // and its owner ends the dial at its next look.
  bool found = false;
  lines::Update([&](lines::Table& t) {
    for (auto& l : t.lines) {
      if (l.handle != handle || !d_->Counts(l)) continue;
      l.state = lines::LineState::HungUp;
      found = true;
      return true;
    }
    return false;
  });
  if (!found) return ERROR_INVALID_HANDLE;
  d_->Sync();
  return ERROR_SUCCESS;
}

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
  return d_->Book().SetDialParams(params.szEntryName, params.szUserName, params.szPassword,
                                  !removePassword);
}

DWORD SimulatedLineService::RenameEntry(const QString& oldName, const QString& newName) {
  const DWORD rc = d_->Book().Rename(oldName, newName);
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
  if (!c) d_->Sync();  // another program's line as it is now
  const lines::Line* other = c ? nullptr : d_->FindForeign(handle);
  if (!c && !other) return ERROR_INVALID_HANDLE;
  if (protocol != RASP_PppIp) return ERROR_INVALID_PARAMETER;
  if (c ? !c->connected : other->state != lines::LineState::Connected)
    return ERROR_PORT_NOT_CONNECTED;
  QString address = netcounters::InterfaceIPv4(netcounters::DefaultRouteInterface());
  if (address.isEmpty()) address = QStringLiteral("127.0.0.1");
  info.dwError = 0;
  info.szIpAddress = address;
  return ERROR_SUCCESS;
}

DWORD SimulatedLineService::GetConnectionStatistics(HRASCONN handle, RAS_STATS& stats) {
  const auto c = d_->Find(handle);
  if (!c) {
    // Another program's line as it is now: counted from the same interface
    // and baseline, timed on the clock both share.
    d_->Sync();
    const lines::Line* other = d_->FindForeign(handle);
    if (!other) return ERROR_INVALID_HANDLE;
    if (other->state != lines::LineState::Connected) return ERROR_PORT_NOT_CONNECTED;
    const auto now = netcounters::ReadInterfaceCounters(other->interfaceName);
    stats.dwBytesXmited =
        now && now->txBytes >= other->txBaseline ? now->txBytes - other->txBaseline : 0;
    stats.dwBytesRcved =
        now && now->rxBytes >= other->rxBaseline ? now->rxBytes - other->rxBaseline : 0;
    stats.dwBps = other->speed;
    const quint64 nowMs = MonotonicMs();
    const quint64 since = nowMs - std::min(nowMs, other->connectedMs);
    stats.dwConnectDuration = static_cast<DWORD>(std::min<quint64>(since, 0xFFFFFFFFu));
    return ERROR_SUCCESS;
  }
  if (!c->connected) return ERROR_PORT_NOT_CONNECTED;
  // An interface that went away keeps its last numbers; one whose counters
  // went back (it was reset) counts from there.
  if (const auto now = netcounters::ReadInterfaceCounters(c->interfaceName)) {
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
