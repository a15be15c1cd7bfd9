#pragma once

#include <QCheckBox>
#include <QList>
#include <QScrollArea>
#include <QStringList>

class TCheckGroup;

// The check box a TCheckGroup makes for one of its lines. It belongs to its
// group from creation to destruction: it enters the group's list when made
// and leaves it when destroyed, and its clicks go to the group.
class TChkGroupButton : public QCheckBox {
  Q_OBJECT

 public:
  explicit TChkGroupButton(TCheckGroup* group);
  ~TChkGroupButton() override;

  TCheckGroup* Group() const { return group_; }

 private:
  TCheckGroup* group_;
};

// A scrolling column of check boxes, one per line of Items. The boxes are
// placed by hand (not by a layout) at fixed pixel rules, so that the column
// looks the same in every dialog that uses it; the area scrolls when the
// column does not fit.
//
// A box changing its state counts as a click on it (also when a caller
// checks it), except while the group checks boxes itself.
class TCheckGroup : public QScrollArea {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
  Q_PROPERTY(int Distance READ Distance WRITE SetDistance)

 public:
  explicit TCheckGroup(QWidget* parent = nullptr);
  ~TCheckGroup() override;

  // One box per line; setting copies the lines and rebuilds the boxes.
  QStringList Items() const { return items_; }
  void SetItems(const QStringList& items);

  // The gap in pixels between two boxes.
  int Distance() const { return distance_; }
  void SetDistance(int distance);

  // The box clicked last, -1 for none; always below the number of lines.
  int itemIndex() const { return itemIndex_; }

  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  TChkGroupButton* Button(int index) const { return buttons_.value(index); }

  // The state of box `index`; false for a box that does not exist.
  bool isChecked(int index) const;
  // Checks every box (no click is reported for them).
  void checkAll();

  // While the stored properties of the control are being set, changes of
  // the lines do not rebuild; EndReading rebuilds once.
  void BeginReading() { reading_ = true; }
  void EndReading();
  bool Reading() const { return reading_; }
  bool Updating() const { return updating_; }

 signals:
  // The group's own click, raised before OnCheckBoxClick.
  void Click();
  // Box `index` of `sender` was clicked and is now `checked`.
  void OnCheckBoxClick(TCheckGroup* sender, int index, bool checked);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  friend class TChkGroupButton;

  void Rebuild();
  void Arrange();
  void ButtonClick(TChkGroupButton* button);

  QWidget* body_;  // what scrolls: the boxes' parent
  QList<TChkGroupButton*> buttons_;
  QStringList items_;
  int distance_ = 1;
  int itemIndex_ = -1;
  bool reading_ = false;
  bool updating_ = false;
};
