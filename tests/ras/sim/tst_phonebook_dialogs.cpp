/*
 * Tests the phonebook entry dialog, the RasCreatePhonebookEntryA and RasEditPhonebookEntryA calls
 * that open it, and the phonebook tool window, each against a temporary phonebook file and a
 * simulated line service that the fixture installs for the Ras*A calls. A test queues a script on
 * the responder before making the call; the script gets the dialog, fills controls by object name,
 * presses OK through the button box as a user would, and returns the result the call then sees.
 * Message boxes go into the responder's record, where tests check text, caption, icon and buttons.
 * Outcomes are checked by loading the file again through a fresh Phonebook, by comparing raw bytes
 * and timestamps when nothing may be written, and by dialing the entries through the service.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <map>
#include <memory>

#include "platform/Clock.h"
#include "ras/sim/Phonebook.h"
#include "ras/sim/PhonebookDialog.h"
#include "ras/sim/PhonebookWindow.h"
#include "ras/Ras.h"
#include "ras/sim/RasMonitor.h"
#include "ras/sim/SimulatedLine.h"
#include "support/LineSupport.h"
#include "support/TestSupport.h"

using kes::ras::Phonebook;
using kes::ras::PhonebookEntry;
using kes::ras::PhonebookWindow;
using kes::ras::SimulatedLineService;
using kes::test::LineEntry;
using kes::test::WriteFile;

namespace {

// A file that cannot be opened reads as an empty array; tests compare these bytes before and after
// a call to prove that nothing was written.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}



// The entry dialog's controls, by the object names a script fills them with.
template <typename W>
W* Control(QDialog* dialog, const char* name) {
  // Searches all descendants by exact object name; when none matches, the current test fails with
  // the name in its message and null is still returned to the caller.
  auto* w = dialog->findChild<W*>(QLatin1StringView(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// A combo box of that name is looked for first without failing the test, and only when there is
// none must a QLineEdit exist, so one helper reads both kinds of field, e.g. "speedCombo" gives
// the combo's current text.
QString TextOf(QDialog* dialog, const char* name) {
  if (auto* combo = dialog->findChild<QComboBox*>(QLatin1StringView(name)))
    return combo->currentText();
  return Control<QLineEdit>(dialog, name)->text();
}

// For a combo the edit text is set rather than an item picked, so values outside its preset list,
// such as the speed "fast", can be entered as typed.
void SetText(QDialog* dialog, const char* name, const QString& text) {
  if (auto* combo = dialog->findChild<QComboBox*>(QLatin1StringView(name))) {
    combo->setEditText(text);
    return;
  }
  if (auto* edit = Control<QLineEdit>(dialog, name)) edit->setText(text);
}

using Fields = std::map<std::string, QString>;

// Fields is a std::map, so controls are filled in name order rather than the order written; where
// order matters a test calls SetText afterwards, as the create test does for the dial password
// after ticking its save box.
void Fill(QDialog* dialog, const Fields& fields) {
  for (const auto& [name, text] : fields) SetText(dialog, name.c_str(), text);
}

// Presses OK as the user would; true when the dialog closed accepted.
bool ClickOk(QDialog* dialog) {
  // The flag is set by the accepted signal during the click, and the connection is dropped right
  // after, so a later click on the same dialog cannot write into this finished call's local.
  bool accepted = false;
  const auto connection = QObject::connect(dialog, &QDialog::accepted, [&] { accepted = true; });
  // click() runs the dialog's OK handling before returning; when validation refuses, the dialog
  // stays open and accepted stays false, which the invalid-input tests read as "stayed open".
  Control<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
  QObject::disconnect(connection);
  return accepted;
}

// Turns the ClickOk result into what the script hands back: Accepted when OK closed the dialog,
// otherwise Rejected, as if the user then cancelled.
std::optional<int> Answer(bool accepted) {
  return accepted ? QDialog::Accepted : QDialog::Rejected;
}

// A private phonebook file and a fresh simulated service behind the Ras*A
// calls, with program time 1000 times faster; every box and dialog goes to
// the responder.
class PhonebookDialogs : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  // Holds phonebook.ini for one test; QTemporaryDir removes it with the fixture.
  QTemporaryDir dir;
  kes::test::ScriptedResponder responder;
  kes::test::ManualClock clock;
  // Owned here and installed as the service behind the Ras*A calls, so each test dials on a fresh
  // service with no attempts counted yet.
  std::unique_ptr<SimulatedLineService> service;

  // A failed ASSERT in SetUp skips the test body, so no test runs without a valid directory.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    kes::ras::SetPhonebookPath(dir.filePath(QStringLiteral("phonebook.ini")));
    service = std::make_unique<SimulatedLineService>();
    kes::ras::SetService(service.get());
  }
  // Reverses SetUp: the service is uninstalled before it is freed, so the global never points at a
  // destroyed object, and the path goes back to empty.
  void TearDown() override {
    kes::ras::SetService(nullptr);
    service.reset();
    kes::ras::SetPhonebookPath({});
  }

  // Reads back the global path set in SetUp, so it is the same file the Ras*A calls and the window
  // use.
  QString BookPath() const { return kes::ras::PhonebookPath(); }
  void UseEntries(const std::vector<PhonebookEntry>& entries) {
    // Writes the serialized text straight to disk without going through Phonebook's editing calls,
    // giving each test an exact starting file; UseEntries({}) writes an empty phonebook, which
    // several scripts use to make an entry vanish behind an open dialog.
    WriteFile(BookPath(), Phonebook::Serialize(entries));
  }
  std::vector<PhonebookEntry> Stored() {
    // A fresh Phonebook on each call sees only what is on disk; a load error fails the test, yet
    // whatever entries were read are still returned.
    Phonebook book(BookPath(), Phonebook::WhenMissing::Empty);
    EXPECT_EQ(book.Load(), 0u);
    return book.Entries();
  }
  std::optional<PhonebookEntry> StoredEntry(const QString& name) {
    // The first entry whose name matches exactly, or nullopt when none does.
    for (const auto& e : Stored())
      if (e.name == name) return e;
    return std::nullopt;
  }

  // Dials `name` with its stored dial parameters; the last report's error.
  DWORD DialToEnd(const QString& name) {
    // Dial parameters are read the way a caller would read them, so a saved user and password go
    // into the dial; an error from this read or from RasDialA is returned unchanged, which is how
    // dialing a renamed-away entry yields ERROR_CANNOT_FIND_PHONEBOOK_ENTRY.
    RASDIALPARAMS p;
    p.szEntryName = name;
    bool saved = false;
    if (const DWORD rc = RasGetEntryDialParamsA(p, saved)) return rc;
    // The outcome lives in a shared_ptr the callback holds by value, so a report arriving after
    // this function returns still writes into live memory; only Connected or a failing report is
    // kept, progress reports are skipped.
    auto last = std::make_shared<std::optional<std::pair<DWORD, DWORD>>>();
    HRASCONN handle = 0;
    const DWORD rc = RasDialA(
        p,
        [last](unsigned, RASCONNSTATE state, DWORD error) {
          if (state == RASCS_Connected || error != 0) *last = std::make_pair(DWORD{state}, error);
        },
        handle);
    if (rc) return rc;
    // Advances the test clock for up to 60000 ms until an outcome arrives; a dial that never ends
    // returns 0xFFFFFFFF, a value no test here expects.
    EXPECT_TRUE(clock.AdvanceUntil([&] { return last->has_value(); }, 60000));
    if (!last->has_value()) return 0xFFFFFFFFu;
    // A connected line is hung up at once so the next dial of the same entry starts on a free
    // line; the state RASCS_Connected itself is returned, so callers compare against
    // DWORD{RASCS_Connected} rather than 0.
    if ((*last)->first == RASCS_Connected) {
      RasHangUpA(handle);
      return RASCS_Connected;
    }
    return (*last)->second;
  }
};

// ---- creating through the service ----

TEST_F(PhonebookDialogs, CreateAddsTheEntryTheUserFilledInAndItDials) {
  // An entry already in the file lets the test check that creating appends the new entry after it
  // rather than replacing the file.
  UseEntries({LineEntry(QStringLiteral("Existing"), QStringLiteral("connect"), QStringLiteral("M1"))});
  responder.QueueDialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QStringLiteral("New Phonebook Entry"));
    // A new entry starts from the defaults of an entry.
    const PhonebookEntry defaults;
    // Every field of a new dialog must match a default-constructed PhonebookEntry, the name being
    // empty.
    EXPECT_EQ(TextOf(d, "nameEdit"), QString());
    EXPECT_EQ(TextOf(d, "deviceNameEdit"), defaults.deviceName);
    EXPECT_EQ(TextOf(d, "deviceTypeCombo"), defaults.deviceType);
    EXPECT_EQ(TextOf(d, "speedCombo"), QString::number(defaults.speed));
    EXPECT_EQ(TextOf(d, "behaviourCombo"), defaults.behaviour);
    EXPECT_FALSE(Control<QCheckBox>(d, "savePasswordCheck")->isChecked());
    // The presets are there to pick.
    auto* behaviour = Control<QComboBox>(d, "behaviourCombo");
    // The presets must be in the lists, though a typed value is accepted too.
    EXPECT_GE(behaviour->findText(QStringLiteral("busy, busy, connect")), 0);
    EXPECT_GE(behaviour->findText(QStringLiteral("drop:600")), 0);
    EXPECT_GE(Control<QComboBox>(d, "speedCombo")->findText(QStringLiteral("33600")), 0);
    // Passwords are masked until asked for.
    auto* accept = Control<QLineEdit>(d, "acceptPasswordEdit");
    EXPECT_EQ(accept->echoMode(), QLineEdit::Password);
    // Ticking "show" unmasks only the accept password; the dial password stays masked.
    Control<QCheckBox>(d, "showAcceptPasswordCheck")->setChecked(true);
    EXPECT_EQ(accept->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Control<QLineEdit>(d, "dialPasswordEdit")->echoMode(), QLineEdit::Password);

    // The phone number carries blanks at both ends to show they are trimmed on save, while the
    // passwords below keep theirs.
    Fill(d, {{"nameEdit", QStringLiteral("Office")},
             {"phoneEdit", QStringLiteral("  0800 555 0123 ")},
             {"deviceNameEdit", QStringLiteral("Second modem")},
             {"deviceTypeCombo", QStringLiteral("isdn")},
             {"speedCombo", QStringLiteral("64000")},
             {"behaviourCombo", QStringLiteral("busy, connect")},
             {"acceptUserEdit", QStringLiteral("anna")},
             {"acceptPasswordEdit", QStringLiteral(" s3cret ")},
             {"dialUserEdit", QStringLiteral("anna")}});
    // The save box is ticked before the dial password is set, because the map in Fill would
    // otherwise set fields in name order.
    Control<QCheckBox>(d, "savePasswordCheck")->setChecked(true);
    SetText(d, "dialPasswordEdit", QStringLiteral(" s3cret "));
    return Answer(ClickOk(d));
  });
  // The script runs inside this call; 0 means the entry was written, and an empty box record means
  // no warning was shown on the way.
  ASSERT_EQ(RasCreatePhonebookEntryA(nullptr), 0u);
  EXPECT_TRUE(responder.Boxes().isEmpty());

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, QStringLiteral("Existing"));
  PhonebookEntry expected;
  expected.name = QStringLiteral("Office");
  expected.phoneNumber = QStringLiteral("0800 555 0123");
  expected.deviceName = QStringLiteral("Second modem");
  expected.deviceType = QStringLiteral("isdn");
  expected.speed = 64000;
  expected.acceptUser = QStringLiteral("anna");
  expected.acceptPassword = QStringLiteral(" s3cret ");  // passwords keep their blanks
  expected.behaviour = QStringLiteral("busy, connect");
  expected.dialUser = QStringLiteral("anna");
  expected.dialPassword = QStringLiteral(" s3cret ");
  expected.passwordSaved = true;
  // The whole entry is compared, so any field written differently or left off its default fails
  // here.
  EXPECT_EQ(stored[1], expected);

  // The remote end takes the saved credentials; the behaviour runs as typed.
  EXPECT_EQ(DialToEnd(QStringLiteral("Office")), DWORD{ERROR_LINE_BUSY});
  EXPECT_EQ(DialToEnd(QStringLiteral("Office")), DWORD{RASCS_Connected});
}

TEST_F(PhonebookDialogs, CancelGives1223AndWritesNothing) {
  UseEntries({LineEntry(QStringLiteral("Existing"), QStringLiteral("connect"), QStringLiteral("M1"))});
  const QByteArray before = ReadAll(BookPath());
  // The timestamp is kept too, so rewriting identical bytes would also count as a write.
  const auto stampBefore = QFileInfo(BookPath()).lastModified();

  // The script types a name and returns Rejected without pressing OK, as a user closing the dialog
  // would.
  responder.QueueDialog([](QDialog* d) {
    Fill(d, {{"nameEdit", QStringLiteral("Typed, then cancelled")}});
    return QDialog::Rejected;
  });
  EXPECT_EQ(RasCreatePhonebookEntryA(nullptr), DWORD{ERROR_CANCELLED});
  responder.QueueDialog([](QDialog* d) {
    Fill(d, {{"nameEdit", QStringLiteral("Renamed, then cancelled")}});
    return QDialog::Rejected;
  });
  EXPECT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Existing")), DWORD{ERROR_CANCELLED});

  // Both calls opened their dialog, so the cancel came from the user and not from an early
  // refusal.
  EXPECT_EQ(responder.Dialogs().size(), 2);
  EXPECT_EQ(ReadAll(BookPath()), before);
  EXPECT_EQ(QFileInfo(BookPath()).lastModified(), stampBefore);
  QString text;
  // The cancel code must have its own text in the service's error table rather than an "Unknown"
  // fallback.
  ASSERT_EQ(RasGetErrorStringA(ERROR_CANCELLED, text), 0u);
  EXPECT_FALSE(text.startsWith(QStringLiteral("Unknown")));
}

// Each problem gets its own message, the dialog stays open at the field,
// and nothing is written.
TEST_F(PhonebookDialogs, InvalidInputIsNamedAndKeepsTheDialogOpen) {
  UseEntries({LineEntry(QStringLiteral("Existing"), QStringLiteral("connect"), QStringLiteral("M1"))});
  const QByteArray before = ReadAll(BookPath());
  // Each case puts one bad value into a dialog that would otherwise pass with the name "Fresh", so
  // the one warning shown belongs to that field.
  const struct {
    const char* field;
    QString value;
    const char* says;
  } cases[] = {
      {"nameEdit", QString(), "Enter a name"},
      {"nameEdit", QStringLiteral("   "), "Enter a name"},
      {"nameEdit", QString(257, u'n'), "at most 256 characters, this one has 257"},
      {"nameEdit", QStringLiteral("tab\there"), "control characters"},
      {"nameEdit", QStringLiteral("Existing"), "already an entry named \u201CExisting\u201D"},
      {"phoneEdit", QString(RAS_MaxPhoneNumber + 1, u'5'), "The phone number is too long"},
      {"deviceTypeCombo", QString(RAS_MaxDeviceType + 1, u't'), "The device type is too long"},
      {"speedCombo", QStringLiteral("0"), "at least 1 bit per second"},
      {"speedCombo", QString(), "Enter the line speed"},
      {"speedCombo", QStringLiteral("fast"), "whole number"},
      {"speedCombo", QStringLiteral("4294967296"), "too large"},
      {"behaviourCombo", QStringLiteral("busy, bussy, connect"),
       "\u201Cbussy\u201D is not a line behaviour"},
      {"behaviourCombo", QStringLiteral("drop:86401"), "from 0 to 86400"},
      {"behaviourCombo", QStringLiteral("busy,,connect"), "empty step"},
      {"behaviourCombo", QStringLiteral("busy,").repeated(70) + QStringLiteral("connect"),
       "too many steps"},
      {"acceptPasswordEdit", QString(PWLEN + 1, u'p'), "The password the remote end accepts"},
  };
  // Case by case, e.g. the behaviour "busy," repeated 70 times plus "connect" makes 71 steps, and
  // "4294967296" is one more than the largest 32-bit unsigned value.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.left(20).toStdString());
    // The responder keeps every box of the test, so each case must add exactly one to the count
    // taken here.
    const auto boxesBefore = responder.Boxes().size();
    bool stayedOpen = false;
    QString focused;
    // The script captures c and the locals by reference; it runs inside the
    // RasCreatePhonebookEntryA call below, while they still exist.
    responder.QueueDialog([&](QDialog* d) {
      Fill(d, {{"nameEdit", QStringLiteral("Fresh")}});
      SetText(d, c.field, c.value);
      // After a refused OK the dialog moves focus to the faulty field; focus is read while the
      // dialog is still open, and for a combo the focused widget is its inner editor, so the
      // combo's name is taken instead.
      stayedOpen = !ClickOk(d);
      // A combo's own editor takes the focus for it.
      if (QWidget* f = d->focusWidget())
        focused = qobject_cast<QComboBox*>(f->parentWidget()) ? f->parentWidget()->objectName()
                                                              : f->objectName();
      return QDialog::Rejected;  // then the user gives up
    });
    // Cancelled although OK was pressed, since the script finally returns Rejected.
    EXPECT_EQ(RasCreatePhonebookEntryA(nullptr), DWORD{ERROR_CANCELLED});
    EXPECT_TRUE(stayedOpen);
    // ASSERT so the back() below is never taken from a record that gained no box.
    ASSERT_EQ(responder.Boxes().size(), boxesBefore + 1);
    const auto& box = responder.Boxes().back();
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.says))) << box.text.toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("New Phonebook Entry"));
    EXPECT_EQ(box.Icon(), unsigned{MB_ICONWARNING});
    EXPECT_EQ(box.Buttons(), unsigned{MB_OK});
    EXPECT_EQ(focused, QLatin1StringView(c.field)) << "the user lands where the fault is";
  }
  // After all cases the file's bytes are unchanged.
  EXPECT_EQ(ReadAll(BookPath()), before);
}

TEST_F(PhonebookDialogs, OkWorksOnceTheProblemIsFixed) {
  UseEntries({LineEntry(QStringLiteral("Existing"), QStringLiteral("connect"), QStringLiteral("M1"))});
  responder.QueueDialog([](QDialog* d) {
    // Both fields are wrong at once; each OK reports one problem, the name first, so two presses
    // give two boxes before the third succeeds.
    Fill(d, {{"nameEdit", QStringLiteral("Existing")}, {"speedCombo", QStringLiteral("0")}});
    EXPECT_FALSE(ClickOk(d));  // the name first
    SetText(d, "nameEdit", QStringLiteral("Second"));
    EXPECT_FALSE(ClickOk(d));  // then the speed
    SetText(d, "speedCombo", QStringLiteral("9600"));
    return Answer(ClickOk(d));
  });
  EXPECT_EQ(RasCreatePhonebookEntryA(nullptr), 0u);
  ASSERT_EQ(responder.Boxes().size(), 2);
  EXPECT_TRUE(responder.Boxes()[0].text.contains(QStringLiteral("already")));
  EXPECT_TRUE(responder.Boxes()[1].text.contains(QStringLiteral("speed")));
  ASSERT_TRUE(StoredEntry(QStringLiteral("Second")));
  // The corrected speed is the one stored.
  EXPECT_EQ(StoredEntry(QStringLiteral("Second"))->speed, 9600u);
}

TEST_F(PhonebookDialogs, ACreateThatCannotBeWrittenReportsItsErrorAndKeepsTheFile) {
  UseEntries({LineEntry(QStringLiteral("Existing"), QStringLiteral("connect"), QStringLiteral("M1"))});
  // A section header without its closing bracket followed by a line with no key.
  const QByteArray damaged = "[Broken\nnot a key\n";
  responder.QueueDialog([&](QDialog* d) {
    Fill(d, {{"nameEdit", QStringLiteral("Late")}});
    // OK is pressed while the file is still valid and the file is broken before the script
    // returns; the call's write then finds the damage, returns ERROR_CORRUPT_PHONEBOOK and leaves
    // the broken bytes as they were.
    const bool ok = ClickOk(d);
    // Someone breaks the file while the dialog closes.
    WriteFile(BookPath(), damaged);
    return Answer(ok);
  });
  EXPECT_EQ(RasCreatePhonebookEntryA(nullptr), DWORD{ERROR_CORRUPT_PHONEBOOK});
  EXPECT_EQ(ReadAll(BookPath()), damaged);

  // With the file already damaged the dialog does not even open.
  const auto dialogs = responder.Dialogs().size();
  // Both calls now refuse before any dialog is shown, which the unchanged dialog count checks.
  EXPECT_EQ(RasCreatePhonebookEntryA(nullptr), DWORD{ERROR_CORRUPT_PHONEBOOK});
  EXPECT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Existing")),
            DWORD{ERROR_CORRUPT_PHONEBOOK});
  EXPECT_EQ(responder.Dialogs().size(), dialogs);
  EXPECT_EQ(ReadAll(BookPath()), damaged);
}

// ---- editing through the service ----

TEST_F(PhonebookDialogs, EditWithARenameKeepsTheEntryAndItsDialsUnderTheNewName) {
  PhonebookEntry old =
      LineEntry(QStringLiteral("Old"), QStringLiteral("busy, connect"), QStringLiteral("M1"));
  old.dialUser = QStringLiteral("bert");
  old.dialPassword = QStringLiteral("pw");
  old.passwordSaved = true;
  UseEntries(
      {old, LineEntry(QStringLiteral("After"), QStringLiteral("connect"), QStringLiteral("M2"))});
  // This first dial takes the busy step and counts one attempt for the entry while it is still
  // named "Old".
  EXPECT_EQ(DialToEnd(QStringLiteral("Old")), DWORD{ERROR_LINE_BUSY});

  responder.QueueDialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit Phonebook Entry"));
    EXPECT_EQ(TextOf(d, "nameEdit"), QStringLiteral("Old"));
    // The values LineEntry gives every entry: phone "555 0100", speed 33600.
    EXPECT_EQ(TextOf(d, "phoneEdit"), QStringLiteral("555 0100"));
    EXPECT_EQ(TextOf(d, "speedCombo"), QStringLiteral("33600"));
    EXPECT_EQ(TextOf(d, "behaviourCombo"), QStringLiteral("busy, connect"));
    EXPECT_EQ(TextOf(d, "dialUserEdit"), QStringLiteral("bert"));
    EXPECT_EQ(TextOf(d, "dialPasswordEdit"), QStringLiteral("pw"));
    EXPECT_TRUE(Control<QCheckBox>(d, "savePasswordCheck")->isChecked());
    Fill(d, {{"nameEdit", QStringLiteral("New")}, {"phoneEdit", QStringLiteral("555 0199")}});
    return Answer(ClickOk(d));
  });
  ASSERT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Old")), 0u);

  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  // The renamed entry keeps its position and its saved password.
  EXPECT_EQ(stored[0].name, QStringLiteral("New")) << "renamed in place";
  EXPECT_EQ(stored[0].phoneNumber, QStringLiteral("555 0199"));
  EXPECT_EQ(stored[0].dialPassword, QStringLiteral("pw"));
  // The attempt count moved with the rename: one under "New", none under "Old".
  EXPECT_EQ(service->Attempts(QStringLiteral("New")), 1);
  EXPECT_EQ(service->Attempts(QStringLiteral("Old")), 0);
  // The second dial of the entry, whatever its name: the line connects.
  EXPECT_EQ(DialToEnd(QStringLiteral("New")), DWORD{RASCS_Connected});
  EXPECT_EQ(DialToEnd(QStringLiteral("Old")), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
}

// Leaving the name unchanged must not be reported as clashing with the entry itself.
TEST_F(PhonebookDialogs, EditKeepingTheNameIsNotATakenName) {
  UseEntries({LineEntry(QStringLiteral("Same"), QStringLiteral("connect"), QStringLiteral("M1")),
              LineEntry(QStringLiteral("Other"), QStringLiteral("connect"), QStringLiteral("M2"))});
  responder.QueueDialog([](QDialog* d) {
    // Only the behaviour changes; the name stays the entry's own.
    SetText(d, "behaviourCombo", QStringLiteral("nocarrier"));
    return Answer(ClickOk(d));
  });
  ASSERT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Same")), 0u);
  EXPECT_TRUE(responder.Boxes().isEmpty());
  EXPECT_EQ(StoredEntry(QStringLiteral("Same"))->behaviour, QStringLiteral("nocarrier"));

  // Another entry's name is taken, though.
  responder.QueueDialog([](QDialog* d) {
    SetText(d, "nameEdit", QStringLiteral("Other"));
    const bool ok = ClickOk(d);
    return Answer(ok);
  });
  // OK is refused over the taken name, so the script's Answer(false) returns Rejected and the call
  // reports a cancel.
  EXPECT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Same")), DWORD{ERROR_CANCELLED});
  ASSERT_EQ(responder.Boxes().size(), 1);
  EXPECT_TRUE(responder.Boxes()[0].text.contains(QStringLiteral("already")));
}

TEST_F(PhonebookDialogs, EditOfAMissingEntryIs623WithoutADialog) {
  UseEntries({LineEntry(QStringLiteral("A"), QStringLiteral("connect"), QStringLiteral("M1"))});
  // A name not in the file is refused before any dialog opens.
  EXPECT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("nope")),
            DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
  EXPECT_TRUE(responder.Dialogs().isEmpty());

  // Deleted by someone else while the dialog was open.
  responder.QueueDialog([this](QDialog* d) {
    const bool ok = ClickOk(d);
    UseEntries({});
    return Answer(ok);
  });
  EXPECT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("A")),
            DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
  EXPECT_TRUE(Stored().empty());
}

TEST_F(PhonebookDialogs, APasswordNotToBeSavedIsNotKept) {
  PhonebookEntry e =
      LineEntry(QStringLiteral("Saved"), QStringLiteral("connect"), QStringLiteral("M1"));
  e.dialPassword = QStringLiteral("secret");
  e.passwordSaved = true;
  UseEntries({e});

  responder.QueueDialog([](QDialog* d) {
    // Unticking the box clears the password field at once.
    Control<QCheckBox>(d, "savePasswordCheck")->setChecked(false);
    EXPECT_EQ(TextOf(d, "dialPasswordEdit"), QString()) << "cleared with the check box";
    return Answer(ClickOk(d));
  });
  ASSERT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Saved")), 0u);
  EXPECT_FALSE(StoredEntry(QStringLiteral("Saved"))->passwordSaved);
  // Raw bytes are searched so the old password is absent under any key, not merely unmarked as
  // saved.
  EXPECT_FALSE(ReadAll(BookPath()).contains("secret"));

  // Typing a password means keeping it.
  responder.QueueDialog([](QDialog* d) {
    // The password is typed as keystrokes, which the dialog answers by ticking the save box again.
    QTest::keyClicks(Control<QLineEdit>(d, "dialPasswordEdit"), QStringLiteral("typed"));
    EXPECT_TRUE(Control<QCheckBox>(d, "savePasswordCheck")->isChecked());
    return Answer(ClickOk(d));
  });
  ASSERT_EQ(RasEditPhonebookEntryA(nullptr, QStringLiteral("Saved")), 0u);
  const auto after = StoredEntry(QStringLiteral("Saved"));
  EXPECT_TRUE(after->passwordSaved);
  EXPECT_EQ(after->dialPassword, QStringLiteral("typed"));
}

TEST_F(PhonebookDialogs, EveryFieldHasALabelWithItsOwnAccelerator) {
  kes::ras::PhonebookEntryDialog dialog(kes::ras::PhonebookEntryDialog::Mode::Create);
  QSet<QChar> keys;
  QSet<QWidget*> labelled;
  const auto take = [&](const QString& text) {
    // The first '&' marks the accelerator; a text without one fails, and the key is lowered so 'N'
    // and 'n' count as the same key.
    const qsizetype amp = text.indexOf(u'&');
    ASSERT_GE(amp, 0) << text.toStdString();
    const QChar key = text.at(amp + 1).toLower();
    EXPECT_FALSE(keys.contains(key)) << "twice: " << text.toStdString();
    keys.insert(key);
  };
  // Only labels with a buddy are field labels; others are not checked for keys.
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->buddy()) continue;
    take(label->text());
    labelled.insert(label->buddy());
  }
  for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) take(box->text());
  // Every line edit must be some label's buddy, directly or through its combo.
  for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
    // A combo's own editor is labelled through its combo.
    auto* combo = qobject_cast<QComboBox*>(edit->parentWidget());
    EXPECT_TRUE(labelled.contains(combo ? static_cast<QWidget*>(combo) : edit))
        << edit->objectName().toStdString();
  }
  // OK is the default button, so Enter accepts the dialog.
  EXPECT_TRUE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isDefault());
}

// ---- the phonebook tool ----

TEST(PhonebookTool, StartsFromItsFolderWithOnlyThePhonebookPath) {
  QTemporaryDir folder;
  // With no tool in the folder, starting it fails.
  EXPECT_FALSE(kes::ras::StartPhonebookTool(QStringLiteral("/x/phonebook.ini"), folder.path()));

  // A stand-in tool that writes down how it was started.
  const QString tool = folder.filePath(QLatin1StringView(kes::ras::kPhonebookToolName));
  const QString seen = folder.filePath(QStringLiteral("arguments"));
  // The script writes its arguments to a .tmp file and then moves it into place, so the wait below
  // only sees a complete file.
  WriteFile(tool,
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                .arg(seen)
                .toUtf8());
  QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // A path with a blank must arrive as one argument, on one line after --phonebook.
  ASSERT_TRUE(kes::ras::StartPhonebookTool(QStringLiteral("/x/phone book.ini"), folder.path()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(seen); }, 5000));
  EXPECT_EQ(ReadAll(seen), QByteArray("--phonebook\n/x/phone book.ini\n"));

  // Present but not a program.
  QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner);
  // Once the execute permission is removed, starting the tool fails.
  EXPECT_FALSE(kes::ras::StartPhonebookTool(QStringLiteral("/x/phonebook.ini"), folder.path()));
}

// Three entries with different behaviours; the window is built after the file is written so it
// lists them from the start, and TearDown frees it before the fixture's own teardown.
class PhonebookToolWindow : public PhonebookDialogs {
 protected:
  void SetUp() override {
    PhonebookDialogs::SetUp();
    UseEntries({LineEntry(QStringLiteral("A"), QStringLiteral("connect"), QStringLiteral("M1")),
                LineEntry(QStringLiteral("B"), QStringLiteral("busy"), QStringLiteral("M2")),
                LineEntry(QStringLiteral("C"), QStringLiteral("drop:600"), QStringLiteral("M3"))});
    window = std::make_unique<PhonebookWindow>();
  }
  void TearDown() override {
    window.reset();
    PhonebookDialogs::TearDown();
  }

  // Found by object name; null when the window has no such list.
  QTreeWidget* List() const { return window->findChild<QTreeWidget*>(QStringLiteral("entryList")); }
  // One column's text of each top-level row, in display order.
  QStringList Rows(int column = 0) const {
    QStringList out;
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      out << List()->topLevelItem(i)->text(column);
    return out;
  }
  QAction* Action(const char* name) const {
    return window->findChild<QAction*>(QLatin1StringView(name));
  }
  QStringList StoredNames() {
    QStringList out;
    for (const auto& e : Stored()) out << e.name;
    return out;
  }

  std::unique_ptr<PhonebookWindow> window;
};

TEST_F(PhonebookToolWindow, ListsTheEntries) {
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Dial-Up Networking"));
  // Columns 0 to 3 hold name, phone, device and behaviour.
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
  EXPECT_EQ(Rows(1), (QStringList(3, QStringLiteral("555 0100"))));
  EXPECT_EQ(Rows(2),
            (QStringList{QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3")}));
  EXPECT_EQ(Rows(3), (QStringList{QStringLiteral("connect"), QStringLiteral("busy"),
                                  QStringLiteral("drop:600")}));
  EXPECT_FALSE(
      window->findChild<QWidget*>(QStringLiteral("problemBar"))->isVisibleTo(window.get()));
}

// Every caption a window of the service shows: title, labels, buttons,
// group boxes, menus, actions, column headings.
QSet<QString> Captions(QWidget* window) {
  // Empty strings are removed at the end so controls without text do not count as shared between
  // languages.
  QSet<QString> out{window->windowTitle()};
  for (auto* w : window->findChildren<QLabel*>()) out << w->text();
  for (auto* w : window->findChildren<QAbstractButton*>()) out << w->text();
  for (auto* w : window->findChildren<QGroupBox*>()) out << w->title();
  for (auto* w : window->findChildren<QAction*>()) out << w->text();
  for (auto* w : window->findChildren<QTreeWidget*>())
    for (int c = 0; c < w->columnCount(); ++c) out << w->headerItem()->text(c);
  out.remove(QString());
  return out;
}

// On a German system the phonebook tool, its entry dialog and the monitor
// speak German; only what reads the same in both languages is shared.
TEST_F(PhonebookToolWindow, WindowsOfTheServiceFollowTheSystemLanguage) {
  // The windows are built fresh on each call, so each reads the language active at that moment.
  const auto windows = [] {
    PhonebookWindow book;
    kes::ras::PhonebookEntryDialog entry(kes::ras::PhonebookEntryDialog::Mode::Create);
    kes::ras::RasMonitorDialog monitor;
    return QList<QSet<QString>>{Captions(&book), Captions(&entry), Captions(&monitor)};
  };
  const QList<QSet<QString>> english = windows();
  QList<QSet<QString>> german;
  QString title;
  {
    // German holds only inside this block; the title is therefore read within it.
    const auto language = kes::test::SystemLanguage::German();
    german = windows();
    title = PhonebookWindow().windowTitle();
  }
  EXPECT_EQ(title, QStringLiteral("DFÜ-Netzwerk"));
  // Names, the dash of an empty value, and the dialog's OK and Cancel: Qt's
  // own, in the language of the process (the tool's is the system's).
  const QSet<QString> same{QStringLiteral("Name"),   QStringLiteral("\u2014"),
                           QStringLiteral("OK"),     QStringLiteral("&OK"),
                           QStringLiteral("Cancel"), QStringLiteral("&Cancel")};
  for (int i = 0; i < english.size(); ++i) {
    SCOPED_TRACE(i);
    // Words only: numbers and units of the fields read the same.
    const QRegularExpression word(QStringLiteral("[a-z]{2}"));
    // Captions identical in both languages, less the known shared ones, must leave nothing that
    // reads as words.
    QStringList shared = ((english[i] & german[i]) - same).values();
    shared.removeIf([&word](const QString& s) { return !s.contains(word); });
    shared.sort();
    EXPECT_EQ(shared, QStringList()) << shared.join(QStringLiteral(" | ")).toStdString();
  }
  // The English texts are the ones the program and the tests compare.
  EXPECT_TRUE(english[0].contains(QStringLiteral("Dial-Up Networking")));
  EXPECT_TRUE(english[2].contains(QStringLiteral("Dial-Up Monitor")));
}

TEST_F(PhonebookToolWindow, DeleteAsksFirst) {
  window->Select(QStringLiteral("B"));
  // The box will be answered No, so nothing is deleted.
  responder.QueueAnswer(IDNO);
  Action("deleteAction")->trigger();
  ASSERT_EQ(responder.Boxes().size(), 1);
  const auto& box = responder.Boxes()[0];
  EXPECT_TRUE(box.text.contains(QStringLiteral("\u201CB\u201D"))) << box.text.toStdString();
  EXPECT_EQ(box.Buttons(), unsigned{MB_YESNO});
  EXPECT_EQ(box.caption, QStringLiteral("Dial-Up Networking"));
  EXPECT_EQ(StoredNames().size(), 3);
  EXPECT_EQ(Rows().size(), 3);

  responder.QueueAnswer(IDYES);
  Action("deleteAction")->trigger();
  EXPECT_EQ(StoredNames(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));

  // The Delete key asks the same.
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->Select(QStringLiteral("C"));
  responder.QueueAnswer(IDYES);
  QTest::keyClick(List(), Qt::Key_Delete);
  // The third box of the test: the key asked just as the action did.
  EXPECT_EQ(responder.Boxes().size(), 3);
  EXPECT_EQ(StoredNames(), (QStringList{QStringLiteral("A")}));
}

TEST_F(PhonebookToolWindow, FollowsChangesMadeOutside) {
  window->Select(QStringLiteral("C"));
  // A second Phonebook on the same file acts as another program changing it.
  Phonebook other(BookPath());
  ASSERT_EQ(other.Add(LineEntry(QStringLiteral("D"), QStringLiteral("connect"), QStringLiteral("M4"))),
            0u);
  ASSERT_EQ(other.Remove(QStringLiteral("A")), 0u);
  // The window's own timer finds it.
  clock.Advance(PhonebookWindow::kRefreshMs - 1);
  EXPECT_FALSE(Rows().contains(QStringLiteral("D")));
  clock.Advance(1);
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
  EXPECT_EQ(window->SelectedName(), QStringLiteral("C")) << "the selection survives";
}

TEST_F(PhonebookToolWindow, ADamagedFileIsShownAndLeftAlone) {
  const QByteArray damaged = "[A]\nPhoneNumber=1\nColour=blue\n";
  WriteFile(BookPath(), damaged);
  // Refresh is called directly instead of waiting for the timer.
  window->Refresh();
  auto* bar = window->findChild<QWidget*>(QStringLiteral("problemBar"));
  auto* label = window->findChild<QLabel*>(QStringLiteral("problemLabel"));
  EXPECT_TRUE(bar->isVisibleTo(window.get()));
  EXPECT_TRUE(label->text().contains(QStringLiteral("damaged"))) << label->text().toStdString();
  EXPECT_TRUE(label->text().contains(QStringLiteral("line 3"))) << label->text().toStdString();
  EXPECT_TRUE(label->text().contains(QDir::toNativeSeparators(BookPath())));
  EXPECT_FALSE(label->text().contains(QStringLiteral("blue")));
  EXPECT_TRUE(Rows().isEmpty());
  // All four editing actions are off while the file is damaged.
  for (const char* name : {"newAction", "editAction", "renameAction", "deleteAction"})
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  // Triggered anyway (a shortcut raced the refresh): nothing is written.
  Action("deleteAction")->trigger();
  Action("newAction")->trigger();
  EXPECT_EQ(ReadAll(BookPath()), damaged);

  // Repaired: back to normal.
  UseEntries({LineEntry(QStringLiteral("Z"), QStringLiteral("connect"), QStringLiteral("M1"))});
  window->Refresh();
  EXPECT_FALSE(bar->isVisibleTo(window.get()));
  EXPECT_EQ(Rows(), QStringList{QStringLiteral("Z")});
  EXPECT_TRUE(Action("newAction")->isEnabled());
}

TEST_F(PhonebookToolWindow, RenameAsksAgainUntilTheNameCanBeUsed) {
  window->Select(QStringLiteral("B"));
  // One script per input dialog; the window asks again after each refused name, so three scripts
  // answer three prompts.
  const auto answerWith = [this](const QString& text) {
    responder.QueueDialog([text](QDialog* d) {
      auto* ask = qobject_cast<QInputDialog*>(d);
      EXPECT_NE(ask, nullptr);
      if (ask) ask->setTextValue(text);
      return QDialog::Accepted;
    });
  };
  answerWith(QStringLiteral("A"));      // taken
  answerWith(QStringLiteral("  "));     // blank
  answerWith(QStringLiteral("Bravo"));  // good
  Action("renameAction")->trigger();
  // Two warnings, one for the taken name and one for the blank.
  ASSERT_EQ(responder.Boxes().size(), 2);
  EXPECT_TRUE(responder.Boxes()[0].text.contains(QStringLiteral("already")));
  EXPECT_TRUE(responder.Boxes()[1].text.contains(QStringLiteral("Enter a name")));
  EXPECT_EQ(StoredNames(),
            (QStringList{QStringLiteral("A"), QStringLiteral("Bravo"), QStringLiteral("C")}));
  // The selection follows the entry to its new name.
  EXPECT_EQ(window->SelectedName(), QStringLiteral("Bravo"));

  // Cancelled: nothing changes.
  responder.QueueDialog([](QDialog*) { return QDialog::Rejected; });
  Action("renameAction")->trigger();
  EXPECT_EQ(StoredNames(),
            (QStringList{QStringLiteral("A"), QStringLiteral("Bravo"), QStringLiteral("C")}));
}

TEST_F(PhonebookToolWindow, NewAndEditUseTheEntryDialog) {
  responder.QueueDialog([](QDialog* d) {
    Fill(d, {{"nameEdit", QStringLiteral("D")}, {"behaviourCombo", QStringLiteral("noanswer")}});
    return Answer(ClickOk(d));
  });
  Action("newAction")->trigger();
  EXPECT_EQ(Rows().last(), QStringLiteral("D"));
  // The new entry is selected once created.
  EXPECT_EQ(window->SelectedName(), QStringLiteral("D"));
  EXPECT_EQ(StoredEntry(QStringLiteral("D"))->behaviour, QStringLiteral("noanswer"));

  // A double click (or Enter) on an entry edits it.
  responder.QueueDialog([](QDialog* d) {
    EXPECT_EQ(TextOf(d, "nameEdit"), QStringLiteral("A"));
    SetText(d, "nameEdit", QStringLiteral("Alpha"));
    return Answer(ClickOk(d));
  });
  QTreeWidgetItem* a = List()->topLevelItem(0);
  List()->setCurrentItem(a);
  // itemActivated is emitted directly, as a double click or Enter would.
  emit List()->itemActivated(a, 0);
  EXPECT_EQ(Rows().first(), QStringLiteral("Alpha"));
  // Both dialogs were the entry dialog, recorded by class name.
  EXPECT_EQ(responder.Dialogs(),
            (QStringList(2, QStringLiteral("kes::ras::PhonebookEntryDialog"))));

  // A write that fails is told in the service's words.
  responder.QueueDialog([this](QDialog* d) {
    const bool ok = ClickOk(d);
    UseEntries({});
    return Answer(ok);
  });
  Action("editAction")->trigger();
  ASSERT_EQ(responder.Boxes().size(), 1);
  QString text;
  RasGetErrorStringA(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, text);
  // The box shows exactly the service's text for that error, with the error icon, and the list
  // follows the now empty file.
  EXPECT_EQ(responder.Boxes()[0].text, text);
  EXPECT_EQ(responder.Boxes()[0].Icon(), unsigned{MB_ICONERROR});
  EXPECT_TRUE(Rows().isEmpty());
}

}  // namespace
