#include "options/Optionen.h"

#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>

TOptionenForm* OptionenForm = nullptr;

TOptionenForm::TOptionenForm() : labInfo(new QLabel(this)) {
  setObjectName(QStringLiteral("OptionenForm"));
  setWindowTitle(QStringLiteral("Optionen"));
  labInfo->setText(QStringLiteral("Kestrelon 1.0.8\n\nThe settings pages are not part of this build yet."));
  // A plain button: a standard button box would load the icon theme, which
  // costs the whole program's start several milliseconds.
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(labInfo);
  layout->addWidget(close, 0, Qt::AlignRight);
}

TOptionenForm::~TOptionenForm() = default;
