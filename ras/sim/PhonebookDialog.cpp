/*
 * Lets the user create or edit one phonebook entry in a modal dialog, and opens that dialog
 * against a Phonebook. CreateEntryWithDialog and EditEntryWithDialog load the book, fill the
 * dialog, and give it a name-taken callback that reads the book again. They then show the dialog
 * and pass Entry() to Add or Update. The dialog's accept() runs Problem(), which checks the fields
 * in form order and returns the first fault together with the widget it belongs to; the dialog
 * closes only when nothing is found. StartPhonebookTool launches the separate phonebook program
 * with nothing but the file path.
 */
#include "ras/sim/PhonebookDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/Dialogs.h"
#include "ras/ServiceText.h"
#include "platform/Widgets.h"

namespace kes::ras {

namespace {

// Choices offered in the editable speed combo; any other digits may be typed.
const char* const kSpeeds[] = {"9600", "14400", "28800", "33600", "56000", "64000", "128000"};
// Presets for the behaviour combo; the user may type any other comma-separated list.
const char* const kBehaviours[] = {"connect",  "busy",      "busy, busy, connect",
                                   "noanswer", "nocarrier", "nodialtone",
                                   "authfail", "drop:600"};
const char* const kDeviceTypes[] = {"modem", "isdn", "vpn"};

// True as soon as one character is in the Unicode control category (tab, line feed and so on);
// empty text gives false.
bool HasControl(const QString& text) {
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control) return true;
  return false;
}

// Why a text field cannot be written, or empty. `what` reads "The phone
// number", "The device name", ...
QString TextProblem(const QString& what, const QString& text, int maxLength) {
  // Length is checked before content, so a text that is both too long and has control characters
  // gets the length message. Size counts UTF-16 units: with maxLength 128 and 130 units the
  // message says "at most 128, this one has 130".
  if (text.size() > maxLength)
    return SystemText("%1 is too long: it may have at most %2 characters, this one has %3.")
        .arg(what)
        .arg(maxLength)
        .arg(text.size());
  // Lone surrogates fail isValidUtf16 and get the same message as control characters.
  if (HasControl(text) || !text.isValidUtf16())
    return SystemText("%1 must not contain control characters such as tabs or line breaks.")
        .arg(what);
  return {};
}

// Empty when the whole text parses. Otherwise it narrows down the cause in order: total length,
// step count, then each word on its own, reporting the first word that fails.
QString BehaviourProblem(const QString& text) {
  if (ParseBehaviour(text)) return {};
  const QString syntax = SystemText(
      "Use connect, busy, noanswer, nocarrier, nodialtone, authfail or drop:<seconds>, "
      "separated by commas.");
  if (text.size() > kMaxBehaviourLength)
    return SystemText("The line behaviour is too long: it may have at most %1 characters.")
        .arg(kMaxBehaviourLength);
  // "busy, busy, connect" gives three words; 65 words exceed kMaxBehaviourSteps (64).
  const QStringList words = text.split(u',');
  if (words.size() > kMaxBehaviourSteps)
    return SystemText("The line behaviour has too many steps: at most %1.")
        .arg(kMaxBehaviourSteps);
  for (const QString& raw : words) {
    const QString word = raw.trimmed();
    // In "busy,,connect" the second word is empty after trimming.
    if (word.isEmpty())
      return SystemText("The line behaviour has an empty step between two commas.");
    if (ParseBehaviour(word)) continue;
    // A word that starts with "drop" and has a colon is taken to have a bad number: "drop:99999"
    // or "drop:x" get the range message, while "dropx" falls through to the general one.
    if (word.startsWith(QStringLiteral("drop"), Qt::CaseInsensitive) && word.contains(u':'))
      return SystemText(
                 "%1: the line drops after a number of seconds from 0 to %2, as in "
                 "drop:600.")
          .arg(QuotedForMessage(word))
          .arg(kMaxDropSeconds);
    return SystemText("%1 is not a line behaviour. %2").arg(QuotedForMessage(word), syntax);
  }
  // Reached only when every word parses alone but the whole text still does not.
  return SystemText("The line behaviour is not understood. %1").arg(syntax);
}

// The speed field as a number, or the reason it is not one.
std::optional<DWORD> ParseSpeed(const QString& text, QString* problem) {
  // Blanks around the digits are allowed; signs, spaces inside and other characters are not.
  const QString digits = text.trimmed();
  if (digits.isEmpty()) {
    *problem = SystemText("Enter the line speed in bits per second, for example 56000.");
    return std::nullopt;
  }
  // Accumulates in 64 bits and checks after every digit. The value before a multiply is at most
  // 4294967295, so value*10+9 always fits, and "4294967296" is caught at its last digit.
  std::uint64_t value = 0;
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') {
      *problem = SystemText("The line speed must be a whole number of bits per second.");
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
    if (value > 0xFFFFFFFFull) {
      *problem = SystemText("The line speed is too large: at most 4294967295 bits per second.");
      return std::nullopt;
    }
  }
  // "0" and "000" both end here.
  if (value == 0) {
    *problem = SystemText("The line speed must be at least 1 bit per second.");
    return std::nullopt;
  }
  return static_cast<DWORD>(value);
}

