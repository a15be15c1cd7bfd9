#include "options/Check.h"

#include <QEvent>
#include <QPushButton>
#include <algorithm>

#include "options/Chkgroup.h"
#include "platform/Application.h"
#include "platform/Widgets.h"
#include "shell/sprache.h"
#include "ui_Check.h"

namespace {
// Room between a button and its end of the panel.
constexpr int kButtonMargin = 6;
}  // namespace

TCheckFrom::TCheckFrom(QWidget* parent)
    : TSizedDialog(QStringLiteral("CheckList"), parent), ui(new Ui::TCheckFrom) {
  ui->setupUi(this);
  // A small sizable tool window; its hint says the size is kept.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowContextHelpButtonHint |
                 Qt::WindowCloseButtonHint);
  lab = ui->lab;
  CheckList = ui->CheckList;

  connect(ui->btnOk, &QPushButton::clicked, this, [this] { done(ResultOk); });
  connect(ui->btnCancel, &QPushButton::clicked, this, &TCheckFrom::reject);
  // The panel takes the width of the check group: both follow the window.
  ui->Panel1->installEventFilter(this);

  // Registered so that a language switch reaches this window too.
  if (Application) Application->RegisterForm(this);
}

TCheckFrom::~TCheckFrom() = default;

void TCheckFrom::showEvent(QShowEvent* event) {
  TSizedDialog::showEvent(event);
  FormShow();
  CenterOnScreen(this);
}

void TCheckFrom::FormShow() {
  TranslateApplication(LanguageOffset());
  CheckListResize();  // the captions may have changed the buttons' widths
  ShowSizeHint();
  RestoreSize();
  CheckList->setFocus();
}

bool TCheckFrom::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->Panel1 && event->type() == QEvent::Resize) CheckListResize();
  return TSizedDialog::eventFilter(watched, event);
}

void TCheckFrom::CheckListResize() {
  const QWidget* panel = ui->Panel1;
  for (QPushButton* button : {ui->btnOk, ui->btnCancel}) {
    // Wide enough for the caption in either language.
    const QSize size(std::max(75, button->sizeHint().width()), 25);
    button->resize(size);
  }
  const int top = (panel->height() - ui->btnOk->height()) / 2;
  ui->btnOk->move(kButtonMargin, top);
  ui->btnCancel->move(panel->width() - kButtonMargin - ui->btnCancel->width(), top);
}
