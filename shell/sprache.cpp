#include "shell/sprache.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTranslator>

#include "platform/Application.h"
#include "platform/StringTable.h"
#include "platform/Widgets.h"

namespace {

const TStringTable& Catalogue() {
  // Parsed once on first use; the texts themselves are looked up each time
  // they are shown, so a change of language takes effect at once.
  static const TStringTable table =
      TStringTable::Load(QStringLiteral(":/kestrelon/catalogue.txt"), QStringLiteral("Kestrelon"));
  return table;
}

// A page of a tab control: its caption is the tab's text.
QTabWidget* TabOfPage(QWidget* w) {
  auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
  if (!stack) return nullptr;
  return qobject_cast<QTabWidget*>(stack->parentWidget());
}

void TranslateComponent(QObject* o, int offset) {
  const int tag = o->property("Tag").toInt();
  if (tag == 0) return;
  const bool showHint = o->property("ShowHint").toBool();
  const auto text = [offset](int id) { return LoadText(id, offset); };

  if (auto* label = qobject_cast<QLabel*>(o)) {
    label->setText(text(tag));
    if (showHint) label->setToolTip(text(tag + 1));
  } else if (auto* button = qobject_cast<QAbstractButton*>(o)) {
    // Push buttons, check boxes and radio buttons alike.
    button->setText(text(tag));
    if (showHint) button->setToolTip(text(tag + 1));
  } else if (auto* edit = qobject_cast<QLineEdit*>(o)) {
    // An edit keeps what the user typed; only its hint is the catalogue's.
    if (showHint) edit->setToolTip(text(tag));
  } else if (o->inherits("TFilenameEdit")) {
    if (showHint) qobject_cast<QWidget*>(o)->setToolTip(text(tag));
  } else if (auto* panel = qobject_cast<TPanel*>(o)) {
    panel->SetCaption(text(tag));
  } else if (auto* group = qobject_cast<QGroupBox*>(o)) {
    group->setTitle(text(tag));
  } else if (auto* action = qobject_cast<QAction*>(o)) {
    action->setText(text(tag));
  } else if (auto* menu = qobject_cast<QMenu*>(o)) {
    menu->setTitle(text(tag));
  } else if (auto* widget = qobject_cast<QWidget*>(o)) {
    if (auto* tabs = TabOfPage(widget)) {
      tabs->setTabText(tabs->indexOf(widget), text(tag));
    } else if (widget->isWindow()) {
      widget->setWindowTitle(text(tag));  // a window owned by another one
    }
  }
  // Anything else (list and combo boxes, spin edits, radio groups, memos)
  // keeps its text whatever its Tag.
}

// Qt's own texts (the buttons of message boxes, the standard dialogs) speak
// the program's language too. They come from Qt's translation files; a
// machine without the German one shows them in English, and says nothing.
void FollowWithQtTexts(int offset) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  static QPointer<QTranslator> german;
  static QPointer<QCoreApplication> loadedFor;  // a new application loads anew
  static bool installed = false;
  if (loadedFor != app) {
    loadedFor = app;
    installed = false;
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QStringLiteral("qtbase_de"), folder)) {
      german = translator;
    } else {
      delete translator;
    }
  }
  if (!german) return;
  const bool wanted = offset == 0;
  // Only a real switch: every change sends a language event to every widget.
  if (wanted == installed) return;
  installed = wanted;
  if (wanted)
    app->installTranslator(german);
  else
    app->removeTranslator(german);
}

}  // namespace

namespace {
int languageInUse = 1000;
}  // namespace

int LanguageOffset() { return languageInUse; }

void SetLanguageOffset(int offset) { languageInUse = offset; }

QString LoadText(int id, int offset) { return LoadRawText(id + offset); }

QString LoadRawText(int id) { return Catalogue().Text(id); }

namespace {
// Fields from the left, separators not overlapping.
QStringList Fields(const QString& text, const QString& separator) {
  if (text.isEmpty()) return {};
  if (separator.isEmpty()) return {text};
  return text.split(separator, Qt::KeepEmptyParts);
}
}  // namespace

int CountFields(const QString& text, const QString& separator) {
  return static_cast<int>(Fields(text, separator).size());
}

QString GetField(const QString& text, const QString& separator, int n) {
  const QStringList fields = Fields(text, separator);
  if (n < 1 || n > fields.size()) return {};
  return fields[n - 1];
}

QString Format(const QString& text, const QStringList& args) {
  QString out;
  out.reserve(text.size() + 64);
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('%') && i + 1 < text.size()) {
      if (text[i + 1] == QLatin1Char('s')) {
        if (next < args.size()) out += args[next];
        ++next;
        ++i;
        continue;
      }
      if (text[i + 1] == QLatin1Char('%')) {
        out += QLatin1Char('%');
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

void TranslateForm(QObject* form, int offset) {
  for (QObject* o : form->findChildren<QObject*>()) TranslateComponent(o, offset);
}

void TranslateApplication(int offset) {
  FollowWithQtTexts(offset);
  if (!Application) return;
  const QString tip = offset == 1000 ? QStringLiteral("Kestrelon (English)") : QStringLiteral("Kestrelon (Deutsch)");
  for (QObject* form : Application->Forms()) {
    for (auto* tray : form->findChildren<QSystemTrayIcon*>()) tray->setToolTip(tip);
    TranslateForm(form, offset);
  }
}
