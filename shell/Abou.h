#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TAboutBox;
}

// What the program is, which version, who made it.
class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;

  QString VersionText() const;

 public slots:
  void Label1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::unique_ptr<Ui::TAboutBox> ui;
};

// The version of the program file, four numbers joined by points.
QString ProgramFileVersion();
