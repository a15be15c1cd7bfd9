#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMoveEvent>
#include <QScreen>
#include <QSet>
#include <QTest>

#include "platform/Dialogs.h"
#include "shell/HintBox.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"
#include "platform/Widgets.h"
#include "shell/kesoptions.h"

namespace {

class Settings : public ::testing::Test {
 protected:
  kes::test::TempHive hive;

  static TRegistry& Open(TRegistry& reg, const QString& key) {
    reg.OpenKey(key, true);
    return reg;
  }
};

TEST_F(Settings, EmptyHiveGivesDefaults) {
  TKesOption o;
  EXPECT_FALSE(o.Autorun);
  EXPECT_TRUE(o.Tutorial);
  EXPECT_TRUE(o.Animation);
  EXPECT_EQ(o.retBusy, 1);
  EXPECT_EQ(o.Language, 1000);
  EXPECT_EQ(o.ConnectSc, QString());
  EXPECT_EQ(o.SingleClick, 3);
  EXPECT_EQ(o.ConnectDc, QString());
  EXPECT_EQ(o.DoubleClick, 2);
  EXPECT_FALSE(o.MultiDial);
  EXPECT_TRUE(o.ProgRun);
  EXPECT_TRUE(o.Saved);
  // Reading creates nothing: it needs no write access to the store.
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(kKesKey));
  EXPECT_FALSE(QFileInfo::exists(hive.AutostartDir() + QStringLiteral("/Kestrelon.desktop")));
}

// What only reads (the settings, a remembered window size, whether a hint
// is wanted) creates nothing in the store, so it needs no write access.
TEST_F(Settings, ReadingCreatesNothing) {
  TKesOption o;
  o.Load();
  QWidget window;
  ReadDialogSize(&window, QStringLiteral("CheckList"));
  kes::test::ScriptedResponder responder;  // the hint box is answered without running
  ShowHintBox(kHintsKey, QStringLiteral("Hint"), QStringLiteral("1108"), QStringLiteral("check"),
              QStringLiteral("caption"));
  EXPECT_EQ(responder.Dialogs(), QStringList{QStringLiteral("TFormHintBox")});
  EXPECT_FALSE(TRegistry().KeyExists(kKesKey));
}

// A save that cannot be completed changes no setting, also when it runs
// inside a window (where the registry commits each change on its own).
TEST_F(Settings, ASaveCutShortChangesNoSetting) {
  TKesOption before;
  before.SetretBusy(3);
  before.SetConnectDc(QStringLiteral("Before"));
  before.Save();
  for (bool inWindow : {false, true}) {
    SCOPED_TRACE(inWindow);
    const auto save = [] {
      TKesOption o;
      o.SetretBusy(9);
      o.SetLanguage(0);
      o.SetConnectDc(QStringLiteral("After"));
      o.SetConnectSc(QString((1 << 20) + 1, QLatin1Char('x')));  // more than a value may hold
      try {
        o.Save();
        ADD_FAILURE() << "no error";
      } catch (const ERegistryException& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("'ConnectSc'")))
            << e.Message().toStdString();
      }
      EXPECT_FALSE(o.Saved);
    };
    if (inWindow) {
      kes::test::ScriptedResponder responder;
      responder.QueueDialog([&](QDialog*) -> std::optional<int> {
        save();
        return QDialog::Accepted;
      });
      QDialog window;
      ShowModal(&window);
    } else {
      save();
    }
    const TKesOption after;
    EXPECT_EQ(after.retBusy, 3);
    EXPECT_EQ(after.Language, 1000);
    EXPECT_EQ(after.ConnectDc, QStringLiteral("Before"));
    EXPECT_EQ(after.ConnectSc, QString());
  }
}

