#include "ras/sim/RasMonitor.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "ras/sim/PhonebookDialog.h"
#include "ras/ServiceText.h"
#include "platform/Widgets.h"

namespace kes::ras {

namespace {

// The system's language is read when a window is made, not at load time.
QString Title() { return SystemText("Dial-Up Monitor"); }
// Said where a figure is not known (yet): a connection being dialled has no
// speed, time or address.
const QString kNone = QStringLiteral("\u2014");

enum Column { kEntry, kDevice, kState, kDuration, kColumns };

QString monitorLibrary;

QString Number(std::uint64_t n) {
  // Grouped, so that a count of bytes can be read at a glance.
  return QLocale(QLocale::English).toString(static_cast<qulonglong>(n));
}

QLabel* Value(QWidget* parent, const char* objectName) {
  auto* label = new QLabel(kNone, parent);
  label->setObjectName(QLatin1StringView(objectName));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long device name is cut off rather than stretching the window past
  // the screen; its tool tip has it whole.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

}  // namespace

QString FormatDuration(std::uint64_t ms) {
  const std::uint64_t seconds = ms / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString MonitorLibraryPath() {
  if (!monitorLibrary.isEmpty()) return monitorLibrary;
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral("libkes_ras.so"));
}

void SetMonitorLibraryPath(const QString& path) {
  monitorLibrary = path;
}

RasMonitorDialog::RasMonitorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("RasMonitorDialog"));
  setWindowTitle(Title());

