#pragma once

#include <QObject>
#include <cstdint>

#include "kesplatform_global.h"

class QTimer;

// Program time. Every timer and wait of the program runs on it, so that tests
// can make it pass faster than the wall clock: with a speed-up of 100, a
// 61-second keep-alive takes 610 ms.

// Milliseconds since the program started, 32 bits wide (it wraps after
// about 49.7 days, as the system's tick count does).
KES_PLATFORM_EXPORT std::uint32_t GetTickCount();

// Waits `ms` program milliseconds while handling messages, so timers and
// other events keep running inside the wait.
KES_PLATFORM_EXPORT void WaitProcessing(std::uint32_t ms);

namespace kes::clock {
// How many program milliseconds pass in one real millisecond (default 1).
// Also read from KESTRELON_TIME_SCALE at start-up.
KES_PLATFORM_EXPORT void SetSpeedUp(double factor);
KES_PLATFORM_EXPORT double SpeedUp();
// Moves the tick count (for tests of the 32-bit wrap).
KES_PLATFORM_EXPORT void AdvanceTicks(std::uint32_t ms);
// Real milliseconds for a span of program time, at least 1 for a span > 0.
KES_PLATFORM_EXPORT int RealMs(std::uint32_t programMs);
}  // namespace kes::clock

// A timer with an interval in program time, shaped like the form timers the
// program is written against: set Interval, switch Enabled, hear OnTimer.
// Changing the interval of a running timer restarts it.
class KES_PLATFORM_EXPORT TTimer : public QObject {
  Q_OBJECT

 public:
  explicit TTimer(QObject* parent = nullptr);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t ms);

 signals:
  void OnTimer();

 private:
  void Restart();

  QTimer* timer_;
  bool enabled_ = true;
  std::uint32_t interval_ = 1000;
};