TEST_F(Settings, SaveWritesEveryValueWithItsTypeAndLoadReadsItBack) {
  TKesOption o;
  o.SetTutorial(false);
  o.SetAnimation(false);
  o.SetretBusy(7);
  o.SetLanguage(0);
  o.SetConnectSc(QStringLiteral("Provider A"));
  o.SetSingleClick(1);
  o.SetConnectDc(QStringLiteral("Provider B"));
  o.SetDoubleClick(1);
  o.SetMultiDial(true);
  o.SetProgRun(false);
  EXPECT_FALSE(o.Saved);
  o.Save();
  EXPECT_TRUE(o.Saved);

  TRegistry reg;
  reg.OpenKey(kSettingsKey, false);
  struct Stored {
    const char* name;
    std::uint32_t type;
    QVariant value;
  };
  const Stored stored[] = {
      {"Language", REG_DWORD, 0},          {"DoubleClick", REG_DWORD, 1},
      {"SingleClick", REG_DWORD, 1},       {"retBusy", REG_DWORD, 7},
      {"ProgRun", REG_DWORD, 0},           {"MultiDial", REG_DWORD, 1},
      {"Animation", REG_DWORD, 0},         {"Tutorial", REG_DWORD, 0},
      {"ConnectDc", REG_SZ, QStringLiteral("Provider B")},
      {"ConnectSc", REG_SZ, QStringLiteral("Provider A")},
  };
  for (const auto& s : stored) {
    const QString name = QString::fromLatin1(s.name);
    ASSERT_EQ(reg.GetDataTypeRaw(name), s.type) << s.name;
    if (s.type == REG_DWORD)
      EXPECT_EQ(reg.ReadInteger(name), s.value.toInt()) << s.name;
    else
      EXPECT_EQ(reg.ReadString(name), s.value.toString()) << s.name;
  }
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names.size(), 10);

  TKesOption again;
  EXPECT_FALSE(again.Tutorial);
  EXPECT_FALSE(again.Animation);
  EXPECT_EQ(again.retBusy, 7);
  EXPECT_EQ(again.Language, 0);
  EXPECT_EQ(again.ConnectSc, QStringLiteral("Provider A"));
  EXPECT_EQ(again.SingleClick, 1);
  EXPECT_EQ(again.ConnectDc, QStringLiteral("Provider B"));
  EXPECT_EQ(again.DoubleClick, 1);
  EXPECT_TRUE(again.MultiDial);
  EXPECT_FALSE(again.ProgRun);
}

TEST_F(Settings, EverySetterClearsSavedAndLoadSetsIt) {
  TKesOption o;
  const std::function<void()> setters[] = {
      [&] { o.SetAutorun(true); },   [&] { o.SetTutorial(true); },
      [&] { o.SetAnimation(true); }, [&] { o.SetretBusy(1); },
      [&] { o.SetLanguage(1000); },  [&] { o.SetConnectSc({}); },
      [&] { o.SetSingleClick(3); },  [&] { o.SetConnectDc({}); },
      [&] { o.SetDoubleClick(2); },  [&] { o.SetMultiDial(false); },
      [&] { o.SetProgRun(true); },
  };
  for (const auto& set : setters) {
    o.Load();
    ASSERT_TRUE(o.Saved);
    set();  // even setting the same value counts as a change
    EXPECT_FALSE(o.Saved);
  }
}

TEST_F(Settings, ClickActionsKeepTheLow8BitsAndOddValuesStay) {
  TRegistry reg;
  Open(reg, kSettingsKey).WriteInteger(QStringLiteral("SingleClick"), 0x104);
  reg.WriteInteger(QStringLiteral("DoubleClick"), -1);
  reg.WriteInteger(QStringLiteral("Language"), 42);
  reg.WriteInteger(QStringLiteral("Tutorial"), 5);  // booleans: true when not 0
  TKesOption o;
  EXPECT_EQ(o.SingleClick, 4);
  EXPECT_EQ(o.DoubleClick, 255);
  EXPECT_EQ(o.Language, 42);
  EXPECT_TRUE(o.Tutorial);
}

