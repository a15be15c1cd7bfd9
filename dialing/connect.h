#pragma once

#include <QDialog>

// The window that shows the progress of a dial line by line.
class TConnectForm : public QDialog {
  Q_OBJECT

 public:
  TConnectForm();
  ~TConnectForm() override;
};

extern TConnectForm* ConnectForm;
