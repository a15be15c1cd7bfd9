#pragma once

#include <QObject>
#include <cstdint>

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
  ~TTCPModule() override;

  // One probe to the profile's server: an echo for ping mode, HEAD and GET
  // otherwise. The answer only puts traffic on the line and is dropped.
  // Raises what the probe raises.
  void SendKeepAlive(const TKesConnection& profile);

  TPing* Ping;
  T_HTTP* http;
};

extern TTCPModule* TCPModule;