  auto* caption = new QLabel(SystemText("&Active connections:"), this);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("connectionList"));
  list_->setColumnCount(kColumns);
  list_->setHeaderLabels({SystemText("Entry"), SystemText("Device"),
                          SystemText("State"), SystemText("Duration")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The entry takes what the other columns leave; they are sized to what
  // they show when the rows change.
  list_->header()->setStretchLastSection(false);
  list_->header()->setSectionResizeMode(kEntry, QHeaderView::Stretch);
  // Wide enough for what they will show, so that they do not jump when a
  // dial stands or the hours grow.
  const auto fit = [this](int column, std::initializer_list<QString> texts) {
    int width = list_->header()->sectionSizeHint(column);
    for (const QString& text : texts)
      width = std::max(width, fontMetrics().horizontalAdvance(text));
    list_->setColumnWidth(column, width + 16);
  };
  fit(kState, {SystemText("Connected"), SystemText("Dialling")});
  fit(kDuration, {QStringLiteral("000:00:00")});
  caption->setBuddy(list_);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &RasMonitorDialog::ShowDetails);

  // In place of the list while there is nothing to list, so the window says
  // so rather than showing an empty table.
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("emptyLabel"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  empty_->setAutoFillBackground(true);
  empty_->setBackgroundRole(QPalette::Base);

  pages_ = new QStackedWidget(this);
  pages_->addWidget(list_);
  pages_->addWidget(empty_);

  auto* details = new QGroupBox(SystemText("Selected connection"), this);
  details->setObjectName(QStringLiteral("detailsGroup"));
  auto* grid = new QGridLayout(details);
  device_ = Value(details, "deviceValue");
  deviceType_ = Value(details, "deviceTypeValue");
  state_ = Value(details, "stateValue");
  duration_ = Value(details, "durationValue");
  speed_ = Value(details, "speedValue");
  sent_ = Value(details, "sentValue");
  received_ = Value(details, "receivedValue");
  address_ = Value(details, "addressValue");
  // What the connection is on the left, what it has done on the right.
  const struct {
    const char* caption;
    QLabel* value;
  } cells[2][4] = {{{"Device:", device_},
                    {"Device type:", deviceType_},
                    {"State:", state_},
                    {"IP address:", address_}},
                   {{"Time connected:", duration_},
                    {"Line speed:", speed_},
                    {"Bytes sent:", sent_},
                    {"Bytes received:", received_}}};
  for (int column = 0; column < 2; ++column) {
    for (int row = 0; row < 4; ++row) {
      const auto& cell = cells[column][row];
      grid->addWidget(new QLabel(SystemText(cell.caption), details), row, column * 2);
      grid->addWidget(cell.value, row, column * 2 + 1);
    }
    grid->setColumnStretch(column * 2 + 1, 1);
  }
  grid->setHorizontalSpacing(12);

  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName(QStringLiteral("buttonBox"));
  hangUp_ = buttons->addButton(SystemText("&Hang Up\u2026"), QDialogButtonBox::ActionRole);
  hangUp_->setObjectName(QStringLiteral("hangUpButton"));
  // Enter must never end a connection by accident.
  hangUp_->setAutoDefault(false);
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setText(SystemText("&Close"));  // the service's language, not the program's
  close->setDefault(true);
  connect(hangUp_, &QPushButton::clicked, this, &RasMonitorDialog::HangUpSelected);
  connect(buttons, &QDialogButtonBox::rejected, this, &RasMonitorDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(pages_, 1);
  layout->addWidget(details);
  layout->addWidget(buttons);

  // Room for a few connections; there is seldom more than one.
  list_->setMinimumHeight(fontMetrics().height() * 7);

  refresh_ = new TTimer(this);
  refresh_->SetInterval(kRefreshMs);
  connect(refresh_, &TTimer::OnTimer, this, &RasMonitorDialog::Refresh);

  Refresh();
  resize(fontMetrics().averageCharWidth() * 96, minimumSizeHint().height());
  list_->setFocus();
}

RasMonitorDialog::~RasMonitorDialog() = default;

std::vector<RasMonitorDialog::Row> RasMonitorDialog::ReadRows(QString* problem) const {
  std::vector<RASCONN> table(16);
  DWORD count = 0;
  const DWORD rc = RasEnumerateAll(RasEnumConnectionsA, table, count);
  std::vector<Row> rows;
  if (rc != ERROR_SUCCESS) {
    QString text;
    if (RasGetErrorStringA(rc, text) != ERROR_SUCCESS || text.isEmpty()) text = ErrorText(rc);
    *problem = SystemText("The connections cannot be listed: %1").arg(text);
    return rows;
  }
  for (DWORD i = 0; i < count && i < table.size(); ++i) {
    Row row;
    row.connection = table[i];
    const DWORD stats = RasGetConnectionStatistics(row.connection.hrasconn, row.stats);
    // Ended since the enumeration: it is not active any more.
    if (stats == ERROR_INVALID_HANDLE) continue;
    // The service has figures only for a connection that stands; until then
    // it is being dialled.
    row.connected = stats == ERROR_SUCCESS;
    if (!row.connected) row.stats = RAS_STATS{};
    RASPPPIP ip;
    if (row.connected &&
        RasGetProjectionInfoA(row.connection.hrasconn, RASP_PppIp, ip) == ERROR_SUCCESS &&
        ip.dwError == 0)
      row.ipAddress = ip.szIpAddress;
    rows.push_back(std::move(row));
  }
  return rows;
}

void RasMonitorDialog::Refresh() {
  const HRASCONN selected = SelectedHandle();
  problem_.clear();
  rows_ = ReadRows(&problem_);

  // The rows are changed in place while the same connections are listed,
  // so that the selection and the scroll position survive the timer.
  bool same = list_->topLevelItemCount() == static_cast<int>(rows_.size());
  for (int i = 0; same && i < list_->topLevelItemCount(); ++i)
    same = list_->topLevelItem(i)->data(kEntry, Qt::UserRole).toUInt() ==
           rows_[static_cast<std::size_t>(i)].connection.hrasconn;
  if (!same) {
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const Row& row : rows_) {
      auto* item = new QTreeWidgetItem(list_);
      item->setData(kEntry, Qt::UserRole, row.connection.hrasconn);
    }
  }
  ShowRows();
  if (!same) {
    list_->resizeColumnToContents(kDevice);
    list_->setColumnWidth(kDevice, qBound(90, list_->columnWidth(kDevice) + 12, 240));
    QTreeWidgetItem* keep = nullptr;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
      if (list_->topLevelItem(i)->data(kEntry, Qt::UserRole).toUInt() == selected)
        keep = list_->topLevelItem(i);
    if (!keep && list_->topLevelItemCount() > 0) keep = list_->topLevelItem(0);
    if (keep) list_->setCurrentItem(keep);
  }
  ShowDetails();
}

void RasMonitorDialog::ShowRows() {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const Row& row = rows_[static_cast<std::size_t>(i)];
    QTreeWidgetItem* item = list_->topLevelItem(i);
    item->setText(kEntry, row.connection.szEntryName);
    item->setText(kDevice, row.connection.szDeviceName);
    item->setToolTip(kDevice, QStringLiteral("%1 (%2)").arg(row.connection.szDeviceName,
                                                            row.connection.szDeviceType));
    item->setText(kState, row.connected ? SystemText("Connected") : SystemText("Dialling"));
    item->setText(kDuration, row.connected ? FormatDuration(row.stats.dwConnectDuration) : kNone);
  }
  if (rows_.empty()) {
    empty_->setText(problem_.isEmpty() ? SystemText("There are no active connections.")
                                       : problem_);
    pages_->setCurrentWidget(empty_);
  } else {
    pages_->setCurrentWidget(list_);
  }
}

