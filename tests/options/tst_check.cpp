#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>

#include "options/Check.h"
#include "options/Chkgroup.h"
#include "options/Multi.h"
#include "platform/Application.h"
#include "platform/Registry.h"
#include "shell/HintBox.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"
#include "support/DialogSupport.h"
#include "support/TestSupport.h"

namespace {

QList<bool> States(const TCheckGroup& group) {
  QList<bool> out;
  for (int i = 0; i < group.ButtonCount(); ++i) out << group.Button(i)->isChecked();
  return out;
}

QStringList Captions(const TCheckGroup& group) {
  QStringList out;
  for (int i = 0; i < group.ButtonCount(); ++i) out << group.Button(i)->text();
  return out;
}

// A font whose lines are 13 pixels high, so that the column's figures can
// be written down as numbers.
std::optional<QFont> FontOfHeight13() {
  for (int pixels = 8; pixels <= 16; ++pixels) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    if (QFontMetrics(font).height() == 13) return font;
  }
  return std::nullopt;
}

TEST(CheckGroup, ColumnFollowsTheTextTheDistanceAndTheFont) {
  const std::optional<QFont> font = FontOfHeight13();
  ASSERT_TRUE(font) << "no font of height 13 on this machine";
  TCheckGroup group;
  EXPECT_EQ(group.Distance(), 1);
  EXPECT_EQ(group.itemIndex(), -1);
  group.setFont(*font);
  group.SetDistance(2);
  const QStringList lines{QStringLiteral("Settings"), QString(), QStringLiteral("Connection AOL")};
  group.SetItems(lines);
  const QFontMetrics metrics(*font);
  ASSERT_EQ(group.ButtonCount(), 3);
  const int tops[] = {5, 20, 35};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(group.Button(i)->geometry(),
              QRect(8, tops[i], metrics.horizontalAdvance(lines[i]) + 20, 13));
    EXPECT_TRUE(group.Button(i)->isVisibleTo(&group));
  }
  EXPECT_EQ(group.Button(1)->width(), 20);  // an empty line still has its box

  // A larger font (as a dialog's font change passes it on) moves them apart.
  QFont larger = *font;
  larger.setPixelSize(font->pixelSize() * 2);
  group.setFont(larger);
  const int h = QFontMetrics(larger).height();
  ASSERT_GT(h, 13);
  EXPECT_EQ(group.Button(2)->geometry(),
            QRect(8, 5 + 2 * (h + 2), QFontMetrics(larger).horizontalAdvance(lines[2]) + 20, h));
}

// More lines than fit: the area scrolls; a new distance starts from the top
// and left again.
TEST(CheckGroup, ScrollsWhenTheColumnDoesNotFitAndDistanceScrollsBack) {
  TCheckGroup group;
  group.resize(120, 60);
  QStringList lines;
  for (int i = 0; i < 20; ++i) lines << QStringLiteral("A rather long line %1").arg(i);
  group.SetItems(lines);
  group.show();
  QApplication::processEvents();
  ASSERT_GT(group.verticalScrollBar()->maximum(), 0);
  ASSERT_GT(group.horizontalScrollBar()->maximum(), 0);
  group.verticalScrollBar()->setValue(group.verticalScrollBar()->maximum());
  group.horizontalScrollBar()->setValue(group.horizontalScrollBar()->maximum());
  group.SetDistance(4);
  EXPECT_EQ(group.verticalScrollBar()->value(), 0);
  EXPECT_EQ(group.horizontalScrollBar()->value(), 0);
  const int h = group.Button(0)->height();
  EXPECT_EQ(group.Button(19)->y(), 5 + 19 * (h + 4));
  // The body reaches the last box, no further.
  EXPECT_EQ(group.widget()->height(), group.Button(19)->geometry().bottom() + 1);

  // Without lines nothing is left to scroll.
  group.SetItems({});
  QApplication::processEvents();
  EXPECT_EQ(group.verticalScrollBar()->maximum(), 0);
}

