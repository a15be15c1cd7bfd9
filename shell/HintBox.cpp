#include "shell/HintBox.h"

#include <QAbstractTextDocumentLayout>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

#include "platform/Dialogs.h"
#include "platform/Widgets.h"
#include "platform/Registry.h"
#include "shell/sprache.h"
#include "ui_HintBox.h"

TFormHintBox::TFormHintBox(QWidget* parent) : QDialog(parent), ui(new Ui::TFormHintBox) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  ui->Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  QPalette tip = ui->Memo1->palette();
  tip.setColor(QPalette::Base, tip.color(QPalette::ToolTipBase));
  tip.setColor(QPalette::Text, tip.color(QPalette::ToolTipText));
  ui->Memo1->setPalette(tip);
  connect(ui->btnOk, &QPushButton::clicked, this, &TFormHintBox::btnOkClick);
  ui->btnOk->setFocus();
}

TFormHintBox::~TFormHintBox() = default;

void TFormHintBox::Fill(const QString& caption, const QString& label, const QString& message,
                        const QString& checkText) {
  setWindowTitle(caption);
  ui->Memo1->clear();
  const QString lf = QStringLiteral("\n");
  const int lines = CountFields(message, lf);
  for (int i = 1; i <= lines; ++i) ui->Memo1->appendPlainText(GetField(message, lf, i));
  ui->Memo1->moveCursor(QTextCursor::Start);
  ui->CheckBox1->setText(checkText);
  ui->Label1->setText(label);
  ui->CheckBox1->setChecked(false);
}

QString TFormHintBox::MemoText() const { return ui->Memo1->toPlainText(); }
bool TFormHintBox::Suppress() const { return ui->CheckBox1->isChecked(); }
void TFormHintBox::SetSuppress(bool on) { ui->CheckBox1->setChecked(on); }

void TFormHintBox::btnOkClick() {
  TRegistry reg;
  reg.OpenKey(Key, true);
  reg.WriteInteger(ValueName, Suppress() ? 0 : 1);
  accept();
}

namespace {

bool HintWanted(const QString& key, const QString& valueName) {
  TRegistry reg;
  // Read without creating the key: reading needs no write access to the store.
  if (!reg.OpenKey(key, false)) return true;
  QStringList names;
  reg.GetValueNames(names);
  // The name must match exactly; a value of another type than a number
  // (left by hand, say) does not silence the hint.
  if (!names.contains(valueName, Qt::CaseSensitive)) return true;
  try {
    return reg.ReadBool(valueName);
  } catch (const ERegistryException&) {
    return true;
  }
}

}  // namespace

void ShowHintBox(const QString& key, const QString& label, const QString& valueName,
                 const QString& checkText, const QString& caption) {
  if (!HintWanted(key, valueName)) return;
  TFormHintBox box;
  box.Key = key;
  box.ValueName = valueName;
  bool isNumber = false;
  const int id = valueName.toInt(&isNumber);
  box.Fill(caption, label, isNumber ? LoadRawText(id) : valueName, checkText);
  ShowModal(&box);
}

void TFormHintBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitToText();
  CenterOnScreen(this);
}

void TFormHintBox::FitToText() {
  // As wide as the controls need in the font in use (at least the design's
  // size), and the memo as tall as its text at that width: no line is cut.
  // Only a text taller than most of the screen is left to the scroll bar.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QPlainTextEdit* memo = ui->Memo1;
  memo->setMinimumHeight(65);
  layout()->activate();
  resize(layout()->minimumSize());

  const QTextDocument* doc = memo->document();
  qreal text = 2 * doc->documentMargin();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    text += doc->documentLayout()->blockBoundingRect(b).height();
  const int chrome = memo->height() - memo->viewport()->height();
  int wanted = static_cast<int>(std::ceil(text)) + chrome;
  if (const QScreen* s = screen()) {
    const int others = height() - memo->height();
    wanted = std::min(wanted, s->availableGeometry().height() * 3 / 4 - others);
  }
  if (wanted > memo->height()) {
    memo->setMinimumHeight(wanted);
    layout()->activate();
  }
  // A dialog border: the user does not size the box.
  setFixedSize(layout()->minimumSize());
  memo->moveCursor(QTextCursor::Start);
}
