#include "platform/Widgets.h"

#include <QCollator>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QStringList>

TPanel::TPanel(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::Panel | QFrame::Raised); }

TPanel::~TPanel() = default;

void TPanel::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

void TPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (caption_.isEmpty()) return;
  QPainter p(this);
  p.drawText(contentsRect(), Qt::AlignCenter | Qt::TextShowMnemonic, caption_);
}

namespace {
// No window manager draws a border or title this large; anything beyond is
// a measure taken half-way through its framing.
constexpr int kWidestFrame = 200;
std::optional<QMargins> lastFrame;

const TFrameSource& PlatformFrames() {
  static const TFrameSource platform;
  return platform;
}
const TFrameSource* frameSource = nullptr;
const TFrameSource& Frames() { return frameSource ? *frameSource : PlatformFrames(); }
}  // namespace

TFrameSource::~TFrameSource() = default;

bool TFrameSource::FramesCome() const {
  // Platforms that draw windows without any window manager.
  static const QStringList unframed{QStringLiteral("offscreen"), QStringLiteral("minimal"),
                                    QStringLiteral("minimalegl"), QStringLiteral("linuxfb"),
                                    QStringLiteral("eglfs"), QStringLiteral("vnc"),
                                    QStringLiteral("vkkhrdisplay")};
  return !unframed.contains(QGuiApplication::platformName());
}

QRect TFrameSource::Outer(const QWidget* window) const { return window->frameGeometry(); }

void SetFrameSource(const TFrameSource* source) {
  frameSource = source;
  lastFrame.reset();
}

bool FramesCome() { return Frames().FramesCome(); }

std::optional<QMargins> BelievableFrame(const QRect& outer, const QRect& inner) {
  const QMargins m(inner.left() - outer.left(), inner.top() - outer.top(),
                   outer.right() - inner.right(), outer.bottom() - inner.bottom());
  if (m.isNull()) return std::nullopt;  // not framed (yet)
  for (int side : {m.left(), m.top(), m.right(), m.bottom()})
    if (side < 0 || side > kWidestFrame) return std::nullopt;
  return m;
}

std::optional<QMargins> MeasuredFrame(const QWidget* window) {
  if (!window->isVisible()) return std::nullopt;
  auto frame = BelievableFrame(Frames().Outer(window), window->geometry());
  if (frame) lastFrame = frame;
  return frame;
}

QMargins LastFrame() { return lastFrame.value_or(QMargins()); }

QMargins FrameOf(const QWidget* window) { return MeasuredFrame(window).value_or(LastFrame()); }

void CenterOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Before it is shown a window has no frame yet: the one it will get is
  // guessed from the others, so that it ends up in the middle all the same.
  QRect frame = window->geometry().marginsAdded(FrameOf(window));
  const QRect area = screen->availableGeometry();
  frame.moveCenter(area.center());
  // Larger than the screen: the title bar stays reachable, the rest hangs
  // out at the right and the bottom.
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  window->move(frame.topLeft());
}

namespace {

const QCollator& ReadingCollator() {
  // Built once per locale: a collator is costly to make, cheap to use.
  static QString forLocale;
  static QCollator collator;
  QLocale locale;
  // Without a locale (LANG=C) the user still reads "ärger" next to "alpha",
  // not after "Zulu".
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  if (forLocale != locale.name() || forLocale.isEmpty()) {
    forLocale = locale.name();
    collator = QCollator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
  }
  return collator;
}

}  // namespace

int CompareAsRead(const QString& a, const QString& b) {
  const int order = ReadingCollator().compare(a, b);
  if (order != 0) return order;
  // Names equal but for case keep a fixed order between them.
  return a.compare(b);
}

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {}

TListBox::~TListBox() = default;

void TListBox::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListWidget::rowsInserted(parent, start, end);
  if (placing_ || !isSortingEnabled()) return;
  // Qt has placed the new lines by character code; each moves to where a
  // reader looks for it among the others.
  QList<QListWidgetItem*> added;
  for (int row = start; row <= end; ++row) added << item(row);
  placing_ = true;
  // Sorted, Qt would ignore the row we insert at.
  setSortingEnabled(false);
  for (QListWidgetItem* line : added) {
    takeItem(row(line));
    int at = 0;
    while (at < count() && CompareAsRead(item(at)->text(), line->text()) <= 0) ++at;
    insertItem(at, line);
  }
  setSortingEnabled(true);
  placing_ = false;
}
