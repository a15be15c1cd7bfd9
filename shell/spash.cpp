#include "shell/spash.h"

#include <QEvent>
#include <QMouseEvent>

#include "platform/Clock.h"
#include "platform/Shell.h"
#include "ui_spash.h"

int SplashTicks = 0;
const QString kAuthorPage = QStringLiteral("https://norvale.example/kestrelon/");

TSplashForm::TSplashForm(QWidget* parent)
    : QDialog(parent), ui(new Ui::TSplashForm), Timer1(new TTimer(this)) {
  ui->setupUi(this);
  // No title bar: the splash is a plain card in the middle of the screen.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setFixedSize(280, 165);
  setAutoFillBackground(true);
  ui->Image3->setPixmap(QIcon(QStringLiteral(":/kestrelon/icons/kestrelon-32.png")).pixmap(32, 32));
  QFont title = ui->Label1->font();
  title.setPixelSize(16);
  ui->Label1->setFont(title);
  // The card is small; its body text is set a little smaller than the
  // desktop's default so the four lines fit.
  for (QLabel* l : {ui->Label3, ui->AuthorLabel, ui->AddressLabel, ui->Label4, ui->Label5}) {
    QFont f = l->font();
    f.setPixelSize(11);
    l->setFont(f);
  }
  ui->Label4->setStyleSheet(QStringLiteral("color: red"));
  ui->Label4->hide();
  ui->Label5->hide();
  ui->AuthorLabel->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
  ui->AuthorLabel->adjustSize();
  ui->AddressLabel->setText(QString(kAuthorPage).remove(QStringLiteral("https://")));
  ui->AddressLabel->move(ui->AuthorLabel->geometry().right() + 6, ui->AddressLabel->y());
  ui->AuthorLabel->installEventFilter(this);
  setStyleSheet(QStringLiteral("TSplashForm { border: 1px solid palette(dark); }"));

  Timer1->SetInterval(1000);
  connect(Timer1, &TTimer::OnTimer, this, &TSplashForm::Timer1Timer);
}

TSplashForm::~TSplashForm() = default;

QString TSplashForm::CounterText() const { return ui->Label4->text(); }
bool TSplashForm::CounterVisible() const { return !ui->Label4->isHidden() && !ui->Label5->isHidden(); }

void TSplashForm::Timer1Timer() {
  ++SplashTicks;
  // ">=" rather than "==": a second splash in the same run would otherwise
  // count past eleven and never close.
  if (SplashTicks >= 11) {
    Timer1->SetEnabled(false);
    accept();
  }
  ui->Label4->setText(QString::number(SplashTicks));
  ui->Label4->show();
  ui->Label5->show();
}

void TSplashForm::AuthorClick() { ShellExecuteOpen(kAuthorPage); }

bool TSplashForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->AuthorLabel && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    AuthorClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