// New lines: boxes go from the end or come at the end; the boxes that stay
// are the same boxes with their states, captioned anew.
TEST(CheckGroup, RebuildKeepsStatesByPositionAndPullsItemIndexIn) {
  struct Case {
    const char* what;
    QList<int> clicks;  // boxes the user clicks, in order, on A B C D
    QStringList lines;  // then the new lines
    int itemIndex;
    QList<bool> states;
  };
  const auto s = [](const char* t) { return QString::fromLatin1(t); };
  // clang-format off
  const Case cases[] = {
      {"index past the end moves to the last line, which is checked again",
       {1, 1, 3}, {s("X"), s("Y")}, 1, {false, true}},
      {"index inside stays, and its box is checked again though unchecked",
       {0, 2, 0}, {s("X"), s("Y"), s("Z")}, 0, {true, false, true}},
      {"no line left: no box and no index", {2}, {}, -1, {}},
      {"more lines: unchecked boxes at the end", {3}, {s("A"), s("B"), s("C"), s("D"), s("E")}, 3,
       {false, false, false, true, false}},
      {"nothing clicked: nothing checked", {}, {s("X")}, -1, {false}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCheckGroup group;
    group.SetItems({s("A"), s("B"), s("C"), s("D")});
    for (int i : c.clicks) group.Button(i)->click();
    QList<QPointer<TChkGroupButton>> before;
    for (int i = 0; i < group.ButtonCount(); ++i) before << group.Button(i);
    QSignalSpy clicks(&group, &TCheckGroup::OnCheckBoxClick);

    group.SetItems(c.lines);
    EXPECT_EQ(group.itemIndex(), c.itemIndex);
    EXPECT_EQ(States(group), c.states);
    EXPECT_EQ(Captions(group), c.lines);
    EXPECT_EQ(clicks.count(), 0);  // the group's own checks are no clicks
    for (int i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(i);
      if (i < c.lines.size())
        EXPECT_EQ(before[i].data(), group.Button(i));
      else
        EXPECT_TRUE(before[i].isNull());
    }
  }
}

TEST(CheckGroup, CheckAllAndIsCheckedAtTheEdges) {
  TCheckGroup empty;
  QSignalSpy none(&empty, &TCheckGroup::OnCheckBoxClick);
  empty.checkAll();
  EXPECT_EQ(empty.ButtonCount(), 0);
  EXPECT_FALSE(empty.isChecked(0));
  EXPECT_FALSE(empty.isChecked(-1));
  EXPECT_EQ(none.count(), 0);

  TCheckGroup group;
  group.SetItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  QSignalSpy clicks(&group, &TCheckGroup::OnCheckBoxClick);
  group.Button(1)->click();  // already checked ones stay checked
  group.checkAll();
  EXPECT_EQ(States(group), (QList<bool>{true, true, true}));
  EXPECT_TRUE(group.isChecked(2));
  EXPECT_FALSE(group.isChecked(3));  // one past the end
  EXPECT_EQ(clicks.count(), 1);      // the user's, not the group's
  EXPECT_EQ(group.itemIndex(), 1);
}

TEST(CheckGroup, AClickIsReportedOnceWithTheNewState) {
  TCheckGroup group;
  group.SetItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  QStringList order;
  QObject::connect(&group, &TCheckGroup::Click, [&] { order << QStringLiteral("group"); });
  QList<QList<QVariant>> reports;
  QObject::connect(&group, &TCheckGroup::OnCheckBoxClick,
                   [&](TCheckGroup* sender, int index, bool checked) {
                     order << QStringLiteral("box");
                     EXPECT_EQ(sender, &group);
                     EXPECT_EQ(group.itemIndex(), index);  // set before the report
                     reports.append({index, checked});
                   });
  group.show();
  QTest::mouseClick(group.Button(2), Qt::LeftButton);
  group.Button(2)->click();
  group.Button(0)->setChecked(true);  // a caller's check counts as a click
  EXPECT_EQ(reports, (QList<QList<QVariant>>{{2, true}, {2, false}, {0, true}}));
  EXPECT_EQ(order,
            (QStringList{QStringLiteral("group"), QStringLiteral("box"), QStringLiteral("group"),
                         QStringLiteral("box"), QStringLiteral("group"), QStringLiteral("box")}));
  EXPECT_EQ(group.itemIndex(), 0);
}

TEST(CheckGroup, EnablingAndReadingReachTheBoxes) {
  TCheckGroup group;
  group.SetItems({QStringLiteral("A")});
  group.setEnabled(false);
  group.SetItems({QStringLiteral("A"), QStringLiteral("B")});  // a new box is born disabled
  EXPECT_FALSE(group.Button(0)->isEnabled());
  EXPECT_FALSE(group.Button(1)->isEnabled());
  group.setEnabled(true);
  EXPECT_TRUE(group.Button(0)->isEnabled());
  EXPECT_TRUE(group.Button(1)->isEnabled());

  // While its properties are read the group waits, then builds once.
  TCheckGroup reading;
  reading.BeginReading();
  reading.SetItems({QStringLiteral("A"), QStringLiteral("B")});
  reading.SetDistance(3);
  EXPECT_EQ(reading.ButtonCount(), 0);
  reading.EndReading();
  ASSERT_EQ(reading.ButtonCount(), 2);
  EXPECT_EQ(reading.Button(1)->y(), 5 + reading.Button(0)->height() + 3);
}

using kes::test::Button;
using kes::test::RunDialog;

class CheckShown : public kes::test::ShownDialog {
 protected:
  static void Language(int language) { Settings(language, false); }

  static std::optional<int> Stored(const QString& name) {
    TRegistry reg;
    reg.OpenKey(DialogKey(QStringLiteral("CheckList")), true);
    if (!reg.ValueExists(name)) return std::nullopt;
    return reg.ReadInteger(name);
  }

  // Answers the next hint box, switching it off when `off`; returns what it
  // showed through `seen`.
  void AnswerHint(bool off, QStringList* seen = nullptr) {
    responder.QueueDialog([off, seen](QDialog* d) -> std::optional<int> {
      auto* box = qobject_cast<TFormHintBox*>(d);
      if (seen) *seen = {box->windowTitle(), box->MemoText(), box->Key, box->ValueName};
      box->SetSuppress(off);
      box->btnOkClick();
      return box->result();
    });
  }

  int HintBoxes() const {
    return static_cast<int>(responder.Dialogs().count(QStringLiteral("TFormHintBox")));
  }
};

// The buttons speak the settings' language; the size hint comes in it too,
// with the value name of that language.
TEST_F(CheckShown, TranslatedWithTheSizeHintInBothLanguages) {
  struct Case {
    int language;
    const char* valueName;
    QStringList buttons;
  };
  const Case cases[] = {
      {0, "181", {QStringLiteral("&Do it!"), QStringLiteral("&Neeiiin!")}},
      {1000, "1181", {QStringLiteral("&Do it!"), QStringLiteral("&Nooo!")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Language(c.language);
    QStringList seen;
    AnswerHint(false, &seen);
    TCheckFrom form;
    QStringList buttons;
    RunDialog(form, [&] {
      buttons = {Button(form, "btnOk")->text(), Button(form, "btnCancel")->text()};
      form.close();
    });
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(seen, (QStringList{LoadText(TextId::AdviceCaption, c.language),
                                 LoadText(TextId::HintSizeIsKept, c.language), kHintsKey,
                                 QString::fromLatin1(c.valueName)}));
  }
  EXPECT_EQ(HintBoxes(), 2);
}

// One hint for both resizable dialogs of the options: silenced in one, it is
// gone in the other, either way round.
TEST_F(CheckShown, SizeHintIsOneWithTheMultiDialDialog) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  const auto openCheck = [] {
    TCheckFrom form;
    RunDialog(form, [&] { form.close(); });
  };
  const auto openMulti = [] {
    TMultiForm form;
    RunDialog(form, [&] { form.close(); });
  };
  struct Case {
    const char* what;
    std::function<void()> silenceIn, thenOpen;
  };
  const Case cases[] = {
      {"off in the check list", openCheck, openMulti},
      {"off in the MultiDial dialog", openMulti, openCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHints();
    AnswerHint(true);
    const int before = HintBoxes();
    c.silenceIn();
    ASSERT_EQ(HintBoxes(), before + 1);
    c.thenOpen();
    c.silenceIn();
    EXPECT_EQ(HintBoxes(), before + 1);
  }
}

// The buttons keep to the ends of the bottom panel at any size; the size the
// window had comes back next time.
TEST_F(CheckShown, ButtonsAtThePanelEdgesAndSizeRemembered) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  struct Shown {
    QSize size;
    QRect list, ok, cancel;
    int panelWidth = 0;
    int panelTop = 0;
  };
  const auto look = [](TCheckFrom& form) {
    QApplication::processEvents();
    const QWidget* panel = Button(form, "btnOk")->parentWidget();
    return Shown{form.size(),
                 form.CheckList->geometry(),
                 Button(form, "btnOk")->geometry(),
                 Button(form, "btnCancel")->geometry(),
                 panel->width(),
                 panel->y()};
  };
  QSize frame;
  std::vector<Shown> seen;
  {
    TCheckFrom form;
    RunDialog(form, [&] {
      seen.push_back(look(form));
      frame = form.frameGeometry().size() - form.size();
      form.resize(420, 330);
      seen.push_back(look(form));
      form.resize(200, 150);
      seen.push_back(look(form));
      form.resize(410, 300);
      Button(form, "btnCancel")->click();  // any way out keeps the size
    });
  }
  EXPECT_EQ(seen[0].size, QSize(253, 208));
  for (const Shown& s : seen) {
    SCOPED_TRACE(::testing::Message() << s.size.width() << "x" << s.size.height());
    EXPECT_EQ(s.list.top(), 26);
    EXPECT_EQ(s.list.width(), s.size.width());
    EXPECT_EQ(s.panelTop, s.size.height() - 34);
    EXPECT_EQ(s.list.bottom() + 1, s.panelTop);
    EXPECT_EQ(s.ok.left(), 6);
    EXPECT_EQ(s.cancel.right() + 1, s.panelWidth - 6);
    EXPECT_EQ(s.panelWidth, s.size.width());
  }
  EXPECT_EQ(Stored(QStringLiteral("Width")), 410 + frame.width());
  EXPECT_EQ(Stored(QStringLiteral("Height")), 300 + frame.height());
  TCheckFrom again;
  Shown reopened;
  RunDialog(again, [&] {
    reopened = look(again);
    again.close();
  });
  EXPECT_EQ(reopened.size, QSize(410, 300));
  EXPECT_EQ(reopened.cancel.right() + 1, 410 - 6);
}

// The options dialog's use: all checked at first, the user unchecks one,
// and reads the boxes after OK.
TEST_F(CheckShown, ResultsAndTheChoiceRead) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  struct Case {
    const char* what;
    std::function<void(TCheckFrom&)> leave;
    int result;
  };
  const Case cases[] = {
      {"Do it", [](TCheckFrom& f) { Button(f, "btnOk")->click(); }, 1},
      {"Enter in the list", [](TCheckFrom& f) { QTest::keyClick(f.CheckList, Qt::Key_Return); }, 1},
      {"Nooo", [](TCheckFrom& f) { Button(f, "btnCancel")->click(); }, 2},
      {"close box", [](TCheckFrom& f) { f.close(); }, 2},
      {"Escape", [](TCheckFrom& f) { QTest::keyClick(f.CheckList, Qt::Key_Escape); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TCheckFrom form;
    form.setWindowTitle(QStringLiteral("Save"));
    form.lab->setText(QStringLiteral("Which changes should be saved?"));
    form.CheckList->SetItems(
        {QStringLiteral("Settings"), QStringLiteral("AOL"), QStringLiteral("T-Online")});
    form.CheckList->checkAll();
    bool focused = false;
    const int result = RunDialog(form, [&] {
      focused = form.focusWidget() == form.CheckList;
      form.CheckList->Button(1)->click();
      c.leave(form);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(focused);
    EXPECT_EQ(States(*form.CheckList), (QList<bool>{true, false, true}));
  }
}

TEST_F(CheckShown, F1HelpOnTheButtons) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  TCheckFrom form;
  RunDialog(form, [&] {
    for (const char* name : {"btnOk", "btnCancel"}) {
      Button(form, name)->setFocus();
      QTest::keyClick(Button(form, name), Qt::Key_F1);
    }
    form.CheckList->setFocus();
    QTest::keyClick(form.CheckList, Qt::Key_F1);  // no topic of its own
    form.close();
  });
  EXPECT_EQ(help, (QList<int>{220, 200}));
}

}  // namespace
