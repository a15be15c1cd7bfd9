#include "dialing/Passwort.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "shell/Icons.h"
#include "platform/Widgets.h"
#include "shell/sprache.h"
#include "ui_Passwort.h"

std::uint8_t Countdown = 3;
QString OkCaption;

namespace {

// The design's client area; the texts may need more on a desktop whose fonts
// are larger, never less.
constexpr int kDesignWidth = 371;
constexpr int kDesignHeight = 197;

// Paints the edit's background in the colour `role` of the desktop's palette,
// in every state of the window.
void SetEditColour(QLineEdit* edit, QPalette::ColorRole role) {
  QPalette p = edit->palette();
  const QPalette desktop = QApplication::palette(edit);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setColor(group, QPalette::Base, desktop.color(group, role));
  edit->setPalette(p);
}

}  // namespace

void TPasswortForm::EnableEdit(QLineEdit* edit, const QString& text) {
  edit->setEnabled(true);
  SetEditColour(edit, QPalette::Base);
  edit->setText(text);
}

TPasswortForm::TPasswortForm(QWidget* parent)
    : QDialog(parent), PassTimer(new TTimer(this)), ui(new Ui::TPasswortForm) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  labConnection = ui->labConnection;
  editUser = ui->editUser;
  editPass = ui->editPass;
  btnOk = ui->btnOk;

  ui->Image2->setPixmap(
      QIcon::fromTheme(QStringLiteral("dialog-password"), ProgramIcon()).pixmap(32, 32));
  // Until the dial engine opens an edit it looks like the surface around it,
  // so the user sees at once which of the two is asked.
  SetEditColour(editUser, QPalette::Button);
  SetEditColour(editPass, QPalette::Button);

  PassTimer->SetEnabled(false);
  PassTimer->SetInterval(1000);
  connect(PassTimer, &TTimer::OnTimer, this, &TPasswortForm::PassTimerTimer);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ui->BitBtn2, &QPushButton::clicked, this, &TPasswortForm::reject);
  connect(ui->BitBtn3, &QPushButton::clicked, this, &TPasswortForm::BitBtn3Click);
  for (QLineEdit* edit : {editUser, editPass}) {
    connect(edit, &QLineEdit::textChanged, this, &TPasswortForm::evtEntriesChange);
    edit->installEventFilter(this);
  }

  // Registered so that a language switch reaches this window too.
  if (Application) Application->RegisterForm(this);
  TranslateApplication(LanguageOffset());
  setWindowTitle(LoadText(TextId::CredentialsCaption, LanguageOffset()));
  AutoConfirm = false;
  FitToTexts();
}

TPasswortForm::~TPasswortForm() = default;

void TPasswortForm::FitToTexts() {
  // The explanation wraps: the window takes the height its text needs at
  // the width it has.
  layout()->activate();
  const int width = qMax(kDesignWidth, minimumSizeHint().width());
  const int forWidth = heightForWidth(width);
  const int height = std::max({kDesignHeight, forWidth, minimumSizeHint().height()});
  setFixedSize(width, height);
}

void TPasswortForm::ShowFullName() {
  // A phonebook name may be 256 characters long: the label keeps the width
  // of the window, shortens the name in the middle and shows it whole as its
  // tool tip.
  QString name = labConnection->text();
  if (name == shownName_) name = fullName_;  // shortened at an earlier show
  layout()->activate();
  const QString shown =
      labConnection->fontMetrics().elidedText(name, Qt::ElideMiddle, labConnection->width());
  labConnection->setToolTip(shown == name ? QString() : name);
  labConnection->setText(shown);
  fullName_ = name;
  shownName_ = shown;
}

void TPasswortForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowFullName();
  CenterOnScreen(this);
  FormShow();
}

void TPasswortForm::FormShow() {
  if (editUser->isEnabled())
    editUser->setFocus();
  else
    editPass->setFocus();
  if (AutoConfirm) {
    btnOk->setFocus();
    PassTimer->SetEnabled(true);
  }
}

bool TPasswortForm::eventFilter(QObject* watched, QEvent* event) {
  // Moving into an edit, by mouse or keyboard, means the user takes over.
  if (event->type() == QEvent::FocusIn && (watched == editUser || watched == editPass))
    evtEntriesChange();
  return QDialog::eventFilter(watched, event);
}

void TPasswortForm::evtEntriesChange() {
  PassTimer->SetEnabled(false);
}

void TPasswortForm::PassTimerTimer() {
  if (OkCaption.isEmpty()) OkCaption = btnOk->text();
  btnOk->setText(OkCaption + QStringLiteral(" = ") + QString::number(Countdown));
  if (Countdown > 0) {
    --Countdown;
  } else {
    btnOk->click();
    Countdown = 3;
  }
}

void TPasswortForm::BitBtn3Click() {
  if (Application) Application->HelpContext(122);
}

void TPasswortForm::done(int result) {
  // However the prompt ends, no tick may click OK on a closed window.
  PassTimer->SetEnabled(false);
  QDialog::done(result);
}

void TPasswortForm::reject() {
  done(ResultCancel);
}
