#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "Main.h"
#include "Ras.h"
#include "StubService.h"
#include "TestSupport.h"

namespace {

// A phonebook of a given size that answers like the system: a list too small
// for the entries gets ERROR_BUFFER_TOO_SMALL and the number needed.
class SizedPhonebook : public kes::test::StubService {
 public:
  QStringList names;
  int enumCalls = 0;
  DWORD EnumEntries(std::vector<RASENTRYNAME>& entries, DWORD& count) override {
    ++enumCalls;
    count = static_cast<DWORD>(names.size());
    if (entries.size() < static_cast<std::size_t>(names.size())) return ERROR_BUFFER_TOO_SMALL;
    for (int i = 0; i < names.size(); ++i) entries[static_cast<std::size_t>(i)].szEntryName = names[i];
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

}  // namespace
