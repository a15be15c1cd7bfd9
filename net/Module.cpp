#include "net/Module.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <system_error>
#include <thread>

#include "platform/Registry.h"
#include "net/icmp.h"
#include "net/ip_misc.h"
#include "profiles/kesconnection.h"
#include "net/tcpip.h"

TTCPModule* TCPModule = nullptr;
std::int32_t KeepAliveTicks = 0;

const QString TTCPModule::kAgent = QStringLiteral("Mozilla/3.0 (Win32; I; Emulated by Kestrelon)");

// One probe on its thread. The thread is the only one to touch the probe's
// component until it has ended; whoever waits for it joins it.
struct TTCPModule::ProbeRun {
  std::thread worker;
  std::exception_ptr error;  // read only after the join
};

TTCPModule::TTCPModule() : Ping(new TPing(this)), http(new T_HTTP(this)) {
  setObjectName(QStringLiteral("TCPModule"));
  Ping->setObjectName(QStringLiteral("Ping"));
  Ping->Timeout = 5000;
  Ping->Blocksize = 64;
  Ping->TimeToLive = 255;
  http->setObjectName(QStringLiteral("http"));
  http->SetAgent(kAgent);
  http->SetNoCache(false);
  http->SetContentTypePost(QStringLiteral("application/x-www-form-urlencoded"));
}

TTCPModule::~TTCPModule() {
  // Gone inside the wait of a probe: the probe still uses a component that
  // goes with this module. Its time-outs bound the wait.
  if (probe_ && probe_->worker.joinable()) probe_->worker.join();
}

std::exception_ptr TTCPModule::RunAside(const std::function<void()>& work) {
  auto run = std::make_shared<ProbeRun>();
  ProbeRun* const record = run.get();
  QEventLoop loop;
  try {
    run->worker = std::thread([record, &work, &loop] {
      try {
        work();
      } catch (...) {
        record->error = std::current_exception();
      }
      // The loop outlives this thread: nobody leaves the wait before joining.
      QMetaObject::invokeMethod(
          &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // No thread to spare: the probe waits here, holding the windows as long.
    try {
      work();
    } catch (...) {
      return std::current_exception();
    }
    return {};
  }

  const QPointer<TTCPModule> alive(this);
  probe_ = run;
  {
    // As for a modal window: nothing is gathered for the settings while
    // the user may go on working.
    const kes::registry::GatheringPause pause;
    loop.exec();
  }
  // Either the probe is done, or the application is ending: its quit ends
  // every loop and lets none start, so the probe is waited for here.
  if (run->worker.joinable()) run->worker.join();
  if (alive && probe_ == run) probe_.reset();
  return run->error;
}

void TTCPModule::SendKeepAlive(const TKesConnection& profile) {
  // One probe at a time: a tick inside the wait of one starts no second.
  if (probe_) return;
  // Taken now: the profile may be edited or deleted while the probe runs.
  const QString server = profile.KeepAliveServer;
  const bool ping = profile.KeepAliveMode == 1;
  Ping->Hostname = server;
  http->SetURL(server);

  // A component's hooks are called on this thread, as they always were:
  // the probe's thread hands each call over and goes on.
  const auto here = [this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  };
  const QPointer<TTCPModule> alive(this);
  std::exception_ptr error;
  if (!ping) {
    const TTraceProc trace = http->OnTrace();
    if (trace)
      http->SetOnTrace([here, trace](const QString& s, TTraceLevel level) {
        here([trace, s, level] { trace(s, level); });
      });
    // The body only puts traffic on the line; nothing of it is looked at.
    error = RunAside([component = http] { component->Execute(); });
    if (alive) http->SetOnTrace(trace);
  } else if (const int way = IcmpMethod(); way == kes::icmp::kViaRaw ||
                                           way == kes::icmp::kViaRawTtlFailed ||
                                           way == kes::icmp::kViaRawTtlFailedAlone) {
    // The raw way sends at once and hears a reply through this thread's
    // messages: only its name lookup waits aside.
    std::uint32_t address = kAddressNone;
    error = RunAside([&address, server] { address = ResolveHost(server); });
    if (!error && alive) Ping->ExecuteTo(address);
  } else {
    const TPingEvent handler = Ping->OnPing;
    if (handler)
      Ping->OnPing = [here, handler](QObject* sender, int status, std::uint32_t ip, int roundtime) {
        here([handler, sender, status, ip, roundtime] { handler(sender, status, ip, roundtime); });
      };
    error = RunAside([component = Ping] { component->Execute(); });
    if (alive) Ping->OnPing = handler;
  }
  if (error) std::rethrow_exception(error);
}