// A wrong type stops the read at that value: what came before it is read,
// the rest keep their defaults, and the error names the value.
TEST_F(Settings, WrongTypeStopsLoadInReadOrder) {
  TKesOption o;  // defaults, from the empty hive
  TRegistry reg;
  Open(reg, kSettingsKey).WriteInteger(QStringLiteral("Language"), 0);
  reg.WriteBool(QStringLiteral("MultiDial"), true);
  reg.WriteString(QStringLiteral("ConnectDc"), QStringLiteral("B"));
  reg.WriteInteger(QStringLiteral("ConnectSc"), 12);  // wrong: read as a string
  reg.WriteInteger(QStringLiteral("SingleClick"), 1);
  reg.WriteInteger(QStringLiteral("retBusy"), 9);

  try {
    o.Load();
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("'ConnectSc'"))) << e.Message().toStdString();
  }
  EXPECT_EQ(o.Language, 0);
  EXPECT_TRUE(o.MultiDial);
  EXPECT_EQ(o.ConnectDc, QStringLiteral("B"));
  EXPECT_EQ(o.SingleClick, 3);  // after the failing value: untouched
  EXPECT_EQ(o.retBusy, 1);
  EXPECT_THROW(TKesOption(), ERegistryException);

  // "Language" as a string (an older release) fails the integer read.
  reg.DeleteValue(QStringLiteral("ConnectSc"));
  reg.WriteString(QStringLiteral("Language"), QStringLiteral("English"));
  EXPECT_THROW(o.Load(), ERegistryException);
}

TEST_F(Settings, AutorunIsARealAutostartEntry) {
  const QString entry = QDir(hive.AutostartDir()).filePath(QStringLiteral("Kestrelon.desktop"));
  TKesOption o;
  o.SetAutorun(true);
  o.Save();
  ASSERT_TRUE(QFile::exists(entry));
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString content = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(content.contains(QStringLiteral("Exec=")));
  EXPECT_TRUE(content.contains(QCoreApplication::applicationFilePath())) << content.toStdString();
  TRegistry reg;
  reg.OpenKey(kRunKey, false);
  EXPECT_EQ(reg.ReadString(kRunValue), QCoreApplication::applicationFilePath());
  EXPECT_TRUE(TKesOption().Autorun);

  o.SetAutorun(false);
  o.Save();
  EXPECT_FALSE(QFile::exists(entry));
  EXPECT_FALSE(TKesOption().Autorun);
  o.Save();  // deleting an absent value is no error
  EXPECT_TRUE(o.Saved);
  EXPECT_FALSE(o.Autorun);
}

// A value that cannot be written stops Save with an error naming it; what
// came before is stored and the object stays unsaved.
TEST_F(Settings, FailedWriteStopsSaveAndKeepsUnsaved) {
  // The autostart folder is a plain file: the Run value cannot be written.
  QDir(hive.AutostartDir()).removeRecursively();
  QFile blocker(hive.AutostartDir());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  TKesOption o;
  o.SetretBusy(5);
  o.SetAutorun(true);
  try {
    o.Save();
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("'Kestrelon'"))) << e.Message().toStdString();
  }
  EXPECT_FALSE(o.Saved);
  EXPECT_EQ(TKesOption().retBusy, 5);
}

