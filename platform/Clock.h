#pragma once

#include <QObject>
#include <cstdint>

#include "platform/kes_platform_export.h"

class QTimer;

// Program time. Every timer and wait of the program runs on it, so that tests
// can make it pass faster than the wall clock (with a speed-up of 100, a
// 61-second keep-alive takes 610 ms), or only when they say so (manual
// time).

// Milliseconds since the program started, 32 bits wide (it wraps after
// about 49.7 days, as the system's tick count does).
KES_PLATFORM_EXPORT std::uint32_t GetTickCount();

// Waits `ms` program milliseconds while handling messages, so timers and
// other events keep running inside the wait. With manual time the wait is
// the passage of time itself: it moves the clock on by `ms` at once, firing
// the timers that fall due on the way.
KES_PLATFORM_EXPORT void WaitProcessing(std::uint32_t ms);

namespace kes::clock {
// How many program milliseconds pass in one real millisecond (default 1).
// Also read from KESTRELON_TIME_SCALE at start-up.
KES_PLATFORM_EXPORT void SetSpeedUp(double factor);
KES_PLATFORM_EXPORT double SpeedUp();
// Moves the tick count (for tests of the 32-bit wrap). Timers keep their
// distance to their next tick.
KES_PLATFORM_EXPORT void AdvanceTicks(std::uint32_t ms);
// Real milliseconds for a span of program time, at least 1 for a span > 0.
KES_PLATFORM_EXPORT int RealMs(std::uint32_t programMs);

// Manual time: program time stands still until Advance (or a wait of the
// program) moves it. Switching keeps the tick count where it is and restarts
// the running timers on the new time, each with its full interval.
KES_PLATFORM_EXPORT void SetManual(bool manual);
KES_PLATFORM_EXPORT bool IsManual();
// Moves manual time on by `ms`. The timers due on the way fire in the order
// of their due time (those due together in the order they were started),
// each at its own time, and the events they post are handled before the
// next one fires. A wait inside a timer's handler moves time on from there;
// a timer never fires again while its own handler for that start still runs
// (it fires once the handler has returned, as a late timer does). Advance(0)
// fires what is due now and handles pending events. Outside manual time it
// is WaitProcessing.
KES_PLATFORM_EXPORT void Advance(std::uint32_t ms);
}  // namespace kes::clock

// A timer with an interval in program time, shaped like the form timers the
// program is written against: set Interval, switch Enabled, hear OnTimer.
// Changing the interval of a running timer restarts it. A repeating timer
// with interval 0 does not run; a single-shot one fires at the next turn of
// the message loop (with manual time: at the next Advance).
class KES_PLATFORM_EXPORT TTimer : public QObject {
  Q_OBJECT

 public:
  explicit TTimer(QObject* parent = nullptr);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t ms);
  // A single-shot timer disables itself when it fires.
  void SetSingleShot(bool singleShot) { singleShot_ = singleShot; }
  bool SingleShot() const { return singleShot_; }
  // Sets the interval and (re)starts the timer from now.
  void Start(std::uint32_t ms);

 signals:
  void OnTimer();

 protected:
  bool event(QEvent* e) override;

 private:
  friend struct TimerAccess;
  // Starts the timer again on the clock in use (also after a switch of it).
  void Restart();
  void Fire();

  QTimer* timer_;
  bool enabled_ = true;
  bool singleShot_ = false;
  std::uint32_t interval_ = 1000;
};
