#include "options/Chkgroup.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollBar>
#include <algorithm>

namespace {
// Where the column starts inside the area, and what a box adds to the width
// of its text (the square and the gap after it).
constexpr int kLeft = 8;
constexpr int kTop = 5;
constexpr int kBoxExtra = 20;
}  // namespace

TChkGroupButton::TChkGroupButton(TCheckGroup* group) : QCheckBox(group->body_), group_(group) {
  group_->buttons_.append(this);
  // Shown once the group has given it its place.
  hide();
  setEnabled(group_->isEnabled());
  connect(this, &QCheckBox::toggled, this, [this] { group_->ButtonClick(this); });
}

TChkGroupButton::~TChkGroupButton() {
  group_->buttons_.removeOne(this);
}

TCheckGroup::TCheckGroup(QWidget* parent) : QScrollArea(parent), body_(new QWidget) {
  // The group draws no frame of its own; its dialog frames it.
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  body_->resize(0, 0);
  setWidget(body_);
}

TCheckGroup::~TCheckGroup() {
  // The boxes leave the list as they go; they go before the list does.
  while (!buttons_.isEmpty()) delete buttons_.last();
}

void TCheckGroup::SetItems(const QStringList& items) {
  items_ = items;
  Rebuild();
}

void TCheckGroup::SetDistance(int distance) {
  if (distance == distance_) return;
  distance_ = distance;
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
  Arrange();
}

bool TCheckGroup::isChecked(int index) const {
  const TChkGroupButton* button = Button(index);
  return button && button->isChecked();
}

void TCheckGroup::checkAll() {
  // The group checks them, not the user: nobody clicked.
  updating_ = true;
  for (TChkGroupButton* button : std::as_const(buttons_)) button->setChecked(true);
  updating_ = false;
  body_->update();
}

void TCheckGroup::EndReading() {
  reading_ = false;
  Rebuild();
}

void TCheckGroup::Rebuild() {
  if (reading_) return;
  const int count = static_cast<int>(items_.size());
  if (itemIndex_ >= count) itemIndex_ = count - 1;
  while (ButtonCount() < count) new TChkGroupButton(this);
  while (ButtonCount() > count) delete buttons_.last();
  for (int i = 0; i < count; ++i) buttons_[i]->setText(items_[i]);
  if (itemIndex_ >= 0) {
    updating_ = true;
    buttons_[itemIndex_]->setChecked(true);
    updating_ = false;
  }
  Arrange();
}

void TCheckGroup::Arrange() {
  if (buttons_.isEmpty() || reading_) {
    if (buttons_.isEmpty()) body_->resize(0, 0);
    return;
  }
  const QFontMetrics metrics(font());
  int right = 0;
  int bottom = 0;
  for (int i = 0; i < ButtonCount(); ++i) {
    TChkGroupButton* button = buttons_[i];
    const int w = metrics.horizontalAdvance(button->text());
    const int h = metrics.height();
    button->setGeometry(kLeft, kTop + i * (h + distance_), w + kBoxExtra, h);
    button->show();
    right = std::max(right, button->geometry().right() + 1);
    bottom = std::max(bottom, button->geometry().bottom() + 1);
  }
  // The scrolled body reaches as far as the boxes do, so the area scrolls
  // exactly when they do not fit.
  body_->resize(right, bottom);
}

void TCheckGroup::ButtonClick(TChkGroupButton* button) {
  if (updating_) return;
  itemIndex_ = static_cast<int>(buttons_.indexOf(button));
  emit Click();
  emit OnCheckBoxClick(this, itemIndex_, button->isChecked());
}

void TCheckGroup::changeEvent(QEvent* event) {
  QScrollArea::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    for (TChkGroupButton* button : std::as_const(buttons_)) button->setEnabled(isEnabled());
  } else if (event->type() == QEvent::FontChange) {
    Arrange();
  }
}
