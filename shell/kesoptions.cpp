#include "shell/kesoptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <utility>

#include "platform/Registry.h"
#include "platform/Widgets.h"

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

// The window manager frames a window only after it is shown, and while it
// does so the frame reads as nothing or as nonsense. A window being shown is
// sized with the frame the other windows had (or none), and sized again
// once its own frame is known and differs; otherwise it would grow or
// shrink by a frame at every opening.
class OuterSizer : public QObject {
 public:
  OuterSizer(QWidget* window, std::optional<int> width, std::optional<int> height)
      : QObject(window), window_(window), width_(width), height_(height) {}

  // Sizes the window from the stored outer size and `frame`.
  void Apply(const QMargins& frame) {
    assumed_ = frame;
    const int width = width_ ? *width_ - frame.left() - frame.right() : window_->width();
    const int height = height_ ? *height_ - frame.top() - frame.bottom() : window_->height();
    window_->resize(qBound(window_->minimumWidth(), width, window_->maximumWidth()),
                    qBound(window_->minimumHeight(), height, window_->maximumHeight()));
  }

  // Waits for the window's own frame (no longer than a few seconds: without
  // a window manager none comes).
  void Watch() {
    window_->installEventFilter(this);
    QTimer::singleShot(5000, this, &QObject::deleteLater);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (watched != window_ || (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Show))
      return false;
    const auto frame = MeasuredFrame(window_);
    if (!frame) return false;
    window_->removeEventFilter(this);
    if (*frame != assumed_) {
      // Where the window was put (in the middle, mostly) stays its middle.
      const QPoint middle = window_->frameGeometry().center();
      Apply(*frame);
      QRect outer = window_->geometry().marginsAdded(*frame);
      outer.moveCenter(middle);
      window_->move(outer.topLeft());
      CenterOnScreenIfOff(window_);
    }
    deleteLater();
    return false;
  }

 private:
  static void CenterOnScreenIfOff(QWidget* window) {
    const QScreen* screen = window->screen();
    if (screen && !screen->availableGeometry().contains(window->frameGeometry())) CenterOnScreen(window);
  }

  QWidget* window_;
  std::optional<int> width_, height_;
  QMargins assumed_;
};

// The least a window can be (what its layout needs) and the most a screen
// shows, both outer sizes.
QSize Smallest(const QWidget* window, const QMargins& frame) {
  return window->minimumSize().expandedTo(window->minimumSizeHint()).grownBy(frame);
}

QSize Largest(const QWidget* window) {
  const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry().size() : QSize(16384, 16384);
}

void StoreOuterSize(const QString& name, const QSize& outer) {
  TRegistry reg;
  reg.OpenKey(DialogKey(name), true);
  reg.WriteInteger(QStringLiteral("Width"), outer.width());
  reg.WriteInteger(QStringLiteral("Height"), outer.height());
}

bool SizeRemembered(const QString& name) {
  TRegistry reg;
  if (!reg.OpenKey(DialogKey(name), false)) return false;
  return reg.ValueExists(QStringLiteral("Width")) || reg.ValueExists(QStringLiteral("Height"));
}

// Windows closed before any frame was known, with no size remembered for
// them: their inside size, kept until a frame is known to add to it.
QHash<QString, QSize>& UnframedSizes() {
  static QHash<QString, QSize> sizes;
  return sizes;
}

void StoreUnframedSizes() {
  const QMargins frame = LastFrame();
  if (frame.isNull() || UnframedSizes().isEmpty()) return;
  const QHash<QString, QSize> waiting = std::exchange(UnframedSizes(), {});
  for (auto it = waiting.begin(); it != waiting.end(); ++it)
    StoreOuterSize(it.key(), it.value().grownBy(frame));
}

}  // namespace

void ReadDialogSize(QWidget* window, const QString& name) {
  StoreUnframedSizes();
  TRegistry reg;
  if (!reg.OpenKey(DialogKey(name), false)) return;  // none remembered yet
  std::optional<int> width, height;
  if (reg.ValueExists(QStringLiteral("Width"))) width = reg.ReadInteger(QStringLiteral("Width"));
  if (reg.ValueExists(QStringLiteral("Height"))) height = reg.ReadInteger(QStringLiteral("Height"));
  // A size the window cannot have, or the screen cannot show, is not one
  // the user left: the design's size stays for that side.
  if (window->layout()) window->layout()->activate();
  const QMargins frame = FrameOf(window);
  const QSize least = Smallest(window, frame);
  const QSize most = Largest(window);
  if (width && (*width < least.width() || *width > most.width())) width.reset();
  if (height && (*height < least.height() || *height > most.height())) height.reset();
  if (!width && !height) return;
  auto* sizer = new OuterSizer(window, width, height);
  sizer->Apply(frame);
  if (MeasuredFrame(window))
    delete sizer;
  else
    sizer->Watch();
}

void WriteDialogSize(const QWidget* window, const QString& name) {
  // The size the user left, with the frame the window has (or had last:
  // a frame being rebuilt reads as nonsense).
  std::optional<QMargins> frame = MeasuredFrame(window);
  if (!frame && !LastFrame().isNull()) frame = LastFrame();
  UnframedSizes().remove(name);
  if (!frame && FramesCome()) {
    // Closed before the window manager framed it, and no window of this
    // run has been framed yet (a loaded machine): the outer size is not
    // known, and a window without a frame was not sized by the user. A
    // size remembered stays as it is; a first one waits for a frame.
    if (!SizeRemembered(name)) UnframedSizes().insert(name, window->size());
    return;
  }
  StoreOuterSize(name, window->size().grownBy(frame.value_or(QMargins())));
  StoreUnframedSizes();
}
