#pragma once

#include <QFrame>
#include <QListWidget>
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

// A list box whose sorted mode (sortingEnabled) orders the lines as a user
// reads them, not by character code: "Alpha, alpha2, ärger, beta, Zeta".
// Lines keep that order however they arrive (added, inserted, moved over
// from another list); switching sorting off and on leaves the lines where
// they are, as Qt's own list does.
class KES_PLATFORM_EXPORT TListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TListBox(QWidget* parent = nullptr);
  ~TListBox() override;

 protected:
  void rowsInserted(const QModelIndex& parent, int start, int end) override;

 private:
  bool placing_ = false;
};

// The order in which a user reads names: negative when `a` comes first,
// positive when `b` does. Case and accents count only between names that are
// otherwise the same; the user's locale decides the rest.
KES_PLATFORM_EXPORT int CompareAsRead(const QString& a, const QString& b);

// Puts `window` in the middle of the screen it is on (or the primary one).
// Dialogs owned by the hidden main form would otherwise sit in a corner.
KES_PLATFORM_EXPORT void CenterOnScreen(QWidget* window);