void RasMonitorDialog::ShowDetails() {
  const Row* row = Selected();
  hangUp_->setEnabled(row != nullptr);
  if (!row) {
    for (QLabel* value :
         {device_, deviceType_, state_, duration_, speed_, sent_, received_, address_})
      value->setText(kNone);
    return;
  }
  const RASCONN& c = row->connection;
  device_->setText(c.szDeviceName.isEmpty() ? kNone : c.szDeviceName);
  device_->setToolTip(c.szDeviceName);
  deviceType_->setText(c.szDeviceType.isEmpty() ? kNone : c.szDeviceType);
  state_->setText(row->connected ? SystemText("Connected") : SystemText("Dialling"));
  if (!row->connected) {
    for (QLabel* value : {duration_, speed_, sent_, received_, address_}) value->setText(kNone);
    return;
  }
  duration_->setText(FormatDuration(row->stats.dwConnectDuration));
  speed_->setText(SystemText("%1 bps").arg(Number(row->stats.dwBps)));
  sent_->setText(Number(row->stats.dwBytesXmited));
  received_->setText(Number(row->stats.dwBytesRcved));
  address_->setText(row->ipAddress.isEmpty() ? kNone : row->ipAddress);
}

const RasMonitorDialog::Row* RasMonitorDialog::Selected() const {
  const HRASCONN handle = SelectedHandle();
  for (const Row& row : rows_)
    if (handle != 0 && row.connection.hrasconn == handle) return &row;
  return nullptr;
}

HRASCONN RasMonitorDialog::SelectedHandle() const {
  const auto items = list_->selectedItems();
  return items.isEmpty() ? 0 : items.front()->data(kEntry, Qt::UserRole).toUInt();
}

void RasMonitorDialog::SelectDevice(const QString& deviceName) {
  if (deviceName.isEmpty()) return;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (rows_[static_cast<std::size_t>(i)].connection.szDeviceName == deviceName) {
      list_->setCurrentItem(list_->topLevelItem(i));
      list_->scrollToItem(list_->topLevelItem(i));
      return;
    }
  }
}

void RasMonitorDialog::HangUpSelected() {
  const Row* row = Selected();
  if (!row) return;
  const HRASCONN handle = row->connection.hrasconn;
  const QString entry = row->connection.szEntryName;
  const int answer =
      MessageBox(this, SystemText("Hang up the connection %1?").arg(QuotedForMessage(entry)),
                 Title(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (answer != IDYES) return;
  // The connection may have ended while the question was open; then there
  // is nothing left to hang up and nothing to report.
  const DWORD rc = RasHangUpA(handle);
  Refresh();
  if (rc == ERROR_SUCCESS) return;
  if (rc == ERROR_INVALID_HANDLE) {
    bool listed = false;
    for (const Row& r : rows_) listed = listed || r.connection.hrasconn == handle;
    if (!listed) return;
  }
  QString text;
  if (RasGetErrorStringA(rc, text) != ERROR_SUCCESS || text.isEmpty()) text = ErrorText(rc);
  MessageBox(this,
             SystemText("The connection %1 could not be hung up.\n\n%2")
                 .arg(QuotedForMessage(entry), text),
             Title(), MB_OK | MB_ICONERROR);
}

RasMonitorDialog* ShowMonitorWindow(const QString& deviceName) {
  static QPointer<RasMonitorDialog> window;
  if (!window) {
    window = new RasMonitorDialog;
    window->setObjectName(QStringLiteral("RasMonitorWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setModal(false);
    CenterOnScreen(window);
  }
  window->SelectDevice(deviceName);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace kes::ras

extern "C" DWORD RasMonitorDlgA(const char* deviceName, RASMONITORDLG* info) {
  if (!info) return ERROR_INVALID_PARAMETER;
  // A record of another size is not written to: its fields may lie elsewhere.
  if (info->dwSize != kRasMonitorDlgSize) return ERROR_INVALID_SIZE;
  QWidget* owner = info->hwndOwner;
  kes::ras::RasMonitorDialog dialog(owner);
  dialog.SelectDevice(deviceName ? QString::fromUtf8(deviceName) : QString());
  // Called from the hidden tray window it would otherwise open in a corner.
  if (!owner || !owner->isVisible()) CenterOnScreen(&dialog);
  ShowModal(&dialog);
  info->dwError = ERROR_SUCCESS;
  return ERROR_SUCCESS;
}
