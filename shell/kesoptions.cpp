#include "kesoptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "Registry.h"

TKesOption::TKesOption(bool load) {
  if (load) Load();
}

void TKesOption::Load() {
  // Read without creating anything, so reading needs no write access to the
  // store: no settings key means the defaults.
  TRegistry reg;
  if (!reg.OpenKey(kSettingsKey, false)) {
    ReadAutorun();
    Saved = true;
    return;
  }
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
  ReadAutorun();
  Saved = true;
}

void TKesOption::ReadAutorun() {
  TRegistry reg;
  Autorun = reg.OpenKey(kRunKey, false) && reg.ValueExists(kRunValue);
}

void TKesOption::Save() {
  // The settings land in one transaction: a save cut short leaves the old
  // ones, never some of each.
  kes::registry::Transaction transaction;
  TRegistry reg;
  if (!reg.OpenKey(kSettingsKey, true))
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(kSettingsKey));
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
  if (!transaction.Commit())
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(kSettingsKey));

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

namespace {

// The window manager frames a window only after it is shown, so the frame of
// a window that is being shown reads as nothing. Sizing it to the stored
// outer size then would make it one frame larger at every opening; this
// waits for the frame and sizes the window again once it is known.
class OuterSizer : public QObject {
 public:
  OuterSizer(QWidget* window, std::optional<int> width, std::optional<int> height)
      : QObject(window), window_(window), width_(width), height_(height) {
    window->installEventFilter(this);
    // Without a window manager no frame ever comes.
    QTimer::singleShot(3000, this, &QObject::deleteLater);
  }

  // Sizes the window; true once a frame was taken into account.
  bool Apply() {
    const QSize frame = window_->frameGeometry().size() - window_->size();
    constexpr int kLargest = 16384;  // a size no screen can show is not taken
    const int width = width_ ? *width_ - frame.width() : window_->width();
    const int height = height_ ? *height_ - frame.height() : window_->height();
    window_->resize(qBound(window_->minimumWidth(), width, qMin(window_->maximumWidth(), kLargest)),
                    qBound(window_->minimumHeight(), height, qMin(window_->maximumHeight(), kLargest)));
    return !frame.isNull();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        window_->frameGeometry().size() != window_->size()) {
      window_->removeEventFilter(this);
      Apply();
      deleteLater();
    }
    return false;
  }

 private:
  QWidget* window_;
  std::optional<int> width_, height_;
};

}  // namespace

void ReadDialogSize(QWidget* window, const QString& name) {
  TRegistry reg;
  if (!reg.OpenKey(DialogKey(name), false)) return;  // none remembered yet
  std::optional<int> width, height;
  if (reg.ValueExists(QStringLiteral("Width"))) width = reg.ReadInteger(QStringLiteral("Width"));
  if (reg.ValueExists(QStringLiteral("Height"))) height = reg.ReadInteger(QStringLiteral("Height"));
  if (!width && !height) return;
  // The stored size is the outer one; the window is sized by its inside.
  auto* sizer = new OuterSizer(window, width, height);
  if (sizer->Apply()) delete sizer;
}

void WriteDialogSize(const QWidget* window, const QString& name) {
  TRegistry reg;
  reg.OpenKey(DialogKey(name), true);
  const QSize outer = window->frameGeometry().size();
  reg.WriteInteger(QStringLiteral("Width"), outer.width());
  reg.WriteInteger(QStringLiteral("Height"), outer.height());
}
