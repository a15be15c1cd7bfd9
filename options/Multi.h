#pragma once

#include <QString>
#include <memory>

#include "options/SizedDialog.h"

class QListWidget;
namespace Ui {
class TMultiForm;
}

// Which other connections to dial, and in which order, once a dial has
// failed for good. The caller clears and fills SrcList (kept sorted), shows
// the dialog modally and, on OK, dials DstList's lines from top to bottom;
// an empty DstList means no choice. The dialog keeps nothing of its own
// apart from its size.
//
// The window can be resized and keeps its size (see TSizedDialog): the
// lists share the width and take the height, the move buttons stay in the
// middle column.
class TMultiForm : public TSizedDialog {
  Q_OBJECT

 public:
  explicit TMultiForm(QWidget* parent = nullptr);
  ~TMultiForm() override;

  QListWidget* SrcList;  // not chosen; sorted
  QListWidget* DstList;  // chosen, in dial order

  // Puts the line `name` of SrcList at its end, out of the sorted order
  // (the connection that just failed is offered last). Nothing happens when
  // there is no such line.
  void MoveToEnd(const QString& name);

 public slots:
  void IncludeBtnClick();
  void ExcludeBtnClick();
  void IncAllBtnClick();
  void ExcAllBtnClick();
  void BitBtn2Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void EvenColumns();
  void FitToNames();
  // Moves the selected lines of `list` to the end of `target`, last first.
  static void MoveSelected(QListWidget* list, QListWidget* target);
  static int GetFirstSelection(const QListWidget* list);
  void SetItem(QListWidget* list, int index);
  void SetButtons();

  std::unique_ptr<Ui::TMultiForm> ui;
};
