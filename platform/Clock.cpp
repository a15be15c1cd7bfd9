#include "platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

// Program time = base + real time since the last change of speed, sped up;
// with manual time it is a counter that only Advance moves.
struct ProgramClock {
  QElapsedTimer real;
  double speedUp = 1.0;
  double baseMs = 0.0;  // program ms at the moment `real` was started
  bool manual = false;
  // Read by GetTickCount, which any thread may call.
  std::atomic<std::uint64_t> manualMs{0};

  ProgramClock() {
    bool ok = false;
    const double envScale = qEnvironmentVariable("KESTRELON_TIME_SCALE").toDouble(&ok);
    if (ok && envScale > 0.0 && std::isfinite(envScale)) speedUp = envScale;
    real.start();
  }
  double RealNowMs() const {
    return baseMs + static_cast<double>(real.nsecsElapsed()) / 1e6 * speedUp;
  }
  std::uint64_t NowMs() const {
    return manual ? manualMs.load() : static_cast<std::uint64_t>(RealNowMs());
  }
};

ProgramClock& Clock() {
  static ProgramClock clock;
  return clock;
}

// The timers running on manual time. `id` names one start of a timer (a
// repeating timer keeps it from tick to tick, as a system timer keeps its
// id); `order` is when it was last put in line, so that timers due together
// fire in the order they were started or re-armed.
struct Armed {
  TTimer* timer;
  std::uint64_t id;
  std::uint64_t due;
  std::uint64_t order;
  bool inHandler = false;
};

struct ManualSchedule {
  std::vector<Armed> armed;
  std::vector<TTimer*> timers;  // every live timer, to restart them at a switch
  std::uint64_t lastId = 0;
  std::uint64_t lastOrder = 0;
  int depth = 0;  // Advance calls in progress (waits inside handlers nest)

  void Disarm(const TTimer* timer) {
    armed.erase(std::remove_if(armed.begin(), armed.end(),
                               [&](const Armed& a) { return a.timer == timer; }),
                armed.end());
  }
  void Arm(TTimer* timer, std::uint32_t interval) {
    Disarm(timer);
    armed.push_back({timer, ++lastId, Clock().manualMs.load() + interval, ++lastOrder});
  }
  Armed* Find(std::uint64_t id) {
    for (auto& a : armed)
      if (a.id == id) return &a;
    return nullptr;
  }
  // The earliest timer due by `limit` whose handler is not running.
  Armed* Next(std::uint64_t limit) {
    Armed* next = nullptr;
    for (auto& a : armed) {
      if (a.inHandler || a.due > limit) continue;
      if (!next || a.due < next->due || (a.due == next->due && a.order < next->order)) next = &a;
    }
    return next;
  }
};

ManualSchedule& Schedule() {
  // Never destroyed: timers owned by other process-wide objects (a service's
  // connections) may end after it at exit.
  static auto* schedule = new ManualSchedule;
  return *schedule;
}

// A timer fires through the application's event dispatch, so that an
// exception from its handler reaches the program's error display as it does
// from a system timer.
const QEvent::Type kFireEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Deeper than any chain of handlers that wait inside each other: a program
// that gets here restarts a timer inside its own handler and waits past it,
// which would exhaust the stack on the real clock too.
constexpr int kMaxNesting = 64;
// Firings without time moving on: a zero-interval timer that keeps starting
// itself would otherwise keep Advance from ever returning.
constexpr int kMaxFiringsAtOneTime = 100000;

