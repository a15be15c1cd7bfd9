#pragma once

#include <QFrame>
#include <QString>

#include "kesplatform_global.h"

// A bevelled panel that shows a caption in its middle, for forms that group
// controls on a raised or lowered surface.
class KES_PLATFORM_EXPORT TPanel : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString caption READ Caption WRITE SetCaption)

 public:
  explicit TPanel(QWidget* parent = nullptr);
  ~TPanel() override;
  QString Caption() const { return caption_; }
  void SetCaption(const QString& caption);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

// Puts `window` in the middle of the screen it is on (or the primary one).
// Dialogs owned by the hidden main form would otherwise sit in a corner.
KES_PLATFORM_EXPORT void CenterOnScreen(QWidget* window);
