#pragma once

#include <QDialog>
#include <QString>

// A dialog the user may resize and that opens next time at the size it was
// closed with (kept under Dialogs\<sizeName>). When it is shown it tells once
// in its hint box that the size is kept; that hint is one for all such
// dialogs, so switching it off in one silences it in the others.
//
// Results: OK is 1, Cancel is 2 -- also for the window's close button and
// Escape. QDialog's own Rejected (0) never comes back from these dialogs.
// F1 asks for the help topic of the control in focus (or of the nearest
// parent that has one), read from its HelpContext property.
class TSizedDialog : public QDialog {
  Q_OBJECT

 public:
  enum : int { ResultOk = 1, ResultCancel = 2 };

  TSizedDialog(const QString& sizeName, QWidget* parent);
  ~TSizedDialog() override;

  void done(int result) override;
  void reject() override;

 protected:
  // The size hint, in the current language. Shown whether or not the user
  // asked for hints: only the box's own check box silences it.
  static void ShowSizeHint();
  // The size kept from the last time, where one is kept.
  void RestoreSize();

  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString sizeName_;
};