TEST_F(Settings, HintsResetAndDialogSizes) {
  TRegistry reg;
  Open(reg, kHintsKey).WriteInteger(HintValueName(108, 0), 0);
  reg.WriteInteger(HintValueName(108, 1000), 0);
  EXPECT_EQ(HintValueName(108, 1000), QStringLiteral("1108"));
  reg.CloseKey();
  ResetHints();
  EXPECT_FALSE(reg.KeyExists(kHintsKey));

  QWidget window;
  window.resize(300, 200);
  WriteDialogSize(&window, QStringLiteral("CheckList"));
  reg.OpenKey(DialogKey(QStringLiteral("CheckList")), false);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Width")), 300);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Height")), 200);
  reg.WriteInteger(QStringLiteral("Width"), 420);
  reg.DeleteValue(QStringLiteral("Height"));  // only what exists is applied
  QWidget other;
  other.resize(100, 90);
  ReadDialogSize(&other, QStringLiteral("CheckList"));
  EXPECT_EQ(other.size(), QSize(420, 90));
  // Nonsense from the store is not the size the user left: ignored.
  reg.WriteInteger(QStringLiteral("Width"), -50);
  reg.WriteInteger(QStringLiteral("Height"), 2000000000);
  other.setMinimumSize(80, 60);
  ReadDialogSize(&other, QStringLiteral("CheckList"));
  EXPECT_EQ(other.size(), QSize(420, 90));
}

// A stored size below what the window needs, or beyond the screen, is
// ignored side by side (a squeezed window is what a broken measure left);
// a size in between is taken.
TEST_F(Settings, RememberedSizesOutsideTheWindowAndTheScreenAreIgnored) {
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  struct Case {
    int width, height;
    QSize expected;
  };
  const Case cases[] = {
      {0, 1, {300, 200}},                                    // what a half-built frame stored
      {149, 99, {300, 200}},                                 // one below the least
      {150, 100, {150, 100}},                                // the least
      {screen.width() + 1, screen.height() + 1, {300, 200}},  // beyond the screen
      {screen.width(), 120, {screen.width(), 120}},
      {0, 250, {300, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TRegistry reg;
    Open(reg, DialogKey(QStringLiteral("MultiForm"))).WriteInteger(QStringLiteral("Width"), c.width);
    reg.WriteInteger(QStringLiteral("Height"), c.height);
    QWidget window;
    window.setMinimumSize(150, 100);
    window.resize(300, 200);
    ReadDialogSize(&window, QStringLiteral("MultiForm"));
    EXPECT_EQ(window.size(), c.expected);
  }
}

// While the window manager puts its frame together it reports frames of
// nothing; those are not taken for the window's frame (a size written with
// one was 0 x 1, or a window read with one grew beyond the screen).
TEST(WindowFrame, HalfBuiltFramesAreNotBelieved) {
  const QRect inner(100, 100, 345, 251);
  struct Case {
    QRect outer;
    bool believed;
  };
  const Case cases[] = {
      {QRect(99, 80, 347, 276), true},     // a title bar and a border
      {inner, false},                      // not framed yet
      {QRect(99, 80, 1, 1), false},        // the frame window before its first size
      {QRect(110, 100, 345, 251), false},  // a margin below zero
      {QRect(-400, 80, 1000, 276), false}, // no frame is that wide
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outer.x() << "," << c.outer.y() << " " << c.outer.width());
    EXPECT_EQ(BelievableFrame(c.outer, inner).has_value(), c.believed);
  }
  EXPECT_EQ(*BelievableFrame(QRect(99, 80, 347, 276), inner), QMargins(1, 20, 1, 5));
}

// A window larger than the screen keeps its title bar on it.
TEST(WindowFrame, CentringKeepsTheTitleBarOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const QSize size : {QSize(300, 200), area.size() * 2}) {
    QWidget window;
    window.resize(size);
    CenterOnScreen(&window);
    EXPECT_GE(window.frameGeometry().top(), area.top());
    EXPECT_GE(window.frameGeometry().left(), area.left());
    if (size.width() < area.width()) {
      EXPECT_EQ(window.frameGeometry().center(), area.center());
    }
  }
}

}  // namespace

