#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <cstdint>
#include <memory>

class TTimer;
namespace Ui {
class TPasswortForm;
}

// The next number the OK button counts down from. It outlives the prompt: a
// countdown the user interrupted resumes from here at the next self-confirming
// prompt of the run; only a countdown that ran out starts again at 3.
extern std::uint8_t Countdown;
// The OK button's own caption, taken at the first countdown tick of the run,
// so that " = n" is never appended twice.
extern QString OkCaption;

// Asks for the user name, the password or both just before a dial. The dial
// engine creates one per prompt, fills the entry name and the edits, sets
// AutoConfirm when it could fill an asked edit from the previous prompt,
// shows it modally and reads the edits on OK.
//
// Results: OK is 1, Cancel is 2 -- also for the window's close button and
// Escape. QDialog's own Rejected (0) never comes back from this dialog.
class TPasswortForm : public QDialog {
  Q_OBJECT

 public:
  enum : int { ResultOk = 1, ResultCancel = 2 };

  explicit TPasswortForm(QWidget* parent = nullptr);
  ~TPasswortForm() override;

  // The controls the dial engine fills and reads.
  QLabel* labConnection;
  QLineEdit* editUser;
  QLineEdit* editPass;
  QPushButton* btnOk;

  // Opens one of the edits for input: enabled, the normal window colour
  // instead of the button face it starts with, and `text` in it.
  static void EnableEdit(QLineEdit* edit, const QString& text);

  // Confirm by itself after a visible countdown (unless the user steps in).
  bool AutoConfirm = false;
  TTimer* PassTimer;

  void done(int result) override;
  void reject() override;

 public slots:
  void PassTimerTimer();
  void evtEntriesChange();
  void BitBtn3Click();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void FitToTexts();
  void ShowFullName();

  std::unique_ptr<Ui::TPasswortForm> ui;
  QString fullName_;   // the entry name as the dial engine gave it
  QString shownName_;  // what the label shows of it
};