QLineEdit* NewEdit(QWidget* parent, const char* objectName) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1StringView(objectName));
  return edit;
}

// `items` is any range of C strings, such as the arrays above; the combo is editable, so its text
// is the value.
QComboBox* NewCombo(QWidget* parent, const char* objectName, const auto& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1StringView(objectName));
  combo->setEditable(true);
  // What the user types is a value, not a new choice for the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  for (const char* item : items) combo->addItem(QLatin1StringView(item));
  return combo;
}

// A password field with a check box beside it that shows what was typed.
QWidget* PasswordRow(QWidget* parent, QLineEdit* edit, QCheckBox* show) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The edit and check box were created with the dialog as parent; moving them into the row puts
  // them under its layout.
  edit->setParent(row);
  edit->setEchoMode(QLineEdit::Password);
  show->setParent(row);
  layout->addWidget(edit, 1);
  layout->addWidget(show);
  // With the edit as context object, the connection goes away when the edit is destroyed.
  QObject::connect(show, &QCheckBox::toggled, edit, [edit](bool on) {
    edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  return row;
}

// Lines are broken by hand: a word-wrapped label in a form asks for the
// height of its narrowest layout and leaves a gap above the text.
QLabel* Hint(QWidget* parent, const QString& text) {
  // Uses the placeholder colour so the hint reads as secondary to the fields.
  auto* label = new QLabel(text, parent);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
  return label;
}

}  // namespace

// Keeps at most 40 characters inside typographic quotes: a 50-character name shows as its first 39
// characters plus an ellipsis.
QString QuotedForMessage(const QString& text) {
  // A long one would make the box as wide as the screen.
  constexpr int kShown = 40;
  const QString shown = text.size() > kShown ? text.left(kShown - 1) + QChar(0x2026) : text;
  return QChar(0x201C) + shown + QChar(0x201D);
}

QString EntryNameTakenProblem(const QString& name) {
  return SystemText("There is already an entry named %1. Choose another name.")
      .arg(QuotedForMessage(name));
}

// A name of only blanks is rejected here, before the length and control-character checks give
// their own specific messages. Phonebook::ValidateName then has the last word and yields the
// generic error text.
QString EntryNameProblem(const QString& name) {
  if (name.trimmed().isEmpty()) return SystemText("Enter a name for the entry.");
  if (const QString problem = TextProblem(SystemText("The entry name"), name, RAS_MaxEntryName);
      !problem.isEmpty())
    return problem;
  if (Phonebook::ValidateName(name) != ERROR_SUCCESS) return ErrorText(ERROR_INVALID_NAME);
  return {};
}

// BuildForm must run before SetEntry, which writes into the widgets. The default entry fills in
// the struct's defaults and leaves originalName_ empty.
PhonebookEntryDialog::PhonebookEntryDialog(Mode mode, QWidget* parent)
    : QDialog(parent), mode_(mode) {
  setObjectName(QStringLiteral("PhonebookEntryDialog"));
  setWindowTitle(mode == Mode::Create ? SystemText("New Phonebook Entry")
                                      : SystemText("Edit Phonebook Entry"));
  BuildForm();
  SetEntry(PhonebookEntry{});
}

PhonebookEntryDialog::~PhonebookEntryDialog() = default;

