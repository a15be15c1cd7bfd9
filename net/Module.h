#pragma once

#include <QObject>
#include <cstdint>

class TKesConnection;

// On-line timer ticks since the last keep-alive probe; never reset between
// connections, so a new connection may be probed early.
extern std::int32_t KeepAliveTicks;

// The keep-alive module: holds the two probes, ping and HTTP.
class TTCPModule : public QObject {
  Q_OBJECT

 public:
  TTCPModule();
  ~TTCPModule() override;

  // One probe for the profile's keep-alive setting.
  void SendKeepAlive(const TKesConnection& profile);
};

extern TTCPModule* TCPModule;
