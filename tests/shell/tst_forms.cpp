#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "shell/Abou.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "shell/HintBox.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"
#include "shell/kesoptions.h"
#include "shell/spash.h"
#include "shell/sprache.h"

namespace {

class HintBoxTest : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  QStringList memos;  // what each shown box said

  // Answers the next box: OK with the check box as given, or closed by the
  // title bar (nothing written).
  void Next(std::optional<bool> okWithSuppress) {
    responder.QueueDialog([this, okWithSuppress](QDialog* d) -> std::optional<int> {
      auto* box = qobject_cast<TFormHintBox*>(d);
      memos << box->MemoText();
      EXPECT_FALSE(box->Suppress());  // always starts unchecked
      if (!okWithSuppress) return QDialog::Rejected;
      box->SetSuppress(*okWithSuppress);
      box->btnOkClick();
      return box->result();
    });
  }

  void Show(int id, int offset) {
    ShowHintBox(kHintsKey, LoadText(TextId::HintCaption, offset), HintValueName(id, offset),
                LoadText(TextId::HintDoNotShowAgain, offset),
                LoadText(TextId::AdviceCaption, offset));
  }

  static std::optional<int> Stored(const QString& name) {
    TRegistry reg;
    reg.OpenKey(kHintsKey, true);
    if (!reg.ValueExists(name)) return std::nullopt;
    return reg.ReadInteger(name);
  }
};

TEST_F(HintBoxTest, OkWritesTheChoiceAndSuppressedHintsStayAway) {
  Next(false);
  Show(108, 1000);
  EXPECT_EQ(Stored(QStringLiteral("1108")), 1);
  Next(std::nullopt);  // closed by the title bar: nothing changes
  Show(108, 1000);
  EXPECT_EQ(Stored(QStringLiteral("1108")), 1);
  Next(true);
  Show(108, 1000);
  EXPECT_EQ(Stored(QStringLiteral("1108")), 0);
  Show(108, 1000);  // suppressed: no box
  EXPECT_EQ(responder.Dialogs().size(), 3);
  // The German twin is a value of its own.
  Next(true);
  Show(108, 0);
  EXPECT_EQ(responder.Dialogs().size(), 4);
  EXPECT_EQ(Stored(QStringLiteral("108")), 0);
  // Reset brings them all back.
  ResetHints();
  Next(false);
  Show(108, 1000);
  EXPECT_EQ(responder.Dialogs().size(), 5);
}

TEST_F(HintBoxTest, MessageComesFromTheCatalogueLineByLine) {
  Next(false);
  Show(181, 0);
  Next(false);
  // Not a number: the value name is the message itself.
  const QString apology = QStringLiteral("Ich bin von Geburt her Schweizer und habe deshalb so gut wie keine Ahnung von der ss -> ß Regel. Man möge mir also die andauernden Doppel-S verzeihen!");
  ShowHintBox(kHintsKey, LoadText(TextId::HintDidYouKnow, 0), apology,
              LoadText(TextId::HintDoNotShowAgain, 0), LoadText(TextId::AdviceCaption, 0));
  ASSERT_EQ(memos.size(), 2);
  EXPECT_EQ(memos[0], LoadText(TextId::HintSizeIsKept, 0));
  EXPECT_EQ(memos[1], apology);
  EXPECT_EQ(Stored(apology), 1);
}

TEST_F(HintBoxTest, BoxShowsCaptionLabelAndTwoLinesOf108) {
  QString caption, label;
  QStringList lines;
  responder.QueueDialog([&](QDialog* d) -> std::optional<int> {
    auto* box = qobject_cast<TFormHintBox*>(d);
    caption = box->windowTitle();
    lines = box->MemoText().split(QLatin1Char('\n'));
    return QDialog::Rejected;
  });
  ShowHintBox(kHintsKey, QStringLiteral("Hint"), QStringLiteral("1108"), QStringLiteral("check"),
              QStringLiteral("Advice"));
  EXPECT_EQ(caption, QStringLiteral("Advice"));
  EXPECT_EQ(lines.size(), CountFields(LoadRawText(1108), QStringLiteral("\n")));
}

// Only a value with exactly the name, holding 0, silences a hint; a value of
// another type does not.
TEST_F(HintBoxTest, OnlyAnExactZeroSilences) {
  {
    TRegistry reg;
    reg.OpenKey(kHintsKey, true);
    reg.WriteInteger(QStringLiteral("1047"), 5);
    reg.WriteString(QStringLiteral("1114"), QStringLiteral("0"));
  }
  Next(false);
  Show(47, 1000);
  Next(false);
  Show(114, 1000);
  EXPECT_EQ(responder.Dialogs().size(), 2);
}