void PhonebookEntryDialog::BuildForm() {
  name_ = NewEdit(this, "nameEdit");
  phone_ = NewEdit(this, "phoneEdit");
  deviceName_ = NewEdit(this, "deviceNameEdit");
  deviceType_ = NewCombo(this, "deviceTypeCombo", kDeviceTypes);
  speed_ = NewCombo(this, "speedCombo", kSpeeds);
  // Digits only while typing; OK still checks the value (pasted or set text
  // does not pass the validator).
  speed_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), speed_));
  behaviour_ = NewCombo(this, "behaviourCombo", kBehaviours);
  acceptUser_ = NewEdit(this, "acceptUserEdit");
  acceptPassword_ = NewEdit(this, "acceptPasswordEdit");
  showAcceptPassword_ = new QCheckBox(SystemText("Sh&ow"), this);
  showAcceptPassword_->setObjectName(QStringLiteral("showAcceptPasswordCheck"));
  dialUser_ = NewEdit(this, "dialUserEdit");
  dialPassword_ = NewEdit(this, "dialPasswordEdit");
  showDialPassword_ = new QCheckBox(SystemText("S&how"), this);
  showDialPassword_->setObjectName(QStringLiteral("showDialPasswordCheck"));
  savePassword_ = new QCheckBox(SystemText("Sa&ve password"), this);
  savePassword_->setObjectName(QStringLiteral("savePasswordCheck"));
  // About 36 average characters wide, so typical names are visible without scrolling.
  name_->setMinimumWidth(fontMetrics().averageCharWidth() * 36);

  const auto form = [](QWidget* parent) {
    auto* layout = new QFormLayout(parent);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return layout;
  };
  // `buddy` lets the mnemonic focus a widget other than the row's field; the speed and password
  // rows pass a container as the field.
  const auto row = [](QFormLayout* layout, const QString& label, QWidget* field,
                      QWidget* buddy = nullptr) {
    auto* caption = new QLabel(label);
    caption->setBuddy(buddy ? buddy : field);
    layout->addRow(caption, field);
  };

  // Created without a parent; it gets one when added to the dialog's vertical layout below.
  auto* nameForm = form(nullptr);
  row(nameForm, SystemText("Entry &name:"), name_);

  auto* lineGroup = new QGroupBox(SystemText("Line"), this);
  auto* lineForm = form(lineGroup);
  row(lineForm, SystemText("&Phone number:"), phone_);
  row(lineForm, SystemText("&Device name:"), deviceName_);
  row(lineForm, SystemText("Device t&ype:"), deviceType_);
  // Wraps the speed combo and its unit label in one row, so the form sees a single field.
  auto* speedRow = new QWidget(lineGroup);
  auto* speedLayout = new QHBoxLayout(speedRow);
  speedLayout->setContentsMargins(0, 0, 0, 0);
  speed_->setParent(speedRow);
  speedLayout->addWidget(speed_, 1);
  speedLayout->addWidget(new QLabel(SystemText("bits per second"), speedRow));
  row(lineForm, SystemText("Line &speed:"), speedRow, speed_);
  row(lineForm, SystemText("&Behaviour:"), behaviour_);
  lineForm->addRow(
      QString(),
      Hint(lineGroup,
           SystemText(
               "What successive dials do, separated by commas; the last one repeats:\n"
               "connect, busy, noanswer, nocarrier, nodialtone, authfail, drop:<seconds>.")));

  auto* acceptGroup = new QGroupBox(SystemText("The remote end accepts"), this);
  auto* acceptForm = form(acceptGroup);
  row(acceptForm, SystemText("User na&me:"), acceptUser_);
  row(acceptForm, SystemText("Pass&word:"),
      PasswordRow(acceptGroup, acceptPassword_, showAcceptPassword_), acceptPassword_);
  acceptForm->addRow(QString(), Hint(acceptGroup, SystemText("Empty: anything is accepted.")));

  auto* dialGroup = new QGroupBox(SystemText("Dial with"), this);
  auto* dialForm = form(dialGroup);
  row(dialForm, SystemText("&User name:"), dialUser_);
  row(dialForm, SystemText("P&assword:"),
      PasswordRow(dialGroup, dialPassword_, showDialPassword_), dialPassword_);
  dialForm->addRow(QString(), savePassword_);

  // A password typed here is meant to be kept; one that is not kept must not
  // linger in the field looking as if it were.
  connect(dialPassword_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // textEdited fires only on user input, not on setText in SetEntry, so loading an entry leaves
    // the box as saved.
    if (!text.isEmpty()) savePassword_->setChecked(true);
  });
  connect(savePassword_, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) dialPassword_->clear();
  });

  // OK goes to the overridden accept(), which validates before closing.
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons_->setObjectName(QStringLiteral("buttonBox"));
  QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
  ok->setDefault(true);
  ok->setAutoDefault(true);
  connect(buttons_, &QDialogButtonBox::accepted, this, &PhonebookEntryDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &PhonebookEntryDialog::reject);

  auto* credentials = new QHBoxLayout;
  credentials->addWidget(acceptGroup, 1);
  credentials->addWidget(dialGroup, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(nameForm);
  layout->addSpacing(4);
  layout->addWidget(lineGroup);
  layout->addLayout(credentials);
  layout->addStretch(1);
  layout->addWidget(buttons_);
  // Keeps the dialog from shrinking below what its layout needs.
  layout->setSizeConstraint(QLayout::SetMinimumSize);

  // Down the form, then left column before right.
  QWidget* order[] = {name_,
                      phone_,
                      deviceName_,
                      deviceType_,
                      speed_,
                      behaviour_,
                      acceptUser_,
                      acceptPassword_,
                      showAcceptPassword_,
                      dialUser_,
                      dialPassword_,
                      showDialPassword_,
                      savePassword_,
                      ok,
                      buttons_->button(QDialogButtonBox::Cancel)};
  // Chains each widget to the next in `order`, pair by pair.
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  name_->setFocus();
}

