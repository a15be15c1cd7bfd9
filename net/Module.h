#pragma once

#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

class TKesConnection;
class TPing;
class T_HTTP;

// On-line timer ticks since the last keep-alive probe; never reset between
// connections, so a new connection may be probed early.
extern std::int32_t KeepAliveTicks;

// The keep-alive module: holds the two probes, an ICMP echo and an HTTP
// exchange, set up as the program always used them.
class TTCPModule : public QObject {
  Q_OBJECT

 public:
  static const QString kAgent;

  TTCPModule();
  // Waits for a probe that still runs: it uses the components.
  ~TTCPModule() override;

  // One probe to the profile's server: an echo for ping mode, HEAD and GET
  // otherwise. The answer only puts traffic on the line and is dropped.
  // Returns when the probe is done and raises what it raised. The probe
  // waits on a thread of its own while this thread goes on handling
  // messages, as the program's other waits do, so a slow server holds no
  // window. A call while a probe runs (a timer tick inside that wait)
  // returns at once without probing. When the application ends meanwhile,
  // the call waits for the probe without handling more messages; the
  // probe's own time-outs bound that wait.
  void SendKeepAlive(const TKesConnection& profile);

  // True while SendKeepAlive waits for a probe.
  bool Probing() const { return probe_ != nullptr; }

  TPing* Ping;
  T_HTTP* http;

 private:
  struct ProbeRun;
  // Runs `work` on a thread of its own and handles this thread's messages
  // until it is done; gives back what it raised.
  std::exception_ptr RunAside(const std::function<void()>& work);

  std::shared_ptr<ProbeRun> probe_;
};

extern TTCPModule* TCPModule;
