#pragma once

#include <QString>
#include <memory>

#include "options/SizedDialog.h"

class QLabel;
class TCheckGroup;
namespace Ui {
class TCheckFrom;
}

// Asks which of several things to do, one check box each. The caller sets
// the window title and the text of `lab`, fills CheckList's Items, calls
// CheckList->checkAll(), shows the dialog modally and, on OK, reads
// CheckList->isChecked(i) for each line. Results as for every TSizedDialog:
// OK 1, Cancel 2 (also the close box and Escape).
class TCheckFrom : public TSizedDialog {
  Q_OBJECT

 public:
  explicit TCheckFrom(QWidget* parent = nullptr);
  ~TCheckFrom() override;

  QLabel* lab;
  TCheckGroup* CheckList;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  // Keeps the buttons at the two ends of the bottom panel.
  void CheckListResize();

  std::unique_ptr<Ui::TCheckFrom> ui;
};
