#include "Widgets.h"

#include <QCollator>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QScreen>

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

void CenterOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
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