namespace {

// Under a window manager a shown window gets a frame only after it is shown.
// Opening and closing it again and again must keep its size. Runs where
// there is a real display with a window manager (skipped headless; the
// end-to-end list runs it under one).
TEST(DialogSize, StaysTheSameOverManyOpeningsUnderAWindowManager) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a real display";
  kes::test::TempHive hive;
  QList<QSize> stored;
  for (int round = 0; round < 4; ++round) {
    QWidget window;
    window.resize(300, 200);
    ReadDialogSize(&window, QStringLiteral("Growth"));
    window.show();
    // However long the window manager takes (a loaded machine), within reason.
    const bool framed =
        QTest::qWaitFor([&] { return window.frameGeometry().size() != window.size(); }, 10000);
    if (!framed) GTEST_SKIP() << "no window manager frames windows here";
    WriteDialogSize(&window, QStringLiteral("Growth"));
    TRegistry reg;
    reg.OpenKey(DialogKey(QStringLiteral("Growth")), false);
    stored << QSize(reg.ReadInteger(QStringLiteral("Width")), reg.ReadInteger(QStringLiteral("Height")));
  }
  EXPECT_EQ(stored.first(), stored.last());
}

// A window manager on a loaded machine: it frames a window only when the
// test says so, as late as it likes.
class LateFrames : public TFrameSource {
 public:
  static constexpr QMargins kFrame{1, 20, 1, 5};
  LateFrames() { SetFrameSource(this); }
  ~LateFrames() override { SetFrameSource(nullptr); }
  LateFrames(const LateFrames&) = delete;
  LateFrames& operator=(const LateFrames&) = delete;

  bool FramesCome() const override { return true; }
  QRect Outer(const QWidget* window) const override {
    return framed_.contains(window) ? window->geometry().marginsAdded(kFrame) : window->geometry();
  }
  // Frames `window` now; the window hears of it as of a move.
  void Frame(QWidget* window) {
    framed_.insert(window);
    QMoveEvent moved(window->pos(), window->pos());
    QCoreApplication::sendEvent(window, &moved);
  }
  // The program starts again: it knows no frame.
  void NewRun() { SetFrameSource(this); }

 private:
  QSet<const QWidget*> framed_;
};

// The progress window is the first window of a run and may close before
// the window manager framed it; the offer that follows is framed. Whenever
// the progress window gets its frame (before it closes or not at all), it
// opens at the size it had, and what is stored is that size with the frame.
TEST(DialogSize, AWindowClosedBeforeItsFrameCameKeepsItsSize) {
  kes::test::TempHive hive;
  LateFrames frames;
  const QString name = QStringLiteral("ConnectForm");
  const QSize design(300, 200);
  const QSize outer = design.grownBy(LateFrames::kFrame);
  const auto stored = [&name] {
    TRegistry reg;
    if (!reg.OpenKey(DialogKey(name), false)) return QSize();
    return QSize(reg.ReadInteger(QStringLiteral("Width")), reg.ReadInteger(QStringLiteral("Height")));
  };
  enum Framed { Never, Late, AtOnce };
  struct Opening {
    Framed framed;
    bool newRun;  // the program was started again before it
  };
  const Opening openings[] = {{Never, false}, {Late, false}, {Never, false}, {AtOnce, false},
                              {Never, true},  {Late, false}, {Late, true},   {AtOnce, false}};
  int number = 0;
  for (const Opening& o : openings) {
    SCOPED_TRACE(testing::Message() << "opening " << ++number);
    if (o.newRun) frames.NewRun();
    {
      QWidget progress;
      progress.setMinimumSize(250, 150);
      progress.resize(design);
      ReadDialogSize(&progress, name);
      progress.show();
      if (o.framed == AtOnce) frames.Frame(&progress);
      if (o.framed == Late) {
        QCoreApplication::processEvents();
        frames.Frame(&progress);
      }
      if (o.framed != Never) {
        EXPECT_EQ(progress.size(), design);
      }
      WriteDialogSize(&progress, name);
    }
    {
      QWidget offer;
      offer.resize(345, 251);
      offer.show();
      frames.Frame(&offer);
      WriteDialogSize(&offer, QStringLiteral("MultiForm"));
    }
    EXPECT_EQ(stored(), outer);
  }
}

}  // namespace
