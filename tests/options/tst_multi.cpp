/*
 * Tests TMultiForm, a dialog that moves lines between a sorted left list (SrcList) and a right
 * list (DstList). The first tests call the move handlers directly on forms that are never shown,
 * then compare each list's texts, its selection and the enabled state of the four move buttons.
 * The MultiShown tests open the form through RunDialog. A callback runs while the form is open,
 * and the fixture's responder answers any dialog the form opens in turn, such as the size hint
 * box. These tests check captions and results, help topics, the width and height kept in the
 * registry under "MultiForm", and the layout. Each test builds fresh forms, and every test that
 * uses a stored size deletes or sets that key first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "shell/HintBox.h"
#include "options/Multi.h"
#include "platform/Registry.h"
#include "support/DialogSupport.h"
#include "support/TestSupport.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"

namespace {

using Handler = void (TMultiForm::*)();

// Keeps the display order, so comparing with an expected list also checks where sorting placed
// each line.
QStringList Texts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Lists the selected lines in row order, not in the order they were selected, so several
// selections compare stably.
QStringList SelectedTexts(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) out << list->item(i)->text();
  return out;
}

// Clears the selection first, so the given rows become the whole selection and an empty row list
// leaves nothing selected. Every row must exist, because item() gives no item for a row out of
// range.
void Select(QListWidget* list, const QList<int>& rows) {
  list->clearSelection();
  for (int row : rows) list->item(row)->setSelected(true);
}

using kes::test::Button;

// ">", ">>", "<", "<<" enabled or not.
QList<bool> ButtonStates(const TMultiForm& form) {
  // The order matches the expectations below: include, include all, exclude, exclude all.
  return {Button(form, "IncludeBtn")->isEnabled(), Button(form, "IncAllBtn")->isEnabled(),
          Button(form, "ExcludeBtn")->isEnabled(), Button(form, "ExAllBtn")->isEnabled()};
}

using kes::test::RunDialog;

// The moves, with the lists as the user sees them before and after.
TEST(MultiMoves, ButtonsMoveTheSelectedLinesAsDescribed) {
  // One scenario: the lists' starting contents, the rows to select in each, the handler to call,
  // and the expected contents and selection afterwards.
  struct Case {
    const char* what;
    QStringList left, right;
    QList<int> selectLeft, selectRight;
    Handler press;
    QStringList leftAfter, rightAfter;
    QStringList selectedLeft, selectedRight;
  };
  const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
  // Builds QStrings from Latin-1 literals so that the brace lists in the table convert to
  // QStringList.
  const auto s = [](const char* t) { return QString::fromLatin1(t); };
  // clang-format off
  const Case cases[] = {
      {"> with nothing selected moves nothing and selects the first", abc, {}, {}, {},
       &TMultiForm::IncludeBtnClick, abc, {}, {s("A")}, {}},
      {"> with first and third selected: right gets them last first, B stays selected", abc, {},
       {0, 2}, {}, &TMultiForm::IncludeBtnClick, {s("B")}, {s("C"), s("A")}, {s("B")}, {}},
      {"> of the last line selects the new last line", abc, {}, {2}, {},
       &TMultiForm::IncludeBtnClick, {s("A"), s("B")}, {s("C")}, {s("B")}, {}},
      {"> of every line empties the left list", abc, {s("X")}, {0, 1, 2}, {},
       &TMultiForm::IncludeBtnClick, {}, {s("X"), s("C"), s("B"), s("A")}, {}, {}},
      {"> on an empty left list does nothing", {}, {s("A")}, {}, {}, &TMultiForm::IncludeBtnClick,
       {}, {s("A")}, {}, {}},
      {">> moves everything in sorted order", {s("C"), s("A"), s("B")}, {s("X")}, {1}, {},
       &TMultiForm::IncAllBtnClick, {}, {s("X"), s("A"), s("B"), s("C")}, {}, {}},
      {"< puts the line back in its sorted place", {s("B")}, {s("C"), s("A")}, {}, {1},
       &TMultiForm::ExcludeBtnClick, {s("A"), s("B")}, {s("C")}, {}, {s("C")}},
      {"< with nothing selected selects the first chosen line", {s("B")}, {s("C"), s("A")}, {},
       {}, &TMultiForm::ExcludeBtnClick, {s("B")}, {s("C"), s("A")}, {}, {s("C")}},
      {"<< moves everything back, sorted whatever the dial order", {s("B")},
       {s("D"), s("C"), s("A")}, {}, {0}, &TMultiForm::ExcAllBtnClick,
       {s("A"), s("B"), s("C"), s("D")}, {}, {}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Puts the case description on every failure reported inside this iteration.
    SCOPED_TRACE(c.what);
    // A new form per case, so selection and button state cannot carry over from the previous case.
    TMultiForm form;
    form.SrcList->addItems(c.left);
    form.DstList->addItems(c.right);
    Select(form.SrcList, c.selectLeft);
    Select(form.DstList, c.selectRight);
    (form.*c.press)();
    EXPECT_EQ(Texts(form.SrcList), c.leftAfter);
    EXPECT_EQ(Texts(form.DstList), c.rightAfter);
    EXPECT_EQ(SelectedTexts(form.SrcList), c.selectedLeft);
    EXPECT_EQ(SelectedTexts(form.DstList), c.selectedRight);
    // After every move the buttons follow what the lists hold.
    const bool left = !c.leftAfter.isEmpty();
    const bool right = !c.rightAfter.isEmpty();
    EXPECT_EQ(ButtonStates(form), (QList<bool>{left, left, right, right}));
  }
}

TEST(MultiMoves, ButtonsStartInTheirDesignStates) {
  TMultiForm empty;
  // Before any move, > and >> are enabled and < and << are disabled, even though the left list is
  // empty.
  EXPECT_EQ(ButtonStates(empty), (QList<bool>{true, true, false, false}));
  TMultiForm filled;
  filled.SrcList->addItems({QStringLiteral("A")});
  filled.DstList->addItems({QStringLiteral("B")});
  // Adding items directly does not change the button states; the states follow the lists only
  // after a handler runs.
  EXPECT_EQ(ButtonStates(filled), (QList<bool>{true, true, false, false}));
  // The real buttons are wired to their handlers.
  filled.SrcList->item(0)->setSelected(true);
  Button(filled, "IncludeBtn")->click();
  EXPECT_EQ(Texts(filled.DstList), (QStringList{QStringLiteral("B"), QStringLiteral("A")}));
  Button(filled, "ExAllBtn")->click();
  EXPECT_EQ(Texts(filled.SrcList), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
  Button(filled, "IncAllBtn")->click();
  filled.DstList->item(1)->setSelected(true);
  Button(filled, "ExcludeBtn")->click();
  EXPECT_EQ(Texts(filled.SrcList), QStringList{QStringLiteral("B")});
}

// Whatever a line carries travels with it, both ways.
TEST(MultiMoves, ALineKeepsItsDataWhenMoved) {
  TMultiForm form;
  form.SrcList->addItems({QStringLiteral("A"), QStringLiteral("B")});
  // The role value on B is what has to survive both moves.
  form.SrcList->item(1)->setData(Qt::UserRole, 42);
  form.SrcList->item(1)->setSelected(true);
  form.IncludeBtnClick();
  ASSERT_EQ(form.DstList->count(), 1);
  EXPECT_EQ(form.DstList->item(0)->data(Qt::UserRole).toInt(), 42);
  form.ExcAllBtnClick();
  // After << the left list is sorted again, so B is back at row 1 with its data.
  EXPECT_EQ(form.SrcList->item(1)->data(Qt::UserRole).toInt(), 42);
}

// The progress window offers the connection that just failed last.
TEST(MultiMoves, MoveToEndPutsOneLineLastDespiteTheSorting) {
  TMultiForm form;
  form.SrcList->addItems({QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")});
  // A goes last even though sorting is on, which gives B, C, A.
  form.MoveToEnd(QStringLiteral("A"));
  EXPECT_EQ(Texts(form.SrcList),
            (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
  // Neither a name that differs only in case nor an unknown name moves anything; A stays last.
  form.MoveToEnd(QStringLiteral("a"));  // names are compared exactly
  form.MoveToEnd(QStringLiteral("nobody"));
  EXPECT_EQ(Texts(form.SrcList).last(), QStringLiteral("A"));
  EXPECT_TRUE(form.SrcList->isSortingEnabled());
  // ">>" takes the lines in the order shown.
  form.IncAllBtnClick();
  EXPECT_EQ(Texts(form.DstList),
            (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
}

// Names are sorted as a user reads them, however they reach the left list:
// case does not split them, an umlaut sits by its letter. Also in a session
// without a locale (LANG=C), where Qt's own list sorts by character code.
TEST(MultiMoves, LeftListSortsAsAUserReads) {
  const QStringList read{QStringLiteral("Alpha"), QStringLiteral("alpha2"), QStringLiteral("ärger"),
                         QStringLiteral("beta"),  QStringLiteral("Zeta"),   QStringLiteral("Zulu")};
  // Keeps the current default locale and switches to the C locale. The expected order must then
  // come from the form's own comparison, not from the locale.
  const QLocale before;
  QLocale::setDefault(QLocale::c());
  TMultiForm form;
  // The lines are added out of order. The expected result is the order in read: Alpha, alpha2,
  // ärger, beta, Zeta, Zulu.
  form.SrcList->addItems({read[5], read[3], read[0], read[2], read[4], read[1]});
  EXPECT_EQ(Texts(form.SrcList), read);
  // Back from the right list, one by one and all at once.
  form.IncAllBtnClick();
  // The right list keeps the shown order, so rows 2 and 4 are ärger and Zeta.
  Select(form.DstList, {2, 4});
  form.ExcludeBtnClick();
  EXPECT_EQ(Texts(form.SrcList), (QStringList{read[2], read[4]}));
  // ALPHA1 goes straight into the right list. Returning it checks that it sorts between Alpha and
  // alpha2, with case ignored.
  form.DstList->addItem(QStringLiteral("ALPHA1"));
  form.ExcAllBtnClick();
  EXPECT_EQ(Texts(form.SrcList), (QStringList{read[0], QStringLiteral("ALPHA1"), read[1], read[2],
                                              read[3], read[4], read[5]}));
  QLocale::setDefault(before);
}

// Builds on ShownDialog, whose responder, Settings, help and SetLanguageOffset the tests below
// use. The helpers read and write the form's stored size.
class MultiShown : public kes::test::ShownDialog {
 protected:
  // Writes only the dimensions given and creates the key if it is missing, so one dimension can be
  // left unstored.
  static void StoreSize(std::optional<int> width, std::optional<int> height) {
    TRegistry reg;
    reg.OpenKey(DialogKey(QStringLiteral("MultiForm")), true);
    if (width) reg.WriteInteger(QStringLiteral("Width"), *width);
    if (height) reg.WriteInteger(QStringLiteral("Height"), *height);
  }

  // Returns nullopt when the value is absent, so a missing value is not mistaken for zero.
  static std::optional<int> Stored(const QString& name) {
    TRegistry reg;
    reg.OpenKey(DialogKey(QStringLiteral("MultiForm")), true);
    if (!reg.ValueExists(name)) return std::nullopt;
    return reg.ReadInteger(name);
  }

  // Order: window title, the two list headings, then the three bottom buttons, matching each
  // case's captions.
  static QStringList Captions(const TMultiForm& form) {
    QStringList out{form.windowTitle()};
    for (const char* name : {"SrcLabel", "DstLabel"})
      out << form.findChild<QLabel*>(QString::fromLatin1(name))->text();
    for (const char* name : {"BitBtn1", "BitBtn2", "BitBtn3"}) out << Button(form, name)->text();
    return out;
  }
};

// The size hint is shown each time, in the language of the settings and
// whether or not the user wants hints, until its own check box silences it.
TEST_F(MultiShown, SizeHintInBothLanguagesUntilSwitchedOff) {
  // The language offset, the tutorial setting, the registry value name the hint box should use,
  // and the expected captions.
  struct Case {
    int language;
    bool tutorial;
    const char* valueName;
    QStringList captions;
  };
  // The value names differ by the language offset: 181 for offset 0, and 181 + 1000 = 1181 for
  // offset 1000.
  const Case cases[] = {
      {1000,
       true,
       "1181",
       {QStringLiteral("Multidial"), QStringLiteral("Connecitons"),
        QStringLiteral("Use Multidial with"), QStringLiteral("&Do it!"), QStringLiteral("&Help"),
        QStringLiteral("&Nooo!")}},
      {0,
       false,
       "181",
       {QStringLiteral("Multidial"), QStringLiteral("Verbindungen"),
        QStringLiteral("In Multidial einbeziehen"), QStringLiteral("&Do it!"),
        QStringLiteral("&Hilfe"), QStringLiteral("&Neeiiin!")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Settings(c.language, c.tutorial);
    // Shown, shown again and switched off there, then gone.
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      const bool expectBox = run < 2;
      QString caption, memo, key, valueName;
      if (expectBox) {
        // Queued before the form opens. When the hint box appears, it records the box's texts,
        // ticks suppress only on run 1, and presses OK.
        responder.QueueDialog([&, run](QDialog* d) -> std::optional<int> {
          auto* box = qobject_cast<TFormHintBox*>(d);
          caption = box->windowTitle();
          memo = box->MemoText();
          key = box->Key;
          valueName = box->ValueName;
          box->SetSuppress(run == 1);
          box->btnOkClick();
          return box->result();
        });
      }
      // The dialog count taken beforehand lets the assertion require exactly one more dialog when
      // a box is expected, and none otherwise.
      const auto before = responder.Dialogs().size();
      TMultiForm form;
      QStringList captions;
      // The callback runs while the form is open, and RunDialog returns the form's result. BitBtn3
      // is the cancel button, which gives 2.
      const int result = RunDialog(form, [&] {
        captions = Captions(form);
        Button(form, "BitBtn3")->click();
      });
      EXPECT_EQ(result, 2);
      EXPECT_EQ(captions, c.captions);
      ASSERT_EQ(responder.Dialogs().size(), before + (expectBox ? 1 : 0));
      // When no box appeared, there are no recorded texts to check.
      if (!expectBox) continue;
      EXPECT_EQ(responder.Dialogs().last(), QStringLiteral("TFormHintBox"));
      EXPECT_EQ(caption, LoadText(TextId::AdviceCaption, c.language));
      EXPECT_EQ(memo, LoadText(TextId::HintSizeIsKept, c.language));
      EXPECT_EQ(key, kHintsKey);
      EXPECT_EQ(valueName, QString::fromLatin1(c.valueName));
    }
    SetLanguageOffset(1000);
  }
  // Each language silenced its own value; the shared value is the one the
  // check-list dialog reads too.
  TRegistry reg;
  reg.OpenKey(kHintsKey, true);
  // Suppressing in each language wrote 0 under that language's own value name.
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("1181")), 0);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("181")), 0);
}

TEST_F(MultiShown, ResultsAreOkOneAndCancelTwo) {
  struct Case {
    const char* what;
    std::function<void(TMultiForm&)> leave;
    int result;
  };
  const Case cases[] = {
      {"Do it", [](TMultiForm& f) { Button(f, "BitBtn1")->click(); }, 1},
      {"Enter", [](TMultiForm& f) { QTest::keyClick(f.SrcList, Qt::Key_Return); }, 1},
      {"Nooo", [](TMultiForm& f) { Button(f, "BitBtn3")->click(); }, 2},
      {"title-bar close", [](TMultiForm& f) { f.close(); }, 2},
      {"Escape", [](TMultiForm& f) { QTest::keyClick(f.DstList, Qt::Key_Escape); }, 2},
  };
  // Accepts any other dialog the form opens, such as the hint box, so that it cannot block the
  // run.
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMultiForm form;
    form.SrcList->addItems({QStringLiteral("A"), QStringLiteral("B")});
    // Every case moves B to the right first. After the form closes, the right list must still hold
    // B, whether the result is OK or cancel.
    const int result = RunDialog(form, [&] {
      form.SrcList->item(1)->setSelected(true);
      form.IncludeBtnClick();
      c.leave(form);
    });
    EXPECT_EQ(result, c.result);
    // The caller reads the choice after the dialog has closed.
    EXPECT_EQ(Texts(form.DstList), QStringList{QStringLiteral("B")});
  }
  // OK with nothing chosen is still OK; the caller decides what it means.
  TMultiForm form;
  // The OK button gives 1 even when the right list is empty.
  EXPECT_EQ(RunDialog(form, [&] { Button(form, "BitBtn1")->click(); }), 1);
  EXPECT_EQ(form.DstList->count(), 0);
}

TEST_F(MultiShown, HelpButtonAndF1) {
  // Accepts the hint box and any other dialog so the help checks are not blocked.
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  TMultiForm form;
  RunDialog(form, [&] {
    Button(form, "BitBtn2")->click();
    for (const char* name : {"BitBtn1", "BitBtn2", "BitBtn3"}) {
      Button(form, name)->setFocus();
      QTest::keyClick(Button(form, name), Qt::Key_F1);
    }
    form.SrcList->setFocus();
    QTest::keyClick(form.SrcList, Qt::Key_F1);  // no topic of its own
    form.close();
  });
  // help holds the topics the fixture recorded, in the order they were requested.
  EXPECT_EQ(help, (QList<int>{231, 220, 190, 200}));
}

// The size the user gave the window comes back next time; a value that is
// not stored leaves that dimension at the design size.
TEST_F(MultiShown, SizeIsRememberedPerDimension) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  // Measured from the first shown form and used below to turn the stored outer sizes into inside
  // sizes.
  QSize frame;  // what the window system adds around the inside
  {
    TMultiForm form;
    QSize design;
    RunDialog(form, [&] {
      design = form.size();
      // The frame is the outer size minus the inside size.
      frame = form.frameGeometry().size() - form.size();
      form.resize(520, 380);
      form.close();
    });
    // With no stored size, the form opens at the design size of 345 x 251.
    EXPECT_EQ(design, QSize(345, 251));
  }
  // The outer size is what is kept.
  EXPECT_EQ(Stored(QStringLiteral("Width")), 520 + frame.width());
  EXPECT_EQ(Stored(QStringLiteral("Height")), 380 + frame.height());
  {
    TMultiForm form;
    QSize shown;
    RunDialog(form, [&] {
      shown = form.size();
      // The form opens at the stored outer size minus the frame, which is the 520 x 380 set
      // before.
      Button(form, "BitBtn1")->click();  // OK writes the size as well
    });
    EXPECT_EQ(shown, QSize(520, 380));
  }

  TRegistry reg;
  // The key is deleted, so only the one dimension written next exists.
  reg.DeleteKey(DialogKey(QStringLiteral("MultiForm")));
  StoreSize(430, std::nullopt);
  {
    TMultiForm form;
    QSize shown;
    RunDialog(form, [&] {
      shown = form.size();
      form.close();
    });
    // The stored width is an outer width, so the inside width is 430 minus the frame. The height
    // stays at the design value of 251.
    EXPECT_EQ(shown, QSize(430 - frame.width(), 251));
  }
  reg.DeleteKey(DialogKey(QStringLiteral("MultiForm")));
  StoreSize(std::nullopt, 300);
  {
    TMultiForm form;
    QSize shown;
    RunDialog(form, [&] {
      shown = form.size();
      form.close();
    });
    // The width stays at the design value of 345, and the stored outer height loses the frame.
    EXPECT_EQ(shown, QSize(345, 300 - frame.height()));
  }
}

// The lists share the room equally, whatever their headings say, and the
// move buttons stay between them; resized, the lists take the new room.
TEST_F(MultiShown, ListsShareTheWindowAndFollowItsSize) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  // Desktop fonts are often larger than the design's.
  const QFont old = QApplication::font();
  QFont bigger = old;
  // The font is 1.5 times the current size, to check that the layout does not depend on design
  // font metrics.
  bigger.setPointSizeF(old.pointSizeF() * 1.5);
  QApplication::setFont(bigger);
  for (int language : {0, 1000}) {
    Settings(language, true);
    for (bool large : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "language " << language << (large ? ", large" : ""));
      TRegistry reg;
      reg.DeleteKey(DialogKey(QStringLiteral("MultiForm")));
      if (large) StoreSize(700, 500);
      TMultiForm form;
      form.SrcList->addItems({QStringLiteral("A")});
      QRect src, dst, include, exAll, ok, cancel, dstLabel;
      QSize client;
      RunDialog(form, [&] {
        // Lets pending layout events run before the geometry is read.
        QApplication::processEvents();
        client = form.size();
        src = form.SrcList->geometry();
        dst = form.DstList->geometry();
        include = Button(form, "IncludeBtn")->geometry();
        exAll = Button(form, "ExAllBtn")->geometry();
        ok = Button(form, "BitBtn1")->geometry();
        cancel = Button(form, "BitBtn3")->geometry();
        dstLabel = form.findChild<QLabel*>(QStringLiteral("DstLabel"))->geometry();
        form.close();
      });
      // The two lists may differ by one pixel, so an odd spare pixel has to go to one side.
      EXPECT_LE(std::abs(src.width() - dst.width()), 1);
      EXPECT_LE(dstLabel.right(), client.width());
      if (large) {
        EXPECT_GT(src.width(), 250);
        EXPECT_GT(src.height(), 350);
      }
      // Both move buttons must lie strictly between the lists and within the left list's height.
      for (const QRect& b : {include, exAll}) {
        EXPECT_GT(b.left(), src.right());
        EXPECT_LT(b.right(), dst.left());
        EXPECT_GT(b.top(), src.top());
        EXPECT_LT(b.bottom(), src.bottom());
      }
      EXPECT_GT(ok.top(), src.bottom());
      EXPECT_LE(cancel.right(), client.width());
      EXPECT_LE(cancel.bottom(), client.height());
    }
    SetLanguageOffset(1000);
  }
  // Puts the application font back, so later tests see their usual metrics.
  QApplication::setFont(old);
}

// A name longer than the design's list is shown whole, unless it would take
// most of the screen; a size the user chose still wins.
TEST_F(MultiShown, ListsStartWideEnoughForTheNames) {
  responder.SetDefaultDialog([](QDialog*) { return std::optional<int>(QDialog::Accepted); });
  const QString longName = QStringLiteral("Norvale Online Business (ISDN)");
  struct Case {
    const char* what;
    QString name;
    std::optional<int> storedWidth;
  };
  // The last case has both a long name and a stored width, to check that the stored width decides.
  const Case cases[] = {
      {"short names keep the design size", QStringLiteral("AOL"), std::nullopt},
      {"a long name widens the window", longName, std::nullopt},
      {"a giant name stops at three quarters of the screen", QString(256, QLatin1Char('W')),
       std::nullopt},
      {"the stored width wins", longName, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRegistry reg;
    reg.DeleteKey(DialogKey(QStringLiteral("MultiForm")));
    // Only the width is stored, so the height falls back to the design value.
    if (c.storedWidth) StoreSize(c.storedWidth, std::nullopt);
    TMultiForm form;
    form.SrcList->addItems({QStringLiteral("A"), c.name});
    int width = 0;
    int listWidth = 0;
    // Starts as true, so if the callback never ran, the checks that expect no scroll bar fail.
    bool scrolls = true;
    RunDialog(form, [&] {
      QApplication::processEvents();
      width = form.frameGeometry().width();
      listWidth = form.SrcList->width();
      scrolls = form.SrcList->horizontalScrollBar()->isVisible();
      form.close();
    });
    // Worked example: on a 1920-pixel screen, the giant name must give an outer width above 960
    // and no more than 1450.
    const int screenWidth = form.screen()->availableGeometry().width();
    if (c.storedWidth) {
      EXPECT_EQ(width, *c.storedWidth);
    } else if (c.name.size() > 100) {
      EXPECT_LE(width, screenWidth * 3 / 4 + 10);
      EXPECT_GT(width, screenWidth / 2);
    } else if (c.name == longName) {
      EXPECT_FALSE(scrolls);
      EXPECT_GT(width, 345);
      // The widened list stays close to its widest line, less than 40 pixels above the column's
      // size hint.
      EXPECT_LT(listWidth, form.SrcList->sizeHintForColumn(0) + 40);
    } else {
      // Short names leave the design size untouched.
      EXPECT_EQ(form.size(), QSize(345, 251));
      EXPECT_FALSE(scrolls);
    }
  }
}

}  // namespace
