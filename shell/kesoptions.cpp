#include "kesoptions.h"

#include <QCoreApplication>
#include <QWidget>

#include "Registry.h"

TKesOption::TKesOption() { Load(); }

void TKesOption::Load() {
  TRegistry reg;
  reg.OpenKey(kSettingsKey, true);
  if (reg.ValueExists(QStringLiteral("Language"))) Language = reg.ReadInteger(QStringLiteral("Language"));
  if (reg.ValueExists(QStringLiteral("ProgRun"))) ProgRun = reg.ReadBool(QStringLiteral("ProgRun"));
  if (reg.ValueExists(QStringLiteral("MultiDial"))) MultiDial = reg.ReadBool(QStringLiteral("MultiDial"));
  if (reg.ValueExists(QStringLiteral("Animation"))) Animation = reg.ReadBool(QStringLiteral("Animation"));
  if (reg.ValueExists(QStringLiteral("ConnectDc"))) ConnectDc = reg.ReadString(QStringLiteral("ConnectDc"));
  if (reg.ValueExists(QStringLiteral("ConnectSc"))) ConnectSc = reg.ReadString(QStringLiteral("ConnectSc"));
  // The click actions are bytes; only the low 8 bits of what is stored count.
  if (reg.ValueExists(QStringLiteral("DoubleClick")))
    DoubleClick = static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("DoubleClick")) & 0xFF);
  if (reg.ValueExists(QStringLiteral("SingleClick")))
    SingleClick = static_cast<std::uint8_t>(reg.ReadInteger(QStringLiteral("SingleClick")) & 0xFF);
  if (reg.ValueExists(QStringLiteral("retBusy"))) retBusy = reg.ReadInteger(QStringLiteral("retBusy"));
  if (reg.ValueExists(QStringLiteral("Tutorial"))) Tutorial = reg.ReadBool(QStringLiteral("Tutorial"));
  reg.CloseKey();

  reg.OpenKey(kRunKey, true);
  Autorun = reg.ValueExists(kRunValue);
  reg.CloseKey();
  Saved = true;
}

void TKesOption::Save() {
  TRegistry reg;
  reg.OpenKey(kSettingsKey, true);
  reg.WriteInteger(QStringLiteral("Language"), Language);
  reg.WriteInteger(QStringLiteral("DoubleClick"), DoubleClick);
  reg.WriteInteger(QStringLiteral("SingleClick"), SingleClick);
  reg.WriteInteger(QStringLiteral("retBusy"), retBusy);
  reg.WriteBool(QStringLiteral("ProgRun"), ProgRun);
  reg.WriteBool(QStringLiteral("MultiDial"), MultiDial);
  reg.WriteBool(QStringLiteral("Animation"), Animation);
  reg.WriteBool(QStringLiteral("Tutorial"), Tutorial);
  reg.WriteString(QStringLiteral("ConnectDc"), ConnectDc);
  reg.WriteString(QStringLiteral("ConnectSc"), ConnectSc);
  reg.CloseKey();

  reg.OpenKey(kRunKey, true);
  if (Autorun)
    reg.WriteString(kRunValue, QCoreApplication::applicationFilePath());
  else
    reg.DeleteValue(kRunValue);  // absent already is fine
  reg.CloseKey();
  Saved = true;
}

void TKesOption::SetAutorun(bool value) { Autorun = value; Saved = false; }
void TKesOption::SetTutorial(bool value) { Tutorial = value; Saved = false; }
void TKesOption::SetAnimation(bool value) { Animation = value; Saved = false; }
void TKesOption::SetretBusy(int value) { retBusy = value; Saved = false; }
void TKesOption::SetLanguage(int value) { Language = value; Saved = false; }
void TKesOption::SetConnectSc(const QString& value) { ConnectSc = value; Saved = false; }
void TKesOption::SetSingleClick(std::uint8_t value) { SingleClick = value; Saved = false; }
void TKesOption::SetConnectDc(const QString& value) { ConnectDc = value; Saved = false; }
void TKesOption::SetDoubleClick(std::uint8_t value) { DoubleClick = value; Saved = false; }
void TKesOption::SetMultiDial(bool value) { MultiDial = value; Saved = false; }
void TKesOption::SetProgRun(bool value) { ProgRun = value; Saved = false; }

QString HintValueName(int id, int offset) { return QString::number(id + offset); }

void ResetHints() {
  TRegistry reg;
  reg.DeleteKey(kHintsKey);
}

QString DialogKey(const QString& name) {
  return kKesKey + QStringLiteral("\\Dialogs\\") + name;
}

void ReadDialogSize(QWidget* window, const QString& name) {
  TRegistry reg;
  reg.OpenKey(DialogKey(name), true);
  // The stored size is the outer one; the window is sized by its inside.
  const QSize frame = window->frameGeometry().size() - window->size();
  int width = window->width();
  int height = window->height();
  if (reg.ValueExists(QStringLiteral("Width")))
    width = reg.ReadInteger(QStringLiteral("Width")) - frame.width();
  if (reg.ValueExists(QStringLiteral("Height")))
    height = reg.ReadInteger(QStringLiteral("Height")) - frame.height();
  // The store is not trusted blindly: a size no screen can show is ignored.
  constexpr int kLargest = 16384;
  window->resize(qBound(window->minimumWidth(), width, qMin(window->maximumWidth(), kLargest)),
                 qBound(window->minimumHeight(), height, qMin(window->maximumHeight(), kLargest)));
}

void WriteDialogSize(const QWidget* window, const QString& name) {
  TRegistry reg;
  reg.OpenKey(DialogKey(name), true);
  const QSize outer = window->frameGeometry().size();
  reg.WriteInteger(QStringLiteral("Width"), outer.width());
  reg.WriteInteger(QStringLiteral("Height"), outer.height());
}