// originalName_ lets Problem tell a rename from keeping the old name.
void PhonebookEntryDialog::SetEntry(const PhonebookEntry& e) {
  originalName_ = e.name;
  name_->setText(e.name);
  phone_->setText(e.phoneNumber);
  deviceName_->setText(e.deviceName);
  deviceType_->setEditText(e.deviceType);
  speed_->setEditText(QString::number(e.speed));
  behaviour_->setEditText(e.behaviour);
  acceptUser_->setText(e.acceptUser);
  acceptPassword_->setText(e.acceptPassword);
  dialUser_->setText(e.dialUser);
  // The box is set before the password, because turning it off clears the password field through
  // the toggled connection.
  savePassword_->setChecked(e.passwordSaved);
  dialPassword_->setText(e.passwordSaved ? e.dialPassword : QString());
}

// Reads the widgets without checking them. A speed that does not parse becomes 0, which
// Phonebook::Validate refuses. The name is kept untrimmed so EntryNameProblem judges it as typed.
PhonebookEntry PhonebookEntryDialog::Entry() const {
  PhonebookEntry e;
  e.name = name_->text();
  // Blanks around these are never meant, and would make "the same" device a
  // different line.
  e.phoneNumber = phone_->text().trimmed();
  e.deviceName = deviceName_->text().trimmed();
  e.deviceType = deviceType_->currentText().trimmed();
  QString ignored;
  e.speed = ParseSpeed(speed_->currentText(), &ignored).value_or(0);
  e.acceptUser = acceptUser_->text();
  e.acceptPassword = acceptPassword_->text();
  e.behaviour = behaviour_->currentText().trimmed();
  e.dialUser = dialUser_->text();
  e.passwordSaved = savePassword_->isChecked();
  e.dialPassword = e.passwordSaved ? dialPassword_->text() : QString();
  return e;
}

// `where` follows the check under way, so when a check fails the widget it names is the one at
// fault.
QString PhonebookEntryDialog::Problem(QWidget** field) const {
  QWidget* where = nullptr;
  const QString problem = [&]() -> QString {
    const PhonebookEntry e = Entry();
    where = name_;
    if (QString p = EntryNameProblem(e.name); !p.isEmpty()) return p;
    // In create mode every name is checked; in edit mode only a changed one, so an entry keeping
    // its own name is not "taken".
    const bool renamed = mode_ == Mode::Create || e.name != originalName_;
    if (renamed && nameTaken_ && nameTaken_(e.name)) return EntryNameTakenProblem(e.name);

    struct TextField {
      QWidget* widget;
      const char* what;
      // A reference into `e`, which outlives every use inside the lambda.
      const QString& text;
      int maxLength;
    };
    const auto firstProblem = [&where](std::initializer_list<TextField> fields) {
      for (const auto& t : fields) {
        where = t.widget;
        if (QString p = TextProblem(SystemText(t.what), t.text, t.maxLength); !p.isEmpty())
          return p;
      }
      return QString();
    };
    if (QString p = firstProblem({
            {phone_, "The phone number", e.phoneNumber, RAS_MaxPhoneNumber},
            {deviceName_, "The device name", e.deviceName, RAS_MaxDeviceName},
            {deviceType_, "The device type", e.deviceType, RAS_MaxDeviceType},
        });
        !p.isEmpty())
      return p;
    where = speed_;
    QString speedProblem;
    // Parsed again from the text, since Entry() turned a failure into 0 and dropped the reason.
    if (!ParseSpeed(speed_->currentText(), &speedProblem)) return speedProblem;
    where = behaviour_;
    if (QString p = BehaviourProblem(e.behaviour); !p.isEmpty()) return p;
    if (QString p = firstProblem({
            {acceptUser_, "The user name the remote end accepts", e.acceptUser, UNLEN},
            {acceptPassword_, "The password the remote end accepts", e.acceptPassword, PWLEN},
            {dialUser_, "The user name to dial with", e.dialUser, UNLEN},
            {dialPassword_, "The password to dial with", e.dialPassword, PWLEN},
        });
        !p.isEmpty())
      return p;
    // Whatever the file would still refuse (its rules are the last word).
    where = nullptr;
    // No single widget is to blame here, so `where` stays null and no field gets focus.
    if (const DWORD rc = Phonebook::Validate(e))
      return SystemText("The entry cannot be saved: %1").arg(ErrorText(rc));
    return {};
  }();
  // A null field on success, so a caller never focuses a stale widget.
  if (field) *field = problem.isEmpty() ? nullptr : where;
  return problem;
}

