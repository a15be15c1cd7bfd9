#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <memory>

class TTimer;
class QListWidget;
namespace Ui {
class TConnectForm;
}

// The small window that shows a dial's progress line by line. Its one-shot
// timer carries out what a progress report decided (finish, redial, the next
// MultiDial entry, offering the MultiDial selection), outside the report.
class TConnectForm : public QDialog {
  Q_OBJECT

 public:
  enum Action : std::uint8_t { Finish = 0, DoRedial = 1, NextMultiEntry = 2, OfferMultiDial = 3 };

  TConnectForm();
  ~TConnectForm() override;

  void AddLine(const QString& line);
  void ClearLines();
  QStringList Lines() const;
  QListWidget* ListBox() const;

  // "Close the window in 1 second", then finish at the next tick.
  void ScheduleClose();
  // A new dial goes out while a given-up run's finish is still pending: the
  // run ends here, without the hang-up its finish would do to the new line.
  void DropPendingFinish();

  // Escape leaves the window as its close button does.
  void reject() override;

  std::uint8_t NextAction = Finish;
  QStringList MultiList;
  int MultiIndex = -1;
  bool MultiRunning = false;
  TTimer* Timer;

 public slots:
  void ListBoxClick();
  void TimerTimer();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OfferMultiDialStep();
  void EnableExit();

  std::unique_ptr<Ui::TConnectForm> ui;
};

extern TConnectForm* ConnectForm;
