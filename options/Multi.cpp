#include "options/Multi.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "platform/Application.h"
#include "platform/Widgets.h"
#include "shell/sprache.h"
#include "ui_Multi.h"

TMultiForm::TMultiForm(QWidget* parent)
    : TSizedDialog(QStringLiteral("MultiForm"), parent), ui(new Ui::TMultiForm) {
  ui->setupUi(this);
  // A sizable window: the hint it shows promises that its size is kept.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  SrcList = ui->SrcList;
  DstList = ui->DstList;

  connect(ui->IncludeBtn, &QPushButton::clicked, this, &TMultiForm::IncludeBtnClick);
  connect(ui->ExcludeBtn, &QPushButton::clicked, this, &TMultiForm::ExcludeBtnClick);
  connect(ui->IncAllBtn, &QPushButton::clicked, this, &TMultiForm::IncAllBtnClick);
  connect(ui->ExAllBtn, &QPushButton::clicked, this, &TMultiForm::ExcAllBtnClick);
  connect(ui->BitBtn1, &QPushButton::clicked, this, [this] { done(ResultOk); });
  connect(ui->BitBtn2, &QPushButton::clicked, this, &TMultiForm::BitBtn2Click);
  connect(ui->BitBtn3, &QPushButton::clicked, this, &TMultiForm::reject);

  // Registered so that a language switch reaches this window too.
  if (Application) Application->RegisterForm(this);
}

TMultiForm::~TMultiForm() = default;

void TMultiForm::MoveToEnd(const QString& name) {
  const auto found = SrcList->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (found.isEmpty()) return;
  QListWidgetItem* item = SrcList->takeItem(SrcList->row(found.first()));
  // A sorted list would put the line straight back in its place; switching
  // sorting off and on again does not re-sort what is there.
  SrcList->setSortingEnabled(false);
  SrcList->addItem(item);
  SrcList->setSortingEnabled(true);
}

void TMultiForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
  CenterOnScreen(this);
}

void TMultiForm::FormShow() {
  TranslateApplication(LanguageOffset());
  EvenColumns();
  FitToNames();
  ShowSizeHint();
  RestoreSize();
}

void TMultiForm::EvenColumns() {
  // The two lists are equals: neither heading may make its list the wider
  // one, in whichever language.
  auto* grid = qobject_cast<QGridLayout*>(layout());
  const int width = std::max(ui->SrcLabel->sizeHint().width(), ui->DstLabel->sizeHint().width());
  grid->setColumnMinimumWidth(0, width);
  grid->setColumnMinimumWidth(2, width);
}

void TMultiForm::FitToNames() {
  // Desktop fonts are wider than the design's: rather than cut the names
  // off, the lists start wide enough for the longest one, within reason.
  // A size the user chose (read after this) still wins.
  layout()->activate();
  const int longest = std::max(SrcList->sizeHintForColumn(0), DstList->sizeHintForColumn(0));
  const int needed = longest + 2 * SrcList->frameWidth() +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, SrcList);
  const int missing = needed - std::min(SrcList->width(), DstList->width());
  if (missing <= 0) return;
  const QScreen* screen = this->screen();
  const int widest = screen ? screen->availableGeometry().width() * 3 / 4 : width();
  resize(std::max(width(), std::min(width() + 2 * missing, widest)), height());
}

int TMultiForm::GetFirstSelection(const QListWidget* list) {
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) return i;
  return -1;
}

void TMultiForm::MoveSelected(QListWidget* list, QListWidget* target) {
  // From the end, so that taking a line does not shift the ones still to
  // be looked at. The item travels whole, with whatever data it carries.
  for (int i = list->count() - 1; i >= 0; --i) {
    if (list->item(i)->isSelected()) target->addItem(list->takeItem(i));
  }
}

void TMultiForm::SetItem(QListWidget* list, int index) {
  list->setFocus();
  const int last = list->count() - 1;
  if (index == -1)
    index = 0;
  else if (index > last)
    index = last;
  // An empty list has no line to select.
  if (index >= 0 && index <= last) list->setCurrentRow(index, QItemSelectionModel::Select);
  SetButtons();
}

void TMultiForm::SetButtons() {
  const bool srcFilled = SrcList->count() > 0;
  const bool dstFilled = DstList->count() > 0;
  ui->IncludeBtn->setEnabled(srcFilled);
  ui->IncAllBtn->setEnabled(srcFilled);
  ui->ExcludeBtn->setEnabled(dstFilled);
  ui->ExAllBtn->setEnabled(dstFilled);
}

void TMultiForm::IncludeBtnClick() {
  const int index = GetFirstSelection(SrcList);
  MoveSelected(SrcList, DstList);
  SetItem(SrcList, index);
}

void TMultiForm::ExcludeBtnClick() {
  const int index = GetFirstSelection(DstList);
  MoveSelected(DstList, SrcList);
  SetItem(DstList, index);
}

void TMultiForm::IncAllBtnClick() {
  while (SrcList->count() > 0) DstList->addItem(SrcList->takeItem(0));
  SetItem(SrcList, 0);
}

void TMultiForm::ExcAllBtnClick() {
  while (DstList->count() > 0) SrcList->addItem(DstList->takeItem(0));
  SetItem(DstList, 0);
}

void TMultiForm::BitBtn2Click() {
  if (Application) Application->HelpContext(231);
}
