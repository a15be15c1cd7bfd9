#pragma once

#include <QDialog>

class QLabel;

// The options dialog. Until its pages exist it says so and closes.
class TOptionenForm : public QDialog {
  Q_OBJECT

 public:
  TOptionenForm();
  ~TOptionenForm() override;

 private:
  QLabel* labInfo;
};

extern TOptionenForm* OptionenForm;
