#pragma once

#include <QFrame>
#include <QListWidget>
#include <QMargins>
#include <QRect>
#include <QString>
#include <optional>

#include "platform/kes_platform_export.h"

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
// Its title bar always stays on the screen, also for a window larger than
// the screen.
KES_PLATFORM_EXPORT void CenterOnScreen(QWidget* window);

// The window manager's frame around a window: its outer rectangle against
// the inner one. While the manager is still putting its frame together it
// reports sizes of nothing (a frame one pixel wide, margins below zero);
// such a frame is not believed.
KES_PLATFORM_EXPORT std::optional<QMargins> BelievableFrame(const QRect& outer, const QRect& inner);

// The frame of `window` as it stands now, when it has a believable one.
// Every believable frame measured is also remembered for LastFrame().
KES_PLATFORM_EXPORT std::optional<QMargins> MeasuredFrame(const QWidget* window);

// The frame the windows of this run had last (none before the first one was
// measured, and none without a window manager): the best guess for a
// window not framed yet.
KES_PLATFORM_EXPORT QMargins LastFrame();

// The frame of `window`: measured, or else the last one seen.
KES_PLATFORM_EXPORT QMargins FrameOf(const QWidget* window);

// What the window system tells of the windows' frames. A desktop's window
// manager frames a window a while after it is shown, on a loaded machine
// long enough for a window to close unframed; the offscreen platform (and
// one without any window manager) never frames one. Tests put in their own
// source to play a window manager that is late.
class KES_PLATFORM_EXPORT TFrameSource {
 public:
  virtual ~TFrameSource();
  // Whether a window manager may frame windows after they are shown.
  virtual bool FramesCome() const;
  // The window's outer rectangle as far as it is known now.
  virtual QRect Outer(const QWidget* window) const;
};

// `source` answers from now on (nullptr: the platform again); the frames
// seen so far are forgotten.
KES_PLATFORM_EXPORT void SetFrameSource(const TFrameSource* source);

// Whether windows here may still get a frame after they are shown: then a
// window without a measured frame (and no frame seen before) is one whose
// frame is not known yet, not one without a frame.
KES_PLATFORM_EXPORT bool FramesCome();
