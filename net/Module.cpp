#include "Module.h"

TTCPModule* TCPModule = nullptr;
std::int32_t KeepAliveTicks = 0;

TTCPModule::TTCPModule() { setObjectName(QStringLiteral("TCPModule")); }

TTCPModule::~TTCPModule() = default;

void TTCPModule::SendKeepAlive(const TKesConnection& /*profile*/) {
  // The probes come with the network code.
}
