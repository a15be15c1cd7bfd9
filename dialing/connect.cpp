#include "connect.h"

TConnectForm* ConnectForm = nullptr;

TConnectForm::TConnectForm() {
  setObjectName(QStringLiteral("ConnectForm"));
  setWindowTitle(QStringLiteral("Kestrelon"));
}

TConnectForm::~TConnectForm() = default;
