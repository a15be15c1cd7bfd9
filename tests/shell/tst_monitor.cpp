#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "shell/Main.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "ras/sim/RasMonitor.h"
#include "ras/sim/SimulatedLine.h"
#include "support/LineSupport.h"
#include "support/TestSupport.h"

using kes::ras::RasMonitorDialog;

namespace {

// The tray window over the simulated service with two lines, each dialled.
class TrayMonitor : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  std::unique_ptr<kes::ras::SimulatedLineService> service =
      std::make_unique<kes::ras::SimulatedLineService>();
  HRASCONN office = 0;
  HRASCONN home = 0;

  void SetUp() override {
    kes::ras::SetService(service.get());
    std::vector<kes::ras::PhonebookEntry> entries(2);
    entries[0].name = QStringLiteral("Office");
    entries[0].deviceName = QStringLiteral("Modem A");
    entries[1].name = QStringLiteral("Home");
    entries[1].deviceName = QStringLiteral("ISDN B");
    kes::test::WriteFile(kes::ras::PhonebookPath(), kes::ras::Phonebook::Serialize(entries));
    office = Dial(QStringLiteral("Office"));
    home = Dial(QStringLiteral("Home"));
  }
  void TearDown() override {
    for (QWidget* w : OpenMonitors()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    kes::ras::SetMonitorLibraryPath({});
    RasHangUpA(office);
    RasHangUpA(home);
    kes::ras::SetService(nullptr);
    kes::ras::SetPhonebookPath({});
  }

  static HRASCONN Dial(const QString& name) { return kes::test::DialQuietly(name); }
  static QList<RasMonitorDialog*> OpenMonitors() {
    QList<RasMonitorDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<RasMonitorDialog*>(w); m && m->isVisible()) out << m;
    return out;
  }
};

// Looked up by name in the library beside the program, which is the one the
// program runs on: the window sees the connections the program sees.
TEST_F(TrayMonitor, ClickOpensTheServicesMonitorOnTheDevice) {
  ASSERT_TRUE(QFileInfo::exists(kes::ras::MonitorLibraryPath()));
  TMainForm form;
  HRASCONN selected = 0;
  QWidget* owner = nullptr;
  responder.QueueDialog([&](QDialog* d) -> std::optional<int> {
    if (auto* monitor = qobject_cast<RasMonitorDialog*>(d)) {
      selected = monitor->SelectedHandle();
      owner = monitor->parentWidget();
    }
    return QDialog::Rejected;
  });
  form.ShowRasMonitor(QStringLiteral("ISDN B"));
  EXPECT_EQ(responder.Dialogs(), QStringList{QStringLiteral("kes::ras::RasMonitorDialog")});
  EXPECT_EQ(selected, home);
  EXPECT_EQ(owner, &form);
}

TEST_F(TrayMonitor, MissingLibraryOrExportAbortsWithTheSystemsTexts) {
  const struct {
    QString library;
    QString error;
  } cases[] = {
      {QStringLiteral("/nonexistent/libkes_ras.so"),
       QStringLiteral("Error opening rasdlg.dll")},
      {QStringLiteral("libc.so.6"), QStringLiteral("Could not find RasMonitorDlgA in rasdlg.dll")},
  };
  TMainForm form;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library.toStdString());
    kes::ras::SetMonitorLibraryPath(c.library);
    try {
      form.ShowRasMonitor(QStringLiteral("Modem A"));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
  EXPECT_TRUE(responder.Dialogs().isEmpty());
}

// At each new connection on the NT family the monitor opens beside the tray
// without holding up the tick; a later connection raises the same window.
TEST_F(TrayMonitor, NewConnectionOpensOneMonitorBesideTheTray) {
  TMainForm form;
  form.isNT = false;
  form.justConnected = true;
  form.OnlineTimerTimer();
  EXPECT_TRUE(OpenMonitors().isEmpty());

  form.isNT = true;
  form.justConnected = true;
  form.OnlineTimerTimer();
  EXPECT_FALSE(form.justConnected);  // the tick went on to its end
  ASSERT_EQ(OpenMonitors().size(), 1);
  EXPECT_FALSE(OpenMonitors().front()->isModal());
  // Closed by the user, it stays closed for the rest of this connection.
  OpenMonitors().front()->close();
  form.OnlineTimerTimer();
  EXPECT_TRUE(OpenMonitors().isEmpty());
  for (int connection = 0; connection < 2; ++connection) {
    form.justConnected = true;
    form.OnlineTimerTimer();
    EXPECT_EQ(OpenMonitors().size(), 1);
  }
  EXPECT_TRUE(responder.Dialogs().isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
