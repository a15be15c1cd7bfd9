/*
 * Shows the program's icon, version and a German description in a dialog, with a label that acts
 * as a link to the author page. The constructor styles the label and puts an event filter on it,
 * so a left-button release on it goes through Label1Click to the shell. Each time the box is shown
 * it is centred on the screen, and when it is destroyed it hides the application's taskbar entry.
 */
#include "shell/Abou.h"

#include <QEvent>
#include <QMouseEvent>

#include "platform/Application.h"
#include "platform/Widgets.h"
#include "platform/Shell.h"
#include "shell/spash.h"
#include "ui_Abou.h"

QString ProgramFileVersion() { return QStringLiteral(KES_VERSION_STRING); }

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), ui(new Ui::TAboutBox) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Raised inside, lowered outside.
  ui->Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  ui->Panel1->setLineWidth(2);
  ui->ProgramIcon->setPixmap(QIcon(QStringLiteral(":/kestrelon/icons/kestrelon-48.png")).pixmap(37, 37));
  ui->VersionLabel->setText(ProgramFileVersion());
  ui->Label1->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
  ui->Label1->setToolTip(kAuthorPage);
  // The label has no click signal of its own, so eventFilter watches it for the release.
  ui->Label1->installEventFilter(this);
  ui->Memo1->setPlainText(QStringLiteral(
      "Kestrelon wählt Ihre DFÜ-Verbindungen mit einem Klick auf das Symbol im "
      "Infobereich. Ist die Leitung besetzt, wählt er erneut, auf Wunsch auch "
      "andere Verbindungen (MultiDial). Nach dem Verbinden startet er die "
      "Programme, die Sie der Verbindung zugeordnet haben, und hält die "
      "Verbindung mit Ping- oder HTTP-Anfragen aufrecht. Ein Klick während der "
      "Verbindung zeigt die Statistik mit einer laufenden Grafik des "
      "Datendurchsatzes."));
  connect(ui->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

TAboutBox::~TAboutBox() {
  // This is guarded because the application object may not exist when the box is destroyed.
  if (Application) Application->HideTaskbarEntry();
}

QString TAboutBox::VersionText() const { return ui->VersionLabel->text(); }

void TAboutBox::Label1Click() { ShellExecuteOpen(kAuthorPage); }

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->Label1 && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label1Click();
    // The event is consumed, so the label does not also handle the release.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centring comes after the base showEvent, so the dialog's final size is used.
  CenterOnScreen(this);
}
