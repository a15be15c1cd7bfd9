#include "Optionen.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

TOptionenForm* OptionenForm = nullptr;

TOptionenForm::TOptionenForm() : labInfo(new QLabel(this)) {
  setObjectName(QStringLiteral("OptionenForm"));
  setWindowTitle(QStringLiteral("Optionen"));
  labInfo->setText(QStringLiteral("Kestrelon 1.0.8\n\nThe settings pages are not part of this build yet."));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labInfo);
  layout->addWidget(buttons);
}

TOptionenForm::~TOptionenForm() = default;