// With a fault, the dialog stays open: after the message box, the offending field gets focus and
// its text is selected.
void PhonebookEntryDialog::accept() {
  QWidget* field = nullptr;
  const QString problem = Problem(&field);
  if (problem.isEmpty()) {
    QDialog::accept();
    return;
  }
  MessageBox(this, problem, windowTitle(), MB_OK | MB_ICONEXCLAMATION);
  if (!field) return;
  field->setFocus();
  if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
  // The speed, device-type and behaviour combos are editable, so their line edit holds the text to
  // select.
  if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit())
    combo->lineEdit()->selectAll();
}

namespace {

// A dialog of the service called from the hidden tray window (or from no
// window) would otherwise open in a corner of the screen.
void Place(QDialog& dialog, QWidget* owner) {
  // An owner that is visible places the dialog itself; otherwise the dialog is sized first so
  // centring uses its real size.
  if (owner && owner->isVisible()) return;
  dialog.adjustSize();
  CenterOnScreen(&dialog);
}

}  // namespace

// The name-taken callback reads the book again on every check, so entries another process added
// meanwhile count. A failed load counts as free, and Add then reports the real error. On success
// `created` gets the new name.
DWORD CreateEntryWithDialog(QWidget* owner, Phonebook& book, QString* created) {
  // A damaged or unreadable phonebook is reported before the user types
  // anything that could not be saved.
  if (const DWORD rc = book.Load()) return rc;
  PhonebookEntryDialog dialog(PhonebookEntryDialog::Mode::Create, owner);
  dialog.SetNameTaken([&book](const QString& name) {
    return book.Load() == ERROR_SUCCESS && book.Find(name) != nullptr;
  });
  Place(dialog, owner);
  // Cancelling writes nothing.
  if (ShowModal(&dialog) != QDialog::Accepted) return ERROR_CANCELLED;
  const PhonebookEntry entry = dialog.Entry();
  const DWORD rc = book.Add(entry);
  if (rc == ERROR_SUCCESS && created) *created = entry.name;
  return rc;
}

// `found` points into the book's entries, which a later Load may replace. It is therefore copied
// into the dialog by SetEntry before the callback can reload, and never used after that.
DWORD EditEntryWithDialog(QWidget* owner, Phonebook& book, const QString& name, QString* newName) {
  if (const DWORD rc = book.Load()) return rc;
  const PhonebookEntry* found = book.Find(name);
  if (!found) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  PhonebookEntryDialog dialog(PhonebookEntryDialog::Mode::Edit, owner);
  dialog.SetEntry(*found);
  // `name` is captured by value. A candidate equal to it is the entry being edited, never a clash.
  dialog.SetNameTaken([&book, name](const QString& candidate) {
    return candidate != name && book.Load() == ERROR_SUCCESS && book.Find(candidate) != nullptr;
  });
  Place(dialog, owner);
  if (ShowModal(&dialog) != QDialog::Accepted) return ERROR_CANCELLED;
  const PhonebookEntry entry = dialog.Entry();
  // One write for the fields and the name: a failure leaves the entry as it was.
  const DWORD rc = book.Update(name, entry);
  if (rc == ERROR_SUCCESS && newName) *newName = entry.name;
  return rc;
}

// An empty `dir` means the folder of the running program. Returns false when no executable file is
// there; otherwise returns whether the detached start succeeded.
bool StartPhonebookTool(const QString& phonebookPath, const QString& dir) {
  const QString folder = dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
  const QString program = folder + u'/' + QLatin1StringView(kPhonebookToolName);
  const QFileInfo info(program);
  if (!info.isFile() || !info.isExecutable()) return false;
  // The path only: nothing secret ever goes on a command line.
  QStringList arguments;
  if (!phonebookPath.isEmpty()) arguments << QStringLiteral("--phonebook") << phonebookPath;
  return QProcess::startDetached(program, arguments);
}

}  // namespace kes::ras
