/*
 * Drives the dial-up monitor window against the simulated line service on manual program time, and
 * reads what it shows through widgets found by object name: the list rows, the value labels, the
 * empty page and the buttons. The Monitor fixture installs the service and writes a two-entry
 * phonebook before each test. Tests then dial real simulated lines and advance the clock so the
 * window's one-second timer catches up. MonitorScripted swaps in a hand-written service with fixed
 * figures and failures, and a last test checks the duration format alone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "support/StubService.h"
#include "ras/sim/RasMonitor.h"
#include "ras/sim/SimulatedLine.h"
#include "support/LineSupport.h"
#include "support/TestSupport.h"

using kes::ras::Phonebook;
using kes::ras::PhonebookEntry;
using kes::ras::RasMonitorDialog;
using kes::ras::SimulatedLineService;

namespace {

// Builds an entry with a fixed number and the "connect" behaviour, so entries differ only in name,
// device, type and speed; the speed is what the window shows in bps, e.g. 33600 as "33,600 bps".
PhonebookEntry Entry(const QString& name, const QString& device, const QString& type, DWORD speed) {
  PhonebookEntry e;
  e.name = name;
  e.phoneNumber = QStringLiteral("555 0100");
  e.deviceName = device;
  e.deviceType = type;
  e.speed = speed;
  e.behaviour = QStringLiteral("connect");
  return e;
}

QTreeWidget* List(QWidget* dialog) {
  return dialog->findChild<QTreeWidget*>(QStringLiteral("connectionList"));
}
// Gives a label's text by object name, or "<no name>" when no such label exists, so a renamed
// label fails the comparison with a readable value instead of dereferencing null.
QString Value(QWidget* dialog, const char* name) {
  const auto* label = dialog->findChild<QLabel*>(QLatin1StringView(name));
  return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1StringView(name));
}
QPushButton* Button(QWidget* dialog, const char* name) {
  return dialog->findChild<QPushButton*>(QLatin1StringView(name));
}
// What the list shows, a row per line: entry | device | state.
QStringList Rows(QWidget* dialog) {
  QStringList out;
  QTreeWidget* list = List(dialog);
  // Only the first three columns are joined; column 3, the duration, changes every second and is
  // checked on its own.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    out << QStringLiteral("%1 | %2 | %3").arg(item->text(0), item->text(1), item->text(2));
  }
  return out;
}
// True when the stacked widget's current page is the one named emptyLabel; a dialog without a
// stacked widget counts as not empty.
bool ShowsEmpty(QWidget* dialog) {
  auto* pages = dialog->findChild<QStackedWidget*>();
  return pages && pages->currentWidget()->objectName() == QStringLiteral("emptyLabel");
}
// The lookup is dereferenced directly, so a missing emptyLabel crashes rather than fails.
QString EmptyText(QWidget* dialog) {
  return dialog->findChild<QLabel*>(QStringLiteral("emptyLabel"))->text();
}

// The simulated service over a private phonebook, on manual program time (a
// dial to Connected takes 9.3 s of it, the window refreshes every second).
class Monitor : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  kes::test::ScriptedResponder responder;
  kes::test::ManualClock clock;
  std::unique_ptr<SimulatedLineService> service = std::make_unique<SimulatedLineService>();

  void SetUp() override {
    // TearDown clears this global pointer again, so it never outlives the service the fixture
    // owns.
    kes::ras::SetService(service.get());
    const std::vector<PhonebookEntry> entries = {
        Entry(QStringLiteral("Office"), QStringLiteral("Modem A"), QStringLiteral("modem"), 33600),
        Entry(QStringLiteral("Home ISDN"), QStringLiteral("ISDN B"), QStringLiteral("isdn"), 64000),
    };
    // PhonebookPath points into the temporary hive, so each test starts with exactly these two
    // entries, on separate devices, which lets both be dialled at once.
    kes::test::WriteFile(kes::ras::PhonebookPath(), Phonebook::Serialize(entries));
  }
  void TearDown() override {
    kes::ras::SetService(nullptr);
    kes::ras::SetPhonebookPath({});
  }

  HRASCONN Dial(const QString& name) { return kes::test::DialQuietly(name); }
  // A line counts as connected once statistics can be read for it; the simulated service refuses
  // them while the dial is still in progress.
  static bool Connected(HRASCONN handle) {
    RAS_STATS stats;
    return RasGetConnectionStatistics(handle, stats) == ERROR_SUCCESS;
  }
  // Allows at most ten connections and expects the call to succeed; the count is what the service
  // reports.
  static DWORD ActiveCount() {
    std::vector<RASCONN> table(10);
    DWORD count = 0;
    EXPECT_EQ(RasEnumConnectionsA(table, count), 0u);
    return count;
  }
};

// A dial shows as dialling with no figures, then as connected with them,
// without anyone asking the window: its timer follows the service.
TEST_F(Monitor, FollowsADialUntilItStandsAndKeepsCounting) {
  // Dialled before the window exists, so the window lists it from the start, at the Dialling
  // stage.
  const HRASCONN office = Dial(QStringLiteral("Office"));
  RasMonitorDialog dialog;
  ASSERT_EQ(Rows(&dialog), QStringList{QStringLiteral("Office | Modem A | Dialling")});
  EXPECT_EQ(dialog.SelectedHandle(), office);
  EXPECT_EQ(Value(&dialog, "stateValue"), QStringLiteral("Dialling"));
  EXPECT_EQ(Value(&dialog, "deviceValue"), QStringLiteral("Modem A"));
  EXPECT_EQ(Value(&dialog, "deviceTypeValue"), QStringLiteral("modem"));
  // Figures that exist only once connected show a dash, not zero.
  for (const char* unknown : {"durationValue", "speedValue", "sentValue", "addressValue"})
    EXPECT_EQ(Value(&dialog, unknown), QStringLiteral("\u2014")) << unknown;
  EXPECT_TRUE(Button(&dialog, "hangUpButton")->isEnabled());

  // 9300 ms is the sum of the dial's report delays; the window last ticked at 9000 ms and still
  // saw Dialling.
  clock.Advance(9300);
  ASSERT_TRUE(Connected(office));
  EXPECT_EQ(Rows(&dialog), QStringList{QStringLiteral("Office | Modem A | Dialling")});
  clock.Advance(700);  // the window's next tick
  // At 10000 ms the tenth tick picks up the Connected state.
  ASSERT_EQ(Rows(&dialog), QStringList{QStringLiteral("Office | Modem A | Connected")});
  EXPECT_EQ(Value(&dialog, "stateValue"), QStringLiteral("Connected"));
  EXPECT_EQ(Value(&dialog, "speedValue"), QStringLiteral("33,600 bps"));
  const QRegularExpression hms(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
  const QString first = Value(&dialog, "durationValue");
  EXPECT_TRUE(hms.match(first).hasMatch()) << first.toStdString();
  EXPECT_EQ(first, QStringLiteral("00:00:00"));  // 700 ms
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,3}(,\\d{3})*$"))
                  .match(Value(&dialog, "receivedValue"))
                  .hasMatch());
  // The address shown is whatever the service projects for the connection.
  RASPPPIP ip;
  ASSERT_EQ(RasGetProjectionInfoA(office, RASP_PppIp, ip), 0u);
  EXPECT_EQ(Value(&dialog, "addressValue"), ip.szIpAddress);
  // Program time runs on; so does the clock in the window.
  clock.Advance(1000);
  // 1700 ms since connecting, truncated to whole seconds, is 00:00:01; one more hour makes 3601700
  // ms, shown as 01:00:01.
  EXPECT_EQ(Value(&dialog, "durationValue"), QStringLiteral("00:00:01"));
  clock.Advance(3600 * 1000);
  EXPECT_EQ(Value(&dialog, "durationValue"), QStringLiteral("01:00:01"));
  // The list's fourth column carries the same duration text as the detail label.
  EXPECT_EQ(List(&dialog)->topLevelItem(0)->text(3), Value(&dialog, "durationValue"));
}

// A second connection appears at the next tick; the one the user chose
// stays chosen while the rows are refreshed, and one that ends goes away.
TEST_F(Monitor, SelectionSurvivesRefreshesAndEndedConnectionsLeave) {
  const HRASCONN office = Dial(QStringLiteral("Office"));
  RasMonitorDialog dialog;
  // Dialled after the window was built, so it stays unlisted until the next tick.
  const HRASCONN home = Dial(QStringLiteral("Home ISDN"));
  EXPECT_EQ(Rows(&dialog).size(), 1);
  clock.Advance(1000);
  ASSERT_EQ(Rows(&dialog).size(), 2);
  // The new row does not move the selection away from the first connection.
  EXPECT_EQ(dialog.SelectedHandle(), office);
  dialog.SelectDevice(QStringLiteral("ISDN B"));
  EXPECT_EQ(dialog.SelectedHandle(), home);
  EXPECT_EQ(Value(&dialog, "deviceValue"), QStringLiteral("ISDN B"));
  EXPECT_EQ(Value(&dialog, "deviceTypeValue"), QStringLiteral("isdn"));
  // Both dials started at time 0, so at 9300 ms both stand.
  clock.Advance(8300);
  ASSERT_TRUE(Connected(home) && Connected(office));
  clock.Advance(20000);  // many ticks
  EXPECT_EQ(dialog.SelectedHandle(), home);
  EXPECT_EQ(Value(&dialog, "speedValue"), QStringLiteral("64,000 bps"));
  // An unknown device name leaves the selection as it was.
  dialog.SelectDevice(QStringLiteral("no such device"));
  EXPECT_EQ(dialog.SelectedHandle(), home);

  // Hung up elsewhere (by the program): the other row is selected.
  ASSERT_EQ(RasHangUpA(home), 0u);
  // The next tick drops the ended row and selects the one left.
  clock.Advance(1000);
  ASSERT_EQ(Rows(&dialog).size(), 1);
  EXPECT_EQ(dialog.SelectedHandle(), office);
  EXPECT_EQ(Value(&dialog, "deviceValue"), QStringLiteral("Modem A"));
  EXPECT_EQ(Value(&dialog, "deviceTypeValue"), QStringLiteral("modem"));
  ASSERT_EQ(RasHangUpA(office), 0u);
  clock.Advance(1000);
  ASSERT_TRUE(ShowsEmpty(&dialog));
  EXPECT_EQ(EmptyText(&dialog), QStringLiteral("There are no active connections."));
  // With no rows the selected handle is 0 and the details fall back to dashes.
  EXPECT_EQ(dialog.SelectedHandle(), 0u);
  EXPECT_FALSE(Button(&dialog, "hangUpButton")->isEnabled());
  EXPECT_EQ(Value(&dialog, "stateValue"), QStringLiteral("\u2014"));
}

TEST_F(Monitor, HangUpAsksFirst) {
  // Each pass builds its own window on a fresh dial of the same entry; the No pass hangs up by
  // hand at its end, or the next dial on Modem A would be refused.
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    const HRASCONN office = Dial(QStringLiteral("Office"));
    clock.Advance(9300);
    ASSERT_TRUE(Connected(office));
    RasMonitorDialog dialog;
    // The responder keeps boxes across passes, so only the growth is counted.
    const int boxesBefore = static_cast<int>(responder.Boxes().size());
    // Queued before the click, so the question box gets this answer.
    responder.QueueAnswer(answer);
    Button(&dialog, "hangUpButton")->click();
    ASSERT_EQ(responder.Boxes().size(), boxesBefore + 1);  // no error follows
    const auto& box = responder.Boxes().back();
    EXPECT_EQ(box.caption, QStringLiteral("Dial-Up Monitor"));
    EXPECT_TRUE(box.text.contains(QStringLiteral("Office"))) << box.text.toStdString();
    EXPECT_EQ(box.Buttons(), unsigned{MB_YESNO});
    EXPECT_EQ(box.Icon(), unsigned{MB_ICONQUESTION});
    // No is the default: Enter must not end a connection.
    EXPECT_EQ(box.flags & MB_DEFMASK, unsigned{MB_DEFBUTTON2});
    if (answer == IDNO) {
      EXPECT_EQ(ActiveCount(), 1u);
      EXPECT_EQ(Rows(&dialog).size(), 1);
      ASSERT_EQ(RasHangUpA(office), 0u);
    } else {
      EXPECT_EQ(ActiveCount(), 0u);
      // At once, not at the next tick.
      EXPECT_TRUE(ShowsEmpty(&dialog));
    }
  }
}

// The record is checked before anything is shown; a good one shows the
// window modally on the device asked for, or the first connection.
TEST_F(Monitor, ExportChecksTheRecordAndOpensOnTheDevice) {
  // A null record is a parameter error.
  EXPECT_EQ(RasMonitorDlgA("Modem A", nullptr), DWORD{ERROR_INVALID_PARAMETER});
  // Sizes 0, 35, 37 and the full struct size are all refused, while the calls below pass 36.
  for (const DWORD size :
       {DWORD{0}, DWORD{35}, DWORD{37}, static_cast<DWORD>(sizeof(RASMONITORDLG))}) {
    SCOPED_TRACE(size);
    RASMONITORDLG info;
    info.dwSize = size;
    info.dwError = 4711;
    EXPECT_EQ(RasMonitorDlgA("Modem A", &info), DWORD{ERROR_INVALID_SIZE});
    EXPECT_EQ(info.dwError, 4711u);  // not written to
  }
  // None of the refused calls showed a dialog.
  EXPECT_TRUE(responder.Dialogs().isEmpty());

  const HRASCONN office = Dial(QStringLiteral("Office"));
  const HRASCONN home = Dial(QStringLiteral("Home ISDN"));
  QWidget owner;
  owner.setObjectName(QStringLiteral("owner"));
  const struct {
    const char* device;
    HRASCONN selected;
  } cases[] = {
      {"ISDN B", home}, {"Modem A", office}, {"Modem C", office}, {"", office}, {nullptr, office}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device ? c.device : "(null)");
    HRASCONN shown = 0;
    QWidget* parent = nullptr;
    bool modal = false;
    // The queued handler takes the modal run's place: being called at all means the window was
    // shown modally; it records the selection and parent, then rejects so RasMonitorDlgA returns.
    responder.QueueDialog([&](QDialog* d) -> std::optional<int> {
      auto* monitor = qobject_cast<RasMonitorDialog*>(d);
      if (!monitor) return QDialog::Rejected;
      shown = monitor->SelectedHandle();
      parent = monitor->parentWidget();
      modal = true;
      return QDialog::Rejected;
    });
    RASMONITORDLG info;
    info.dwSize = 36;
    info.hwndOwner = &owner;
    info.dwError = 4711;
    EXPECT_EQ(RasMonitorDlgA(c.device, &info), 0u);
    // A successful call overwrites dwError, 4711 before, with 0.
    EXPECT_EQ(info.dwError, 0u);
    EXPECT_TRUE(modal);
    EXPECT_EQ(shown, c.selected);
    EXPECT_EQ(parent, &owner);
  }
  // Five cases, five modal runs, each of the monitor class.
  EXPECT_EQ(responder.Dialogs(), QStringList(5, QStringLiteral("kes::ras::RasMonitorDialog")));
}

// The tray's monitor beside it: one window, not modal, raised again rather
// than opened twice, and gone once closed.
TEST_F(Monitor, SharedWindowIsOneAndNotModal) {
  Dial(QStringLiteral("Office"));
  const HRASCONN home = Dial(QStringLiteral("Home ISDN"));
  // QPointer turns null when the window is deleted, which is how the test sees it gone.
  QPointer<RasMonitorDialog> window = kes::ras::ShowMonitorWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(responder.Dialogs().isEmpty());  // not through the modal path
  // A second call returns the same window and moves its selection to the named device.
  EXPECT_EQ(kes::ras::ShowMonitorWindow(QStringLiteral("ISDN B")), window.data());
  EXPECT_EQ(window->SelectedHandle(), home);
  int open = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<RasMonitorDialog*>(w) && w->isVisible()) ++open;
  EXPECT_EQ(open, 1);

  Button(window, "closeButton")->click();
  // Closing schedules deletion; delivering the deferred-delete events runs it now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  // After deletion the next call opens a new window.
  window = kes::ras::ShowMonitorWindow();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
}

// Only what the window needs: a scripted connection table.
class ScriptedService : public kes::test::StubService {
 public:
  // Nonzero makes EnumConnections fail with that code.
  DWORD enumResult = 0;
  DWORD hangUpResult = 0;
  // When set, HangUp empties the table before returning hangUpResult, as if the connection had
  // ended meanwhile.
  bool endsOnHangUp = false;
  // One connected line, handle 7, is listed by default.
  std::vector<RASCONN> table = {
      RASCONN{7, QStringLiteral("Office"), QStringLiteral("modem"), QStringLiteral("Modem A")}};

  DWORD EnumEntries(std::vector<RASENTRYNAME>&, DWORD& count) override {
    count = 0;
    return 0;
  }
  // Sets count to the full size before checking the buffer, so a caller with too small a buffer
  // learns how many to allow; the window must retry with it to show 41 rows.
  DWORD EnumConnections(std::vector<RASCONN>& out, DWORD& count) override {
    if (enumResult) return enumResult;
    count = static_cast<DWORD>(table.size());
    if (out.size() < table.size()) return ERROR_BUFFER_TOO_SMALL;
    std::copy(table.begin(), table.end(), out.begin());
    return 0;
  }
  DWORD HangUp(HRASCONN) override {
    if (endsOnHangUp) table.clear();
    return hangUpResult;
  }
  // Puts the code into the text, so a test sees which code the window passed:
  // ERROR_RASAPI_NOT_BOUND below gives "Service says 711.".
  DWORD GetErrorString(DWORD code, QString& text) override {
    text = QStringLiteral("Service says %1.").arg(code);
    return 0;
  }
  // Entry properties always fail here, so the rows below rest on the connection table alone.
  DWORD GetEntryProperties(const QString&, RASENTRY&) override { return ERROR_INVALID_PARAMETER; }
  DWORD GetProjectionInfo(HRASCONN, DWORD, RASPPPIP& info) override {
    info.szIpAddress = QStringLiteral("10.0.0.2");
    return 0;
  }
  // Only listed handles have statistics; received bytes above 32 bits and a duration of 2^32-1 ms
  // test the formatting.
  DWORD GetConnectionStatistics(HRASCONN handle, RAS_STATS& stats) override {
    for (const RASCONN& c : table)
      if (c.hrasconn == handle) {
        stats.dwBytesXmited = 1234567;
        stats.dwBytesRcved = 9876543210ull;  // past 32 bits
        stats.dwBps = 115200;
        // 4294967295 ms is 4294967 whole seconds: 1193 h, 2 min, 47 s.
        stats.dwConnectDuration = 4294967295u;
        return 0;
      }
    return ERROR_INVALID_HANDLE;
  }
};

class MonitorScripted : public ::testing::Test {
 protected:
  kes::test::ScriptedResponder responder;
  // TearDown removes the global pointer before this member is destroyed.
  ScriptedService service;
  void SetUp() override { kes::ras::SetService(&service); }
  void TearDown() override { kes::ras::SetService(nullptr); }
};

TEST_F(MonitorScripted, ShowsTheServicesFiguresAsTheyAre) {
  // More connections than a first guess at the table holds.
  for (HRASCONN h = 100; h < 140; ++h)
    service.table.push_back(RASCONN{h, QStringLiteral("E%1").arg(h), QStringLiteral("vpn"),
                                    QStringLiteral("D%1").arg(h)});
  RasMonitorDialog dialog;
  // One scripted line plus 40 added ones.
  EXPECT_EQ(Rows(&dialog).size(), 41);
  EXPECT_EQ(Rows(&dialog).front(), QStringLiteral("Office | Modem A | Connected"));
  EXPECT_EQ(Value(&dialog, "sentValue"), QStringLiteral("1,234,567"));
  // 9876543210 exceeds 32 bits yet is shown whole, with thousands separators.
  EXPECT_EQ(Value(&dialog, "receivedValue"), QStringLiteral("9,876,543,210"));
  EXPECT_EQ(Value(&dialog, "speedValue"), QStringLiteral("115,200 bps"));
  EXPECT_EQ(Value(&dialog, "durationValue"), QStringLiteral("1193:02:47"));
  EXPECT_EQ(Value(&dialog, "addressValue"), QStringLiteral("10.0.0.2"));
}

TEST_F(MonitorScripted, FailuresAreToldInTheServicesWords) {
  struct Case {
    DWORD hangUpResult;
    bool endsOnHangUp;
    bool errorShown;
  };
  const Case cases[] = {
      {ERROR_PORT_NOT_AVAILABLE, false, true},
      {ERROR_INVALID_HANDLE, false, true},  // listed still: something is wrong
      {ERROR_INVALID_HANDLE, true, false},  // ended meanwhile: what was wanted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hangUpResult);
    service.hangUpResult = c.hangUpResult;
    service.endsOnHangUp = c.endsOnHangUp;
    // HangUp may clear the table, so each case restores it.
    const auto saved = service.table;
    RasMonitorDialog dialog;
    const auto before = responder.Boxes().size();
    responder.QueueAnswer(IDYES);
    dialog.HangUpSelected();
    // The question box always comes first; an error box makes it two.
    ASSERT_EQ(responder.Boxes().size(), before + (c.errorShown ? 2 : 1));
    if (c.errorShown) {
      const auto& box = responder.Boxes().back();
      EXPECT_TRUE(box.text.contains(QStringLiteral("Service says %1.").arg(c.hangUpResult)))
          << box.text.toStdString();
      EXPECT_TRUE(box.text.contains(QStringLiteral("Office")));
      EXPECT_EQ(box.Icon(), unsigned{MB_ICONERROR});
    }
    service.table = saved;
  }

  // A listing failure puts its reason on the empty page, in the service's text for the code.
  service.enumResult = ERROR_RASAPI_NOT_BOUND;
  RasMonitorDialog dialog;
  EXPECT_TRUE(ShowsEmpty(&dialog));
  EXPECT_EQ(EmptyText(&dialog),
            QStringLiteral("The connections cannot be listed: Service says 711."));
  EXPECT_FALSE(Button(&dialog, "hangUpButton")->isEnabled());
}

TEST(MonitorFormat, DurationIsHoursMinutesSeconds) {
  const struct {
    std::uint64_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00"},
               {999, "00:00:00"},
               {61000, "00:01:01"},
               {3599999, "00:59:59"},
               {3600000, "01:00:00"},
               {360000000, "100:00:00"},
               {4294967295u, "1193:02:47"}};
  // Milliseconds are truncated to whole seconds, and hours have no two-digit cap: 360000000 ms is
  // 100 h.
  for (const auto& c : cases)
    EXPECT_EQ(kes::ras::FormatDuration(c.ms), QLatin1StringView(c.text)) << c.ms;
}

}  // namespace
