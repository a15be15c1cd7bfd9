#include "Module.h"

TTCPModule* TCPModule = nullptr;

TTCPModule::TTCPModule() { setObjectName(QStringLiteral("TCPModule")); }

TTCPModule::~TTCPModule() = default;