// Lets the events that a firing posted (queued calls, reports) run before
// the next timer fires. A handler may post further events; a few rounds
// carry such chains through.
void HandlePostedEvents() {
  for (int round = 0; round < 4; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

struct TimerAccess {
  static void Restart(TTimer* t) { t->Restart(); }
  static void Disable(TTimer* t) { t->enabled_ = false; }
  static bool SingleShot(const TTimer* t) { return t->singleShot_; }
  static std::uint32_t Interval(const TTimer* t) { return t->interval_; }
};

std::uint32_t GetTickCount() {
  return static_cast<std::uint32_t>(Clock().NowMs() & 0xFFFFFFFFu);
}

void WaitProcessing(std::uint32_t ms) {
  if (Clock().manual) {
    kes::clock::Advance(ms);
    return;
  }
  if (ms == 0) {
    QCoreApplication::processEvents();
    return;
  }
  QEventLoop loop;
  QTimer::singleShot(kes::clock::RealMs(ms), &loop, &QEventLoop::quit);
  loop.exec();
}

namespace kes::clock {

void SetSpeedUp(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return;
  auto& c = Clock();
  if (!c.manual) {
    c.baseMs = c.RealNowMs();
    c.real.restart();
  }
  c.speedUp = factor;
}

double SpeedUp() {
  return Clock().speedUp;
}

void AdvanceTicks(std::uint32_t ms) {
  auto& c = Clock();
  if (!c.manual) {
    c.baseMs += ms;
    return;
  }
  c.manualMs += ms;
  for (auto& a : Schedule().armed) a.due += ms;
}

int RealMs(std::uint32_t programMs) {
  if (programMs == 0) return 0;
  const double real = static_cast<double>(programMs) / Clock().speedUp;
  if (real < 1.0) return 1;
  if (real > 2147483647.0) return 2147483647;
  return static_cast<int>(std::lround(real));
}

void SetManual(bool manual) {
  auto& c = Clock();
  if (manual == c.manual) return;
  if (manual) {
    c.manualMs = c.NowMs();
    c.manual = true;
  } else {
    c.baseMs = static_cast<double>(c.manualMs.load());
    c.real.restart();
    c.manual = false;
    Schedule().armed.clear();
  }
  // Copied: a restart may not add or remove timers, but keep it safe.
  const std::vector<TTimer*> timers = Schedule().timers;
  for (TTimer* t : timers) TimerAccess::Restart(t);
}

bool IsManual() {
  return Clock().manual;
}

void Advance(std::uint32_t ms) {
  auto& c = Clock();
  if (!c.manual) {
    WaitProcessing(ms);
    return;
  }
  auto& s = Schedule();
  if (s.depth >= kMaxNesting)
    qFatal("Program clock: waits nested %d deep inside timer handlers", s.depth);
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth{s.depth};

  const std::uint64_t target = c.manualMs.load() + ms;
  std::uint64_t lastFiring = c.manualMs.load();
  int firingsAtOneTime = 0;
  // A wait inside a handler may have carried time past `target`; what fell
  // due meanwhile but was held back (its handler was running) fires now.
  while (Armed* next = s.Next(std::max(target, c.manualMs.load()))) {
    if (next->due > c.manualMs.load()) c.manualMs = next->due;
    if (c.manualMs.load() != lastFiring) {
      lastFiring = c.manualMs.load();
      firingsAtOneTime = 0;
    }
    if (++firingsAtOneTime > kMaxFiringsAtOneTime)
      qFatal("Program clock: timers keep firing at %llu ms without time passing",
             static_cast<unsigned long long>(lastFiring));

    TTimer* timer = next->timer;
    const std::uint64_t id = next->id;
    if (TimerAccess::SingleShot(timer)) {
      s.armed.erase(s.armed.begin() + (next - s.armed.data()));
      TimerAccess::Disable(timer);
    } else {
      // Re-armed from its due time; a tick that came late does not bring
      // a burst of ticks to catch up.
      const std::uint64_t now = c.manualMs.load();
      const std::uint32_t interval = TimerAccess::Interval(timer);
      next->due = next->due + interval < now ? now + interval : next->due + interval;
      next->order = ++s.lastOrder;
      next->inHandler = true;
    }
    struct HandlerDone {
      ManualSchedule& s;
      std::uint64_t id;
      ~HandlerDone() {
        if (Armed* a = s.Find(id)) a->inHandler = false;
      }
    } done{s, id};
    QEvent fire(kFireEvent);
    QCoreApplication::sendEvent(timer, &fire);  // may stop, restart or destroy it
    HandlePostedEvents();
  }
  if (c.manualMs.load() < target) c.manualMs = target;
  HandlePostedEvents();
}

}  // namespace kes::clock

TTimer::TTimer(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  // Coarse timers may fire up to 5% early; ticks are counted as seconds.
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &TTimer::Fire);
  Schedule().timers.push_back(this);
  Restart();
}

TTimer::~TTimer() {
  auto& s = Schedule();
  s.Disarm(this);
  s.timers.erase(std::remove(s.timers.begin(), s.timers.end(), this), s.timers.end());
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

void TTimer::Start(std::uint32_t ms) {
  interval_ = ms;
  enabled_ = true;
  Restart();
}

void TTimer::Restart() {
  timer_->stop();
  Schedule().Disarm(this);
  if (!enabled_ || (interval_ == 0 && !singleShot_)) return;
  if (kes::clock::IsManual()) {
    Schedule().Arm(this, interval_);
    return;
  }
  timer_->setSingleShot(singleShot_);
  timer_->start(kes::clock::RealMs(interval_));
}

bool TTimer::event(QEvent* e) {
  if (e->type() != kFireEvent) return QObject::event(e);
  emit OnTimer();
  return true;
}

void TTimer::Fire() {
  if (singleShot_) enabled_ = false;
  emit OnTimer();
}
