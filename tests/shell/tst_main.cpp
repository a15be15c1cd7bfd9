#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMenu>

#include "shell/Main.h"
#include "ras/Ras.h"
#include "support/StubService.h"
#include "support/TestSupport.h"

namespace {

// A phonebook of a given size that answers like the system: a list too small
// for the entries gets ERROR_BUFFER_TOO_SMALL and the number needed.
class SizedPhonebook : public kes::test::StubService {
 public:
  QStringList names;
  int enumCalls = 0;
  DWORD online = 0;  // connections that stand
  DWORD EnumEntries(std::vector<RASENTRYNAME>& entries, DWORD& count) override {
    ++enumCalls;
    count = static_cast<DWORD>(names.size());
    if (entries.size() < static_cast<std::size_t>(names.size())) return ERROR_BUFFER_TOO_SMALL;
    for (int i = 0; i < names.size(); ++i) entries[static_cast<std::size_t>(i)].szEntryName = names[i];
    return 0;
  }
  DWORD EnumConnections(std::vector<RASCONN>&, DWORD& count) override {
    count = online;
    return 0;
  }
};

class TrayWindow : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  SizedPhonebook phonebook;
  void SetUp() override { kes::ras::SetService(&phonebook); }
  void TearDown() override { kes::ras::SetService(nullptr); }

  static QStringList EntryItems(const TMainForm& form) {
    QStringList out;
    for (QAction* a : form.pmenu->actions()) {
      if (a->isSeparator()) break;
      out << a->objectName() + QLatin1Char('=') + a->data().toString();
    }
    return out;
  }
};

// Every entry gets its profile and menu item, however many there are.
TEST_F(TrayWindow, EveryPhonebookEntryIsListed) {
  for (int size : {0, 3, 25, 26, 100}) {
    SCOPED_TRACE(size);
    phonebook.names.clear();
    for (int i = 0; i < size; ++i) phonebook.names << QStringLiteral("Entry %1").arg(i);
    TMainForm form;
    form.BuildMenu();
    ASSERT_EQ(form.connections.size(), static_cast<std::size_t>(size));
    const QStringList items = EntryItems(form);
    ASSERT_EQ(items.size(), size);
    if (size > 0) {
      EXPECT_EQ(items.first(), QStringLiteral("RasPt0=Entry 0"));
      EXPECT_EQ(items.last(), QStringLiteral("RasPt%1=Entry %1").arg(size - 1));
    }
    // The separator and the three fixed items always follow.
    EXPECT_EQ(form.pmenu->actions().size(), size + 4);
  }
}

TEST_F(TrayWindow, FindConnectionIsExactAndTakesTheLast) {
  phonebook.names = {QStringLiteral("Home"), QStringLiteral("home"), QStringLiteral("A&B"), QStringLiteral("Home")};
  TMainForm form;
  EXPECT_EQ(form.FindConnection(QStringLiteral("Home")), 3);
  EXPECT_EQ(form.FindConnection(QStringLiteral("home")), 1);
  EXPECT_EQ(form.FindConnection(QStringLiteral("HOME")), -1);
  EXPECT_EQ(form.FindConnection(QString()), -1);
  form.BuildMenu();
  // An ampersand in a name is shown as such, and the name is what a click dials.
  QAction* item = form.pmenu->actions().at(2);
  EXPECT_EQ(item->text(), QStringLiteral("A&&B"));
  item->trigger();
  EXPECT_EQ(form.dialName, QStringLiteral("A&B"));
}

TEST_F(TrayWindow, FailedEnumerationLeavesOnlyTheFixedItems) {
  class Failing : public SizedPhonebook {
    DWORD EnumEntries(std::vector<RASENTRYNAME>&, DWORD&) override { return ERROR_CANNOT_OPEN_PHONEBOOK; }
  } failing;
  kes::ras::SetService(&failing);
  TMainForm form;
  form.BuildMenu();
  EXPECT_TRUE(form.connections.empty());
  EXPECT_EQ(form.pmenu->actions().size(), 4);
}

// Another program changes the phonebook while the tray runs: the menu shows
// it as it is when it opens. Profiles of entries that stay are the same
// objects with their unsaved edits, new entries get theirs, the fixed items
// keep their state.
TEST_F(TrayWindow, MenuFollowsThePhonebookWhileRunning) {
  phonebook.names = {QStringLiteral("Alpha"), QStringLiteral("Beta")};
  TMainForm form;
  form.BuildMenu();
  TKesConnection* alpha = form.connections[0].get();
  alpha->SetUserName(QStringLiteral("edited"));
  const QList<QAction*> fixed{form.Einstellungen, form.Info, form.Beenden};
  form.SetExitEnabled(false);  // a dial is under way

  phonebook.names = {QStringLiteral("Gamma"), QStringLiteral("Alpha")};
  emit form.pmenu->aboutToShow();
  EXPECT_EQ(EntryItems(form),
            (QStringList{QStringLiteral("RasPt0=Gamma"), QStringLiteral("RasPt1=Alpha")}));
  ASSERT_EQ(form.connections.size(), 2u);
  EXPECT_EQ(form.connections[0]->Name, QStringLiteral("Gamma"));
  EXPECT_EQ(form.connections[1].get(), alpha);
  EXPECT_EQ(alpha->UserName, QStringLiteral("edited"));
  EXPECT_FALSE(alpha->Saved);
  EXPECT_EQ(form.FindConnection(QStringLiteral("Beta")), -1);
  const QList<QAction*> all = form.pmenu->actions();
  ASSERT_EQ(all.size(), 6);
  EXPECT_TRUE(all[2]->isSeparator());
  EXPECT_EQ(all.mid(3), fixed);
  EXPECT_FALSE(form.Beenden->isEnabled());

  // Nothing changed, or the phonebook cannot be read just now: all stays.
  EXPECT_FALSE(form.RefreshConnections());
  class Failing : public SizedPhonebook {
    DWORD EnumEntries(std::vector<RASENTRYNAME>&, DWORD&) override {
      return ERROR_CANNOT_OPEN_PHONEBOOK;
    }
  } failing;
  kes::ras::SetService(&failing);
  emit form.pmenu->aboutToShow();
  EXPECT_EQ(form.pmenu->actions(), all);
  EXPECT_EQ(form.connections.size(), 2u);
}

