#pragma once

#include <QObject>

// The keep-alive module: holds the two probes, ping and HTTP.
class TTCPModule : public QObject {
  Q_OBJECT

 public:
  TTCPModule();
  ~TTCPModule() override;
};

extern TTCPModule* TCPModule;
