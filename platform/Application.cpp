#include "platform/Application.h"

#include <QFileInfo>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "platform/Dialogs.h"
#include "platform/Exceptions.h"

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
  // The program lives in the tray: closing its last window must not end it.
  setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
  DestroyForms();
  if (Application == this) Application = nullptr;
}

void TApplication::SetTitle(const QString& title) {
  // Not the display name: Qt would add it to every window's caption.
  title_ = title;
}

bool TApplication::HelpContext(int context) {
  if (OnHelp && OnHelp(0, context)) return true;
  // Help files are opened by the help viewer; without a file there is nothing
  // to show, and saying so would only interrupt the user.
  return !QFileInfo::exists(helpFile_);
}

void TApplication::RegisterForm(QObject* form) {
  if (!form || forms_.contains(form)) return;
  forms_.append(form);
  if (!mainForm_) {
    if (auto* w = qobject_cast<QWidget*>(form)) mainForm_ = w;
  }
}

QList<QObject*> TApplication::Forms() const {
  QList<QObject*> out;
  for (const auto& f : forms_)
    if (f) out.append(f.data());
  return out;
}

void TApplication::DestroyForms() {
  // Newest first, as the owner frees what it owns.
  while (!forms_.isEmpty()) {
    QPointer<QObject> f = forms_.takeLast();
    delete f.data();
  }
  mainForm_ = nullptr;
}

void TApplication::Terminate() {
  terminated_ = true;
  quit();
}

int TApplication::Run() {
  if (terminated_) return 0;
  return exec();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

QString TApplication::ExceptionText(const QString& message) {
  if (message.isEmpty() || message.endsWith(QLatin1Char('.'))) return message;
  return message + QLatin1Char('.');
}

void TApplication::ShowException(const QString& message) {
  MessageBox(nullptr, ExceptionText(message), title_, MB_OK | MB_ICONERROR);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  // Last resort for exceptions that escape a click, a timer or a queued call:
  // the run goes on, the user sees what went wrong.
  try {
    return QApplication::notify(receiver, event);
  } catch (const Exception& e) {
    ShowException(e.Message());
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  }
  return false;
}
