#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/kes_platform_export.h"

class QDialog;
class QWidget;

// Every message box and modal dialog of the program passes through here, so
// that tests can answer them and read what was asked.

// Flags and answers with the system's numbers.
enum : unsigned {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_ICONERROR = 0x10,
  MB_ICONHAND = 0x10,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_ICONASTERISK = 0x40,
  MB_DEFBUTTON1 = 0x000,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
  MB_APPLMODAL = 0x0,
  MB_SETFOREGROUND = 0x10000,
  MB_TOPMOST = 0x40000,
  MB_TYPEMASK = 0xF,
  MB_ICONMASK = 0xF0,
  MB_DEFMASK = 0xF00,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// Shows a modal message box and returns the button pressed (IDOK, IDYES, ...).
// Closing the box without a button answers IDCANCEL, or IDNO for Yes/No, or
// IDOK for a box with only OK. "\r\n" and "\r" in the text break lines.
KES_PLATFORM_EXPORT int MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                   unsigned flags);

// Shows `dialog` modally and returns its result (QDialog::Accepted = 1,
// QDialog::Rejected = 0, or what the dialog passed to done()).
KES_PLATFORM_EXPORT int ShowModal(QDialog* dialog);

namespace kes {

// What a message box asked.
struct MessageBoxRecord {
  QString owner;    // object name of the owner window, empty for none
  QString caption;
  QString text;     // as given, line breaks untouched
  unsigned flags = 0;
  int answer = 0;   // what it returned

  unsigned Buttons() const { return flags & MB_TYPEMASK; }
  unsigned Icon() const { return flags & MB_ICONMASK; }
  bool Foreground() const { return (flags & MB_SETFOREGROUND) != 0; }
};

// Tests install a responder. For a message box it returns the answer; for a
// dialog it may answer (the dialog is then not run; it may first change the
// dialog's controls) or return nothing to let the dialog run.
class KES_PLATFORM_EXPORT ModalResponder {
 public:
  virtual ~ModalResponder();
  virtual int AnswerMessageBox(const MessageBoxRecord& box) = 0;
  virtual std::optional<int> AnswerDialog(QDialog* dialog) = 0;
};

// Installs `responder` (nullptr: back to real windows). Not owned.
KES_PLATFORM_EXPORT void SetModalResponder(ModalResponder* responder);
KES_PLATFORM_EXPORT ModalResponder* CurrentModalResponder();

}  // namespace kes
