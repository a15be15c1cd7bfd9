#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <exception>
#include <functional>

#include "platform/kes_platform_export.h"

// The application object: title, help file, the forms and modules it owns in
// the order they were created, and the default display of an exception that
// nothing else caught.
class KES_PLATFORM_EXPORT TApplication : public QApplication {
  Q_OBJECT

 public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  QString Title() const { return title_; }
  void SetTitle(const QString& title);

  QString HelpFile() const { return helpFile_; }
  void SetHelpFile(const QString& file) { helpFile_ = file; }
  // Asked before every help request; returning true answers the request as
  // handled without opening help.
  std::function<bool(int command, int data)> OnHelp;
  // Shows help topic `context` of the help file; true when handled.
  bool HelpContext(int context);

  // Whether the main form is shown when the message loop starts. The program
  // turns it off: its main form is a hidden tray window.
  bool ShowMainForm = true;
  QWidget* MainForm() const { return mainForm_; }

  // Forms and data modules owned by the application, oldest first. The first
  // form registered becomes the main form. A form is dropped from the list
  // when it is destroyed.
  void RegisterForm(QObject* form);
  QList<QObject*> Forms() const;
  // Destroys every registered form, newest first (what ending the run does).
  void DestroyForms();

  // Ends the message loop (at once when it runs, or as soon as it starts).
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Lets a later run in the same process start its loop again (tests).
  void ResetTerminated() { terminated_ = false; }
  // Runs the message loop until Terminate.
  int Run();
  // Handles the pending events, then returns.
  static void ProcessMessages();
  // The system hides the application's task-bar entry here; a desktop with a
  // tray has no entry for a program without a visible window, so this only
  // keeps the call where the program makes it.
  void HideTaskbarEntry() {}

  // The default error display: a message box with an error icon, the title as
  // caption and the message, with a full stop added when it lacks one.
  void ShowException(const QString& message);
  static QString ExceptionText(const QString& message);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  QString helpFile_;
  QList<QPointer<QObject>> forms_;
  QPointer<QWidget> mainForm_;
  bool terminated_ = false;
};

// The running application (null before it is created).
extern KES_PLATFORM_EXPORT TApplication* Application;

// Creates a form owned by the application and keeps `ref` pointing at it for
// as long as it lives (the system's global form variables).
template <typename T>
T* CreateForm(T*& ref) {
  ref = new T();
  Application->RegisterForm(ref);
  QObject::connect(ref, &QObject::destroyed, [&ref] { ref = nullptr; });
  return ref;
}