// An entry deleted after the menu opened or the click was set up is not
// dialled but told; one created meanwhile dials without a restart.
TEST_F(TrayWindow, ClicksDialThePhonebookAsItIsNow) {
  phonebook.names = {QStringLiteral("Alpha"), QStringLiteral("Beta")};
  TMainForm form;
  form.BuildMenu();
  QAction* beta = form.pmenu->actions().at(1);
  phonebook.names = {QStringLiteral("Alpha")};
  beta->trigger();
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_TRUE(responder.Boxes()[0].text.contains(QStringLiteral("'Beta'")));
  EXPECT_TRUE(form.dialName.isEmpty());
  EXPECT_EQ(EntryItems(form), QStringList{QStringLiteral("RasPt0=Alpha")});

  form.options->SingleClick = 1;
  form.options->ConnectSc = QStringLiteral("Delta");
  phonebook.names = {QStringLiteral("Alpha"), QStringLiteral("Delta")};
  form.RxTrayIcon1MouseDown(Qt::LeftButton, false, QPoint());
  // The tray's path refuses nothing now. (The dial engine, which this test
  // runs without the program's windows, may have its own word after it.)
  for (qsizetype i = 1; i < responder.Boxes().size(); ++i)
    EXPECT_FALSE(responder.Boxes()[i].text.contains(QStringLiteral("Please choose")))
        << responder.Boxes()[i].text.toStdString();
  EXPECT_EQ(form.dialName, QStringLiteral("Delta"));
  EXPECT_EQ(EntryItems(form),
            (QStringList{QStringLiteral("RasPt0=Alpha"), QStringLiteral("RasPt1=Delta")}));
}

// A double click is one click: its second half does not act again (it
// opened a second options dialog, dialled twice, or closed the menu the
// first half had opened). While one of our windows waits for an answer, a
// click only brings it to the front.
TEST_F(TrayWindow, ADoubleClickActsOnce) {
  phonebook.names = {QStringLiteral("Alpha")};
  TMainForm form;
  form.BuildMenu();
  // A click set up for an entry that is gone: each action is one box.
  form.options->SingleClick = 1;
  form.options->ConnectSc = QStringLiteral("Gone");
  emit form.RxTrayIcon1->activated(QSystemTrayIcon::Trigger);
  emit form.RxTrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(responder.Boxes().size(), 1);

  QDialog waiting;
  waiting.setModal(true);
  waiting.show();
  ASSERT_EQ(QApplication::activeModalWidget(), &waiting);
  emit form.RxTrayIcon1->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(responder.Boxes().size(), 1);
  waiting.hide();
  emit form.RxTrayIcon1->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(responder.Boxes().size(), 2);
}

// The icon carries the on-line mark while a connection stands, however it
// was made and however it ends; the mark is drawn over the program icon.
TEST_F(TrayWindow, OnLineMarkFollowsTheConnection) {
  kes::test::ManualClock clock;
  phonebook.names = {QStringLiteral("Alpha")};
  TMainForm form;
  const auto marked = [&form] {
    return form.RxTrayIcon1->icon().cacheKey() == OnlineIcon().cacheKey();
  };
  EXPECT_EQ(form.RxTrayIcon1->icon().cacheKey(), ProgramIcon().cacheKey());

  // Our dial stands: the first on-line tick shows it.
  phonebook.online = 1;
  form.OnlineTimerTimer();
  EXPECT_TRUE(marked());
  // The line drops with the on-line timer stopped: the mark goes within a
  // second.
  phonebook.online = 0;
  clock.Advance(999);
  EXPECT_TRUE(marked());
  clock.Advance(1);
  EXPECT_EQ(form.RxTrayIcon1->icon().cacheKey(), ProgramIcon().cacheKey());
  // A connection another program made before we started shows at once.
  phonebook.online = 1;
  const TMainForm later;
  EXPECT_EQ(later.RxTrayIcon1->icon().cacheKey(), OnlineIcon().cacheKey());

  // A small mark in the lower right corner; the rest is the program icon.
  const QImage plain = ProgramIcon().pixmap(QSize(22, 22)).toImage();
  const QImage mark = OnlineIcon().pixmap(QSize(22, 22)).toImage();
  ASSERT_EQ(mark.size(), QSize(22, 22));
  EXPECT_EQ(mark.pixel(2, 2), plain.pixel(2, 2));
  EXPECT_EQ(mark.pixel(11, 11), plain.pixel(11, 11));
  const QColor corner = mark.pixelColor(17, 17);
  EXPECT_GT(corner.green(), 150);
  EXPECT_LT(corner.red(), 80);
}

}  // namespace
