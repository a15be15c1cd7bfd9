#pragma once

#include <QDialog>
#include <memory>

class TTimer;
namespace Ui {
class TSplashForm;
}

// Seconds the splash has counted in this process. It closes on the eleventh.
extern int SplashTicks;

// The address of the author's page, shown by the splash and the about box.
extern const QString kAuthorPage;

// Shown once, at the very first start: counts ten seconds, then closes.
class TSplashForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSplashForm(QWidget* parent = nullptr);
  ~TSplashForm() override;

  QString CounterText() const;
  bool CounterVisible() const;

 public slots:
  void Timer1Timer();
  void AuthorClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<Ui::TSplashForm> ui;
  TTimer* Timer1;
};
