#include "Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cmath>

namespace {

// Program time = base + real time since the last change of speed, sped up.
struct ProgramClock {
  QElapsedTimer real;
  double speedUp = 1.0;
  double baseMs = 0.0;  // program ms at the moment `real` was started

  ProgramClock() {
    bool ok = false;
    const double envScale = qEnvironmentVariable("KESTRELON_TIME_SCALE").toDouble(&ok);
    if (ok && envScale > 0.0 && std::isfinite(envScale)) speedUp = envScale;
    real.start();
  }
  double NowMs() const { return baseMs + static_cast<double>(real.nsecsElapsed()) / 1e6 * speedUp; }
};

ProgramClock& Clock() {
  static ProgramClock clock;
  return clock;
}

}  // namespace

std::uint32_t GetTickCount() {
  const double now = Clock().NowMs();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) & 0xFFFFFFFFu);
}

void WaitProcessing(std::uint32_t ms) {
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
  c.baseMs = c.NowMs();
  c.real.restart();
  c.speedUp = factor;
}

double SpeedUp() { return Clock().speedUp; }

void AdvanceTicks(std::uint32_t ms) { Clock().baseMs += ms; }

int RealMs(std::uint32_t programMs) {
  if (programMs == 0) return 0;
  const double real = static_cast<double>(programMs) / Clock().speedUp;
  if (real < 1.0) return 1;
  if (real > 2147483647.0) return 2147483647;
  return static_cast<int>(std::lround(real));
}

}  // namespace kes::clock

TTimer::TTimer(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  // Coarse timers may fire up to 5% early; ticks are counted as seconds.
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &TTimer::OnTimer);
  Restart();
}

TTimer::~TTimer() = default;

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

void TTimer::Restart() {
  timer_->stop();
  if (enabled_ && interval_ > 0) timer_->start(kes::clock::RealMs(interval_));
}
