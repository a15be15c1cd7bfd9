#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class TFormHintBox;
}

// Advice with a check box that suppresses it from then on. The choice is a
// value under the hints key: 1 = show, 0 = do not show again.
class TFormHintBox : public QDialog {
  Q_OBJECT

 public:
  explicit TFormHintBox(QWidget* parent = nullptr);
  ~TFormHintBox() override;

  // Fills the box: caption, bold label, message (split into lines), check text.
  void Fill(const QString& caption, const QString& label, const QString& message,
            const QString& checkText);
  QString MemoText() const;
  bool Suppress() const;  // the check box
  void SetSuppress(bool on);

  QString Key;        // remembered for btnOkClick
  QString ValueName;

 public slots:
  void btnOkClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FitToText();

  std::unique_ptr<Ui::TFormHintBox> ui;
};

// Shows the hint named `valueName` unless it was switched off under `key`.
// A decimal `valueName` is a catalogue identifier (offset included) whose
// text is the message; any other name is the message itself.
void ShowHintBox(const QString& key, const QString& label, const QString& valueName,
                 const QString& checkText, const QString& caption);
