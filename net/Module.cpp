#include "Module.h"

#include "icmp.h"
#include "kesconnection.h"
#include "tcpip.h"

TTCPModule* TCPModule = nullptr;
std::int32_t KeepAliveTicks = 0;

const QString TTCPModule::kAgent = QStringLiteral("Mozilla/3.0 (Win32; I; Emulated by Kestrelon)");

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

TTCPModule::~TTCPModule() = default;

void TTCPModule::SendKeepAlive(const TKesConnection& profile) {
  Ping->Hostname = profile.KeepAliveServer;
  http->SetURL(profile.KeepAliveServer);
  if (profile.KeepAliveMode == 1) {
    Ping->Execute();
    return;
  }
  // The body only put traffic on the line; nothing of it is looked at.
  http->Execute();
}
