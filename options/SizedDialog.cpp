/*
 * Keeps the dialog's size under sizeName_ and routes every close through done(). RestoreSize reads
 * that size and done writes it. Reject maps to ResultCancel, and F1 looks up help along the focus
 * chain. ShowSizeHint shows one hint box shared by all these dialogs.
 */
#include "options/SizedDialog.h"

#include <QKeyEvent>

#include "platform/Application.h"
#include "shell/HintBox.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"

TSizedDialog::TSizedDialog(const QString& sizeName, QWidget* parent)
    : QDialog(parent), sizeName_(sizeName) {}

TSizedDialog::~TSizedDialog() = default;

void TSizedDialog::ShowSizeHint() {
  const int offset = LanguageOffset();
  ShowHintBox(kHintsKey, LoadText(TextId::HintDidYouKnow, offset),
              HintValueName(TextId::HintSizeIsKept, offset),
              LoadText(TextId::HintDoNotShowAgain, offset),
              LoadText(TextId::AdviceCaption, offset));
}

void TSizedDialog::RestoreSize() {
  ReadDialogSize(this, sizeName_);
}

void TSizedDialog::done(int result) {
  // Every way out (OK, Cancel, the close box, Escape) passes here.
  if (isVisible()) WriteDialogSize(this, sizeName_);
  QDialog::done(result);
}

void TSizedDialog::reject() {
  // Escape and the close box end up here, so they also return 2 and keep the size.
  done(ResultCancel);
}

void TSizedDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    // The walk runs from the focused control up to the dialog, without the dialog itself. The
    // first nonzero HelpContext wins and takes the key; if there is none, QDialog handles F1.
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget()) {
      const int context = w->property("HelpContext").toInt();
      if (context != 0) {
        if (Application) Application->HelpContext(context);
        return;
      }
    }
  }
  QDialog::keyPressEvent(event);
}
