#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "platform/Application.h"
#include "platform/Registry.h"

namespace kes {

namespace {
ModalResponder* responder = nullptr;
}

ModalResponder::~ModalResponder() = default;

void SetModalResponder(ModalResponder* r) { responder = r; }
ModalResponder* CurrentModalResponder() { return responder; }

}  // namespace kes

namespace {

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int id;
};

QList<ButtonSpec> ButtonsFor(unsigned type) {
  switch (type) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      return {{QMessageBox::Ok, IDOK}};
  }
}

QMessageBox::Icon IconFor(unsigned icon) {
  switch (icon) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// What closing the box without a button means, as the system answers it.
int CloseAnswer(unsigned type) {
  switch (type) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

// Whether one of our own windows shows stays above all others (the
// progress window does). A box or dialog then has to stay above as well, or
// the user sees it only where it sticks out behind that window.
bool OursOnTop(const QWidget* except) {
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w != except && w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return true;
  return false;
}

}  // namespace

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned flags) {
  // No window while changes to the settings wait to be committed: another
  // instance would wait for them as long as the window shows. And what is
  // changed while it shows (an answer the user confirmed) is written at once.
  const kes::registry::GatheringPause pause;
  kes::MessageBoxRecord record;
  record.owner = owner ? owner->objectName() : QString();
  record.caption = caption;
  record.text = text;
  record.flags = flags;
  if (auto* r = kes::CurrentModalResponder()) return r->AnswerMessageBox(record);

  const unsigned type = flags & MB_TYPEMASK;
  QMessageBox box(IconFor(flags & MB_ICONMASK), caption, QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n')),
                  QMessageBox::NoButton, owner);
  const auto buttons = ButtonsFor(type);
  for (const auto& b : buttons) box.addButton(b.button);
  const auto defIndex = static_cast<qsizetype>((flags & MB_DEFMASK) >> 8);
  if (defIndex < buttons.size()) box.setDefaultButton(buttons[defIndex].button);
  if ((flags & (MB_SETFOREGROUND | MB_TOPMOST)) || OursOnTop(&box)) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  if (flags & MB_SETFOREGROUND) {
    box.show();
    box.raise();
    box.activateWindow();
  }
  box.exec();
  const auto pressed = box.standardButton(box.clickedButton());
  for (const auto& b : buttons)
    if (b.button == pressed) return b.id;
  return CloseAnswer(type);
}

int ShowModal(QDialog* dialog) {
  const kes::registry::GatheringPause pause;  // as for MessageBox
  if (auto* r = kes::CurrentModalResponder()) {
    if (auto answer = r->AnswerDialog(dialog)) {
      dialog->setResult(*answer);
      return *answer;
    }
  }
  // In front of our own windows that stay on top, for this showing only (a
  // dialog kept for later may come when none is there).
  const bool lift = !dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && OursOnTop(dialog);
  if (lift) dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  const int result = dialog->exec();
  if (lift) dialog->setWindowFlag(Qt::WindowStaysOnTopHint, false);
  return result;
}
