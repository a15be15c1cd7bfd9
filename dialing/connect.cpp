#include "dialing/connect.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QStyledItemDelegate>
#include <QScreen>
#include <algorithm>
#include <QListWidget>

#include "platform/Application.h"
#include "platform/Clock.h"
#include "dialing/Dial.h"
#include "platform/Dialogs.h"
#include "shell/HintBox.h"
#include "shell/Icons.h"
#include "options/Multi.h"
#include "platform/Widgets.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"
#include "ui_connect.h"

TConnectForm* ConnectForm = nullptr;

namespace {
const QString kGeometryName = QStringLiteral("ConnectForm");

// A little room above each line: the dots of an "Ö" reach above the font's
// ascent, and on the first line the list's edge cut them off. (The list's
// own spacing would do it too, but it narrows the lines, which then get cut
// short with "..." instead of wrapped.)
class LineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kRoom = 3;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QStyledItemDelegate::sizeHint(option, index) + QSize(0, kRoom);
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem lowered(option);
    lowered.rect.adjust(0, kRoom, 0, 0);
    QStyledItemDelegate::paint(painter, lowered, index);
  }
};

// How wide the window must be for its caption to show whole in the title
// bar: the text in a bold face (as title bars mostly are, so rather too much
// than too little) and room for the icon and the buttons beside it. At most
// three quarters of the screen.
int CaptionWidth(const QWidget* window) {
  QFont bold = window->font();
  bold.setBold(true);
  const int bar = std::max(LastFrame().top(), QFontMetrics(bold).height() + 8);
  const int needed = QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 5 * bar;
  const QScreen* screen = window->screen();
  return screen ? std::min(needed, screen->availableGeometry().width() * 3 / 4) : needed;
}
}  // namespace

TConnectForm::TConnectForm() : Timer(new TTimer(this)), ui(new Ui::TConnectForm) {
  ui->setupUi(this);
  setObjectName(QStringLiteral("ConnectForm"));
  // A small tool window that stays above the others while the modem works.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  ui->Icon->setPixmap(ProgramIcon().pixmap(32, 32));
  ui->Icon->installEventFilter(this);
  // The window is narrow: long lines wrap instead of hiding behind a scroll bar.
  ui->ListBox->setWordWrap(true);
  ui->ListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui->ListBox->setResizeMode(QListView::Adjust);
  ui->ListBox->setItemDelegate(new LineDelegate(ui->ListBox));
  Timer->SetEnabled(false);
  Timer->SetInterval(1000);
  connect(Timer, &TTimer::OnTimer, this, &TConnectForm::TimerTimer);
}

TConnectForm::~TConnectForm() = default;

QListWidget* TConnectForm::ListBox() const { return ui->ListBox; }

void TConnectForm::AddLine(const QString& line) {
  ui->ListBox->addItem(line);
  ui->ListBox->scrollToBottom();
}

void TConnectForm::ClearLines() { ui->ListBox->clear(); }

QStringList TConnectForm::Lines() const {
  QStringList out;
  for (int i = 0; i < ui->ListBox->count(); ++i) out << ui->ListBox->item(i)->text();
  return out;
}

void TConnectForm::EnableExit() { kes::dial::Engine().ProgressEnded(); }

void TConnectForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The caption names the entry being dialled; it is not cut to "Verbi...".
  setMinimumWidth(CaptionWidth(this));
  ReadDialogSize(this, kGeometryName);
  CenterOnScreen(this);
  const TKesOption* settings = kes::dial::Engine().Settings();
  if (settings && settings->Tutorial) {
    const int offset = LanguageOffset();
    ShowHintBox(kHintsKey, LoadText(TextId::HintCaption, offset),
                HintValueName(TextId::HintHowToStopDialing, offset),
                LoadText(TextId::HintDoNotShowAgain, offset),
                LoadText(TextId::AdviceCaption, offset));
  }
  ClearLines();
  if (Application) Application->HideTaskbarEntry();
}

void TConnectForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  EnableExit();
  if (Application) Application->HideTaskbarEntry();
}

void TConnectForm::closeEvent(QCloseEvent* event) {
  // Closing while dialling gives the line up; once it stands, it stays.
  if (!kes::dial::Engine().ConnectedClose) HangUp();
  if (Application) Application->HideTaskbarEntry();
  EnableExit();
  WriteDialogSize(this, kGeometryName);
  event->accept();
  // Not the dialog's own close handling: that rejects, and rejecting is
  // closing here.
  QWidget::closeEvent(event);
}

void TConnectForm::reject() {
  // A dialog hides itself on Escape; here that would leave the modem
  // dialling unseen, with Exit disabled and the size not kept.
  close();
}

bool TConnectForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->Icon && event->type() == QEvent::MouseButtonRelease) {
    ListBoxClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TConnectForm::ListBoxClick() {
  const int offset = LanguageOffset();
  if (MessageBox(this, LoadText(TextId::CancelDialingQuestion, offset),
                 LoadText(TextId::QuestionCaption, offset),
                 MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) == IDYES)
    close();
}

void TConnectForm::ScheduleClose() {
  AddLine(LoadText(TextId::CloseWindowInOneSecond, LanguageOffset()));
  NextAction = Finish;
  Timer->SetEnabled(true);
}

void TConnectForm::DropPendingFinish() {
  if (!Timer->Enabled() || NextAction != Finish) return;
  Timer->SetEnabled(false);
  MultiList.clear();
  MultiIndex = -1;
  MultiRunning = false;
}

void TConnectForm::TimerTimer() {
  // One shot: every tick stops the timer first; a step that wants another
  // starts it again.
  Timer->SetEnabled(false);
  switch (NextAction) {
    case Finish:
      MultiList.clear();
      MultiIndex = -1;
      MultiRunning = false;
      while (HangUp()) WaitProcessing(1000);
      close();
      break;
    case DoRedial:
      Redial();
      kes::dial::Engine().Redialing = true;
      break;
    case NextMultiEntry:
      if (MultiList.isEmpty()) {
        NextAction = Finish;
        Timer->SetEnabled(true);
        break;
      }
      kes::dial::Engine().Redialing = false;
      MultiRunning = true;
      MultiIndex = MultiIndex + 1 >= MultiList.size() ? 0 : MultiIndex + 1;
      DialStored(MultiList[MultiIndex]);
      break;
    case OfferMultiDial:
      OfferMultiDialStep();
      break;
    default:
      break;
  }
}

void TConnectForm::OfferMultiDialStep() {
  TMultiForm multi;
  multi.SrcList->clear();
  multi.DstList->clear();
  TDialEngine& engine = kes::dial::Engine();
  engine.MainEntry = engine.CurrentEntry;
  ClearLines();
  close();
  for (const QString& name : engine.ProfileNames()) multi.SrcList->addItem(name);
  // The entry that just failed is offered last.
  multi.MoveToEnd(engine.CurrentEntry);
  const int result = ShowModal(&multi);
  MultiList.clear();
  for (int i = 0; i < multi.DstList->count(); ++i) MultiList << multi.DstList->item(i)->text();
  NextAction = (result == 1 && !MultiList.isEmpty()) ? NextMultiEntry : Finish;
  Timer->SetEnabled(true);
}
