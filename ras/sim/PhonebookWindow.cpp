/*
 * Shows one phonebook file as a list of entries and runs the make, change, rename and delete
 * commands on it through `book_`. Each command is a QAction that appears both in the menu and as a
 * push button, and the button follows the action's enabled state. A timer calls Refresh every
 * kRefreshMs; Refresh reloads the file and hands the result to Show. Show fills the problem bar
 * and the status line, rebuilds the list only when the entries differ from `shown_`, and then sets
 * which commands are enabled. After any change the window refreshes and selects the affected entry
 * again by its name.
 */
#include "ras/sim/PhonebookWindow.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "ras/sim/PhonebookDialog.h"
#include "ras/Ras.h"
#include "ras/ServiceText.h"

namespace kes::ras {

namespace {

// The system's language is read when a window is made, not at load time.
QString Title() { return SystemText("Dial-Up Networking"); }

// kColumns is the number of columns; kBehaviour is the last, and it takes whatever width the
// others leave.
enum Column { kName, kPhone, kDevice, kBehaviour, kColumns };

// Makes a button that triggers `action` and mirrors its enabled state, so the menu item and the
// button cannot disagree; it is never an auto-default button.
QPushButton* ButtonFor(QAction* action, QWidget* parent) {
  auto* button = new QPushButton(action->text(), parent);
  button->setObjectName(action->objectName() + QStringLiteral("Button"));
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
  // QAction::changed only fires on later changes, so the current state is copied once here.
  button->setEnabled(action->isEnabled());
  return button;
}

}  // namespace

PhonebookWindow::PhonebookWindow(const QString& phonebookPath, QWidget* parent)
    : QMainWindow(parent), book_(phonebookPath) {
  setObjectName(QStringLiteral("PhonebookWindow"));
  setWindowTitle(Title());

  // Creates an action owned by the window with a PhonebookWindow slot. An empty key means no
  // shortcut, and addAction lets the shortcut work anywhere in the window.
  const auto action = [this](const QString& text, const char* name, QKeySequence key,
                             void (PhonebookWindow::*slot)()) {
    auto* a = new QAction(text, this);
    a->setObjectName(QLatin1StringView(name));
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    addAction(a);
    return a;
  };
  new_ = action(SystemText("&New\u2026"), "newAction", QKeySequence::New,
                &PhonebookWindow::NewEntry);
  edit_ = action(SystemText("&Edit\u2026"), "editAction", {}, &PhonebookWindow::EditEntry);
  rename_ = action(SystemText("&Rename\u2026"), "renameAction", QKeySequence(Qt::Key_F2),
                   &PhonebookWindow::RenameEntry);
  delete_ = action(SystemText("&Delete\u2026"), "deleteAction", QKeySequence::Delete,
                   &PhonebookWindow::DeleteEntry);
  // Built by hand because its slot is QWidget::close, which the helper's member-pointer parameter
  // cannot take.
  close_ = new QAction(SystemText("&Close"), this);
  close_->setObjectName(QStringLiteral("closeAction"));
  close_->setShortcut(QKeySequence::Close);
  connect(close_, &QAction::triggered, this, &QWidget::close);
  addAction(close_);

  QMenu* menu = menuBar()->addMenu(SystemText("&Phonebook"));
  menu->addActions({new_, edit_, rename_, delete_});
  menu->addSeparator();
  menu->addAction(close_);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  // A damaged file is said once, plainly, above the (then empty) list.
  problemBar_ = new QWidget(central);
  problemBar_->setObjectName(QStringLiteral("problemBar"));
  auto* problemLayout = new QHBoxLayout(problemBar_);
  problemLayout->setContentsMargins(0, 0, 0, 4);
  auto* icon = new QLabel(problemBar_);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
  icon->setAlignment(Qt::AlignTop);
  problem_ = new QLabel(problemBar_);
  problem_->setObjectName(QStringLiteral("problemLabel"));
  problem_->setWordWrap(true);
  problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  problemLayout->addWidget(icon);
  problemLayout->addWidget(problem_, 1);
  // Stays hidden until Show has a problem to report.
  problemBar_->hide();
  layout->addWidget(problemBar_);

  list_ = new QTreeWidget(central);
  list_->setObjectName(QStringLiteral("entryList"));
  list_->setColumnCount(kColumns);
  list_->setHeaderLabels({SystemText("Name"), SystemText("Phone number"),
                          SystemText("Device"), SystemText("Line behaviour")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setStretchLastSection(true);
  // Double click and Enter.
  connect(list_, &QTreeWidget::itemActivated, this, [this] { EditEntry(); });
  // Selecting or deselecting a row changes which commands need enabling.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &PhonebookWindow::UpdateActions);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  for (QAction* a : {new_, edit_, rename_, delete_}) buttons->addWidget(ButtonFor(a, central));
  buttons->addStretch(1);
  buttons->addWidget(ButtonFor(close_, central));
  layout->addLayout(buttons);
  setCentralWidget(central);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLabel"));
  statusBar()->addWidget(status_, 1);

  // Others change the file too (the program, an editor, a second tool).
  refresh_ = new TTimer(this);
  connect(refresh_, &TTimer::OnTimer, this, &PhonebookWindow::Refresh);
  // The first Refresh below fills the window at once instead of a second later.
  refresh_->Start(kRefreshMs);

  resize(680, 380);
  Refresh();
  list_->setFocus();
}

PhonebookWindow::~PhonebookWindow() = default;

void PhonebookWindow::Refresh() {
  Show(book_.Load());
}

void PhonebookWindow::Show(DWORD loadResult) {
  // Only a clean load makes the commands usable. A damaged file gets its own message; any other
  // failure falls back to ErrorText when the phonebook gives no reason.
  usable_ = loadResult == ERROR_SUCCESS;
  const QString where = QDir::toNativeSeparators(book_.Path());
  QString problem;
  if (loadResult == ERROR_CORRUPT_PHONEBOOK) {
    problem = SystemText(
                  "The phonebook file %1 is damaged (%2). It is left as it is; repair "
                  "or remove it to use the phonebook again.")
                  .arg(where, book_.Problem());
  } else if (!usable_) {
    problem = SystemText("The phonebook file %1 cannot be used (%2).")
                  .arg(where, book_.Problem().isEmpty() ? ErrorText(loadResult) : book_.Problem());
  }
  // The label is only rewritten when its text changes, so the timer does not drop a selection the
  // user made in it.
  if (problem != shownProblem_) {
    shownProblem_ = problem;
    problem_->setText(problem);
    problemBar_->setVisible(!problem.isEmpty());
  }

  // Rebuilt only when something changed, so that the selection and the
  // scroll position survive the timer.
  if (book_.Entries() != shown_ || list_->topLevelItemCount() != static_cast<int>(shown_.size())) {
    // Taken before clear(), which drops the selection.
    const QString selected = SelectedName();
    shown_ = book_.Entries();
    list_->clear();
    for (const auto& e : shown_) {
      auto* item = new QTreeWidgetItem(list_);
      item->setText(kName, e.name);
      item->setText(kPhone, e.phoneNumber);
      item->setText(kDevice, e.deviceName);
      item->setToolTip(kDevice, QStringLiteral("%1 (%2)").arg(e.deviceName, e.deviceType));
      item->setText(kBehaviour, e.behaviour);
    }
    // Sizes every column but the stretching last one to its contents plus 16, bounded to 90..260.
    // For example, 300 becomes 260 and 50 becomes 90.
    for (int c = 0; c < kBehaviour; ++c) {
      list_->resizeColumnToContents(c);
      list_->setColumnWidth(c, qBound(90, list_->columnWidth(c) + 16, 260));
    }
    if (!selected.isEmpty()) Select(selected);
    // If the old entry is gone or nothing was selected, the first row becomes current.
    if (!list_->currentItem() && list_->topLevelItemCount() > 0)
      list_->setCurrentItem(list_->topLevelItem(0));
  }
  const auto count = shown_.size();
  // For example, "3 entries in <path>"; a count of 0 also reads "entries". Empty while the file
  // cannot be used.
  status_->setText(
      usable_ ? QStringLiteral("%1 %2 in %3")
                    .arg(count)
                    .arg(count == 1 ? SystemText("entry") : SystemText("entries"), where)
              : QString());
  UpdateActions();
}

void PhonebookWindow::UpdateActions() {
  // Every command that needs a selection also needs a usable file.
  const bool selected = usable_ && !SelectedName().isEmpty();
  new_->setEnabled(usable_);
  edit_->setEnabled(selected);
  rename_->setEnabled(selected);
  delete_->setEnabled(selected);
}

QString PhonebookWindow::SelectedName() const {
  const auto items = list_->selectedItems();
  // Selection is single, so the front item is the only one. Entries are identified by the text of
  // their name column.
  return items.isEmpty() ? QString() : items.front()->text(kName);
}

void PhonebookWindow::Select(const QString& name) {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    if (item->text(kName) == name) {
      list_->setCurrentItem(item);
      list_->scrollToItem(item);
      return;
    }
  }
}

void PhonebookWindow::ShowError(DWORD code) {
  QString text;
  // The service's own wording is preferred; ErrorText is used when it has none.
  if (RasGetErrorStringA(code, text) != ERROR_SUCCESS || text.isEmpty()) text = ErrorText(code);
  MessageBox(this, text, Title(), MB_OK | MB_ICONERROR);
}

void PhonebookWindow::AfterDialog(DWORD result, const QString& entry) {
  // Refreshed first so that the new or renamed entry is in the list before it is selected.
  Refresh();
  if (result == ERROR_SUCCESS)
    Select(entry);
  else if (result != ERROR_CANCELLED)
    ShowError(result);
}

void PhonebookWindow::NewEntry() {
  QString created;
  const DWORD rc = CreateEntryWithDialog(this, book_, &created);
  AfterDialog(rc, created);
}

void PhonebookWindow::EditEntry() {
  const QString name = SelectedName();
  // Needed because itemActivated calls this directly, even while the Edit action is disabled.
  if (name.isEmpty() || !usable_) return;
  QString now;
  const DWORD rc = EditEntryWithDialog(this, book_, name, &now);
  AfterDialog(rc, now);
}

void PhonebookWindow::RenameEntry() {
  const QString name = SelectedName();
  if (name.isEmpty() || !usable_) return;
  QString candidate = name;
  // Asked again until the name can be used or the user gives up, keeping
  // what was typed.
  for (;;) {
    // A new dialog on each pass, started from the last text typed, so a refused name can be
    // corrected rather than retyped.
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("renameDialog"));
    ask.setWindowTitle(SystemText("Rename Entry"));
    ask.setInputMode(QInputDialog::TextInput);
    ask.setLabelText(SystemText("New name for %1:").arg(QuotedForMessage(name)));
    ask.setTextValue(candidate);
    if (ShowModal(&ask) != QDialog::Accepted) return;
    candidate = ask.textValue();
    // Keeping the same name closes without writing anything.
    if (candidate == name) return;
    if (const QString problem = EntryNameProblem(candidate); !problem.isEmpty()) {
      MessageBox(this, problem, Title(), MB_OK | MB_ICONEXCLAMATION);
      continue;
    }
    // The list is refreshed whatever the result, so it always shows the file as it now is. A name
    // another entry already has is explained, and the user is asked again.
    const DWORD rc = book_.Rename(name, candidate);
    Refresh();
    if (rc == ERROR_ALREADY_EXISTS) {
      MessageBox(this, EntryNameTakenProblem(candidate), Title(), MB_OK | MB_ICONEXCLAMATION);
      continue;
    }
    if (rc == ERROR_SUCCESS)
      Select(candidate);
    else
      ShowError(rc);
    return;
  }
}

void PhonebookWindow::DeleteEntry() {
  const QString name = SelectedName();
  if (name.isEmpty() || !usable_) return;
  // MB_DEFBUTTON2 makes No the default, so Enter alone never deletes.
  const int answer = MessageBox(
      this, SystemText("Delete the entry %1 from the phonebook?").arg(QuotedForMessage(name)),
      Title(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != IDYES) return;
  const DWORD rc = book_.Remove(name);
  // Refreshed even on failure, since the file may have changed under the window.
  Refresh();
  if (rc != ERROR_SUCCESS) ShowError(rc);
}

}  // namespace kes::ras