// The real box, shown on the (800x600) screen in a large font, with the
// longest texts it is given in either language: every line of the message
// can be read without scrolling, and no control is cut.
TEST(HintBoxFit, LongestTextsShowWholeInALargeFont) {
  kes::test::TempHive hive;
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPointSizeF(normal.pointSizeF() * 1.5);  // what 144 dpi does to a 96 dpi font
  QApplication::setFont(large);

  struct Shown {
    QString valueName;
    int offset;
  };
  QList<Shown> cases;
  for (int offset : {0, 1000}) {
    QList<int> ids;
    for (int id = 1; id <= 188; ++id) ids << id;
    std::sort(ids.begin(), ids.end(), [offset](int a, int b) {
      return LoadText(a, offset).size() > LoadText(b, offset).size();
    });
    for (int id : {ids[0], ids[1], ids[2], 108, 181})
      cases.append({HintValueName(id, offset), offset});
  }
  cases.append({QStringLiteral("Ich bin von Geburt her Schweizer und habe deshalb so gut wie keine "
                               "Ahnung von der ss -> ß Regel. Man möge mir also die andauernden "
                               "Doppel-S verzeihen!"),
                0});

  for (const Shown& c : cases) {
    SCOPED_TRACE(c.valueName.left(40).toStdString());
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<TFormHintBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = true;
      auto* memo = box->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
      // The first line at the top, the last one above the bottom edge.
      QTextCursor start(memo->document());
      QTextCursor end(memo->document());
      end.movePosition(QTextCursor::End);
      EXPECT_GE(memo->cursorRect(start).top(), 0);
      EXPECT_LE(memo->cursorRect(end).bottom(), memo->viewport()->height());
      EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
      // Captions whole, controls inside the box, the box on the screen.
      for (QWidget* w : std::initializer_list<QWidget*>{
               box->findChild<QLabel*>(QStringLiteral("Label1")),
               box->findChild<QCheckBox*>(QStringLiteral("CheckBox1")),
               box->findChild<QPushButton*>(QStringLiteral("btnOk")), memo}) {
        SCOPED_TRACE(w->objectName().toStdString());
        if (w != memo) {
          EXPECT_GE(w->width(), w->sizeHint().width());
          EXPECT_GE(w->height(), w->sizeHint().height());
        }
        EXPECT_TRUE(box->rect().contains(w->geometry()));
      }
      EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
      box->reject();
    });
    ShowHintBox(kHintsKey, LoadText(TextId::HintDidYouKnow, c.offset), c.valueName,
                LoadText(TextId::HintDoNotShowAgain, c.offset),
                LoadText(TextId::AdviceCaption, c.offset));
    EXPECT_TRUE(seen);
  }
  QApplication::setFont(normal);
}

TEST(Splash, CountsToTenAndClosesOnTheEleventhSecond) {
  SplashTicks = 0;
  kes::test::ManualClock clock;
  TSplashForm splash;
  EXPECT_FALSE(splash.CounterVisible());
  QStringList seen;
  // Noted right after each tick's own handler.
  auto* timer = splash.findChild<TTimer*>();
  ASSERT_NE(timer, nullptr);
  QObject::connect(timer, &TTimer::OnTimer, &splash, [&] {
    if (splash.CounterVisible() && (seen.isEmpty() || seen.last() != splash.CounterText()))
      seen << splash.CounterText();
  });
  bool openAfterTen = false;
  QTimer::singleShot(0, &splash, [&] {
    clock.Advance(10999);
    openAfterTen = splash.isVisible() && splash.CounterText() == QStringLiteral("10");
    clock.Advance(1);
  });
  const std::uint32_t start = clock.Elapsed();
  splash.exec();  // the real modal run, on program time
  EXPECT_TRUE(openAfterTen);
  // It closed by itself on the eleventh tick.
  EXPECT_EQ(clock.Elapsed() - start, 11000u);
  EXPECT_EQ(SplashTicks, 11);
  // Every second shown, "11" only as the window goes.
  QStringList counted;
  for (int i = 1; i <= 11; ++i) counted << QString::number(i);
  EXPECT_EQ(seen, counted);
}

TEST(Splash, ASecondSplashInOneRunStillCloses) {
  SplashTicks = 11;
  TSplashForm splash;
  splash.Timer1Timer();
  EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST(About, ShowsTheFileVersionAndOpensTheAuthorsPage) {
  QStringList opened;
  kes::shell::SetOpener([&](const QString& file, const QString&) {
    opened << file;
    return true;
  });
  TAboutBox box;
  EXPECT_EQ(box.VersionText(), QStringLiteral("1.0.8.0"));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("Info zu Kestrelon"));
  box.Label1Click();
  TSplashForm splash;
  splash.AuthorClick();
  kes::shell::SetOpener({});
  EXPECT_EQ(opened, (QStringList{kAuthorPage, kAuthorPage}));
}

}  // namespace
