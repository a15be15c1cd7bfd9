/*
 * Tests the program's text catalogue and the language switch built on it. LoadText takes an
 * identifier and a language offset, 0 for German and 1000 for English. The catalogue tests pin
 * known entries, the empty result outside the table, and the %s counts each caller expects. Field
 * splitting and Format are checked as plain string helpers. TaggedForm builds one control of each
 * kind carrying a "Tag" property, and TranslateApplication is run on it in both languages to check
 * which property of each class takes the text, and that Qt's own button texts follow the same
 * switch.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/StringTable.h"
#include "support/TestSupport.h"
#include "platform/Widgets.h"
#include "shell/sprache.h"

namespace {

TEST(Catalogue, LooksUpByIdAndOffset) {
  // The same identifier gives the English text at offset 1000 and the German one at offset 0.
  EXPECT_EQ(LoadText(110, 1000), QStringLiteral("Settings"));
  EXPECT_EQ(LoadText(110, 0), QStringLiteral("Optionen"));
  EXPECT_EQ(LoadText(21, 0), QStringLiteral("Verbinden mit"));
  EXPECT_EQ(LoadText(3, 1000), QStringLiteral("E&xit"));
  // LoadRawText takes a catalogue number directly, not an identifier and an offset.
  EXPECT_EQ(LoadRawText(1108), QStringLiteral("If you want to quit dialing, please click on the Icon or close this window with the 'close'-button"));
  EXPECT_EQ(LoadText(114, 0).size(), 274);  // the longest text
  // Past the last identifier, 188, the result is an empty string, as it is for the unknown offset
  // 500 and for identifier 0 below.
  EXPECT_EQ(LoadText(189, 0), QString());
  EXPECT_EQ(LoadText(110, 500), QString());
  EXPECT_EQ(LoadText(0, 0), QString());
}

// Every identifier has both languages, and each pair takes the same number
// of "%s" (a missing one would print garbage or lose the argument).
TEST(Catalogue, EveryIdHasBothLanguagesWithMatchingPlaceholders) {
  const QRegularExpression placeholder(QStringLiteral("%s"));
  for (int id = 1; id <= 188; ++id) {
    const QString de = LoadText(id, 0);
    const QString en = LoadText(id, 1000);
    EXPECT_FALSE(de.isEmpty()) << "German " << id;
    EXPECT_FALSE(en.isEmpty()) << "English " << id;
    EXPECT_EQ(de.count(placeholder), en.count(placeholder)) << "id " << id;
    EXPECT_FALSE(de.contains(QChar(0x00DF))) << "German " << id << " writes ss";
  }
}

TEST(Catalogue, LibraryCopyDiffersInFourEntries) {
  const QString file = QStringLiteral(":/kestrelon/catalogue.txt");
  const auto program = TStringTable::Load(file, QStringLiteral("Kestrelon"));
  // The extra name and the 162 load a second copy limited to identifiers up to 162: 163 is absent
  // below, and 324 entries are 162 identifiers in each of two languages.
  const auto library = TStringTable::Load(file, QStringLiteral("Kestrelon"), QStringLiteral("Vimbrel"), 162);
  EXPECT_EQ(library.Count(), 324);
  QList<int> differing;
  // Catalogue numbers run to 1162, which is 162 plus the English offset, so both languages of
  // every library identifier are compared.
  for (int id = 1; id <= 1162; ++id)
    if (library.Contains(id) && library.Text(id) != program.Text(id)) differing << id;
  // 32 and 139 differ in German, 1031 and 1032 in English.
  EXPECT_EQ(differing, (QList<int>{32, 139, 1031, 1032}));
  EXPECT_EQ(library.Text(1032), QStringLiteral("&Password/Confirmation"));
  EXPECT_FALSE(library.Contains(163));
}

// Every text the code calls by name is in the catalogue in both languages,
// with as many "%s" as the code fills in; and no two names share a text (a
// name copied without its number changed would).
TEST(Catalogue, EveryNamedTextIsThereInBothLanguages) {
  struct Named {
    const char* name;
    TextId id;
    int placeholders;
  };
  // KES_CATALOGUE_TEXTS is an X-macro: KES_NAMED_TEXT turns each entry into one Named initializer
  // with its name as a string, its TextId and its %s count, so a name added to the list is tested
  // without editing this test.
  const Named named[] = {
#define KES_NAMED_TEXT(name, id, placeholders) {#name, TextId::name, placeholders},
      KES_CATALOGUE_TEXTS(KES_NAMED_TEXT)
#undef KES_NAMED_TEXT
  };
  const QRegularExpression placeholder(QStringLiteral("%s"));
  // Maps each catalogue number already seen to the name that claimed it, so a duplicate failure
  // names both.
  QHash<int, const char*> taken;
  for (const Named& n : named) {
    SCOPED_TRACE(n.name);
    for (int offset : {0, 1000}) {
      const QString text = LoadText(n.id, offset);
      EXPECT_FALSE(text.isEmpty()) << "offset " << offset;
      EXPECT_EQ(text.count(placeholder), n.placeholders) << "offset " << offset;
    }
    const int number = static_cast<int>(n.id);
    EXPECT_FALSE(taken.contains(number)) << "the text of " << taken.value(number);
    taken.insert(number, n.name);
  }
}

TEST(Fields, SplitAtSeparator) {
  const QString lf = QStringLiteral("\n");
  const QString text = QStringLiteral("a\nb\nc");
  // Fields are separators plus one: two newlines give three fields.
  EXPECT_EQ(CountFields(text, lf), 3);
  // GetField is 1-based; any index below 1 or above the count gives an empty string.
  EXPECT_EQ(GetField(text, lf, 1), QStringLiteral("a"));
  EXPECT_EQ(GetField(text, lf, 2), QStringLiteral("b"));
  EXPECT_EQ(GetField(text, lf, 3), QStringLiteral("c"));
  EXPECT_EQ(GetField(text, lf, 4), QString());
  EXPECT_EQ(GetField(text, lf, 0), QString());
  EXPECT_EQ(GetField(text, lf, -1), QString());
  // An empty text has no fields, unlike "abc" below, which is one field without a separator.
  EXPECT_EQ(CountFields(QString(), lf), 0);
  EXPECT_EQ(GetField(QString(), lf, 1), QString());
  // A trailing separator makes an empty last field; a text without one is one field.
  EXPECT_EQ(CountFields(QStringLiteral("a\n"), lf), 2);
  EXPECT_EQ(GetField(QStringLiteral("a\n"), lf, 2), QString());
  EXPECT_EQ(CountFields(QStringLiteral("\n\n"), lf), 3);
  EXPECT_EQ(CountFields(QStringLiteral("abc"), lf), 1);
  // Multi-character separators do not overlap.
  EXPECT_EQ(CountFields(QStringLiteral("x::::y"), QStringLiteral("::")), 3);
  // The first "::" ends "x", the next starts right after it and ends an empty field, then "y"; an
  // overlapping search would find three separators and four fields.
  EXPECT_EQ(GetField(QStringLiteral("x::::y"), QStringLiteral("::"), 3), QStringLiteral("y"));
}

TEST(Format, FillsPlaceholdersFromTheLeft) {
  EXPECT_EQ(Format(LoadText(85, 1000), {QStringLiteral("1"), QStringLiteral("3")}), QStringLiteral("Begin redial [1/3]"));
  // A placeholder with no argument left becomes empty.
  EXPECT_EQ(Format(QStringLiteral("%s and %s"), {QStringLiteral("a")}), QStringLiteral("a and "));
  // An argument is never read as a format itself.
  EXPECT_EQ(Format(QStringLiteral("[%s]"), {QStringLiteral("%s%%")}), QStringLiteral("[%s%%]"));
  // "%%" becomes "%", while "%d" and a lone trailing "%" are copied unchanged.
  EXPECT_EQ(Format(QStringLiteral("100%% %d %"), {}), QStringLiteral("100% %d %"));
}

// A form with one tagged control of each kind.
struct TaggedForm {
  // Parent of every other object here, directly or through the layout, tabs and menu, so the raw
  // pointers below live as long as the form.
  QWidget form;
  QLabel* hintLabel;
  QLabel* plainLabel;
  QLabel* untagged;
  QLineEdit* edit;
  QPushButton* button;
  QCheckBox* check;
  QRadioButton* radio;
  QGroupBox* group;
  QTabWidget* tabs;
  QWidget* page;
  TPanel* panel;
  QAction* item;
  QComboBox* combo;
  QListWidget* list;
  QSystemTrayIcon* tray;

  // Sets the dynamic properties the translation reads: "Tag" selects the catalogue identifier and
  // "ShowHint" turns on the tooltip; returning the object lets construction and tagging share one
  // expression.
  template <typename T>
  static T* Tagged(T* o, int tag, bool showHint = false) {
    o->setProperty("Tag", tag);
    if (showHint) o->setProperty("ShowHint", true);
    return o;
  }

  TaggedForm() {
    // Tagged, yet its title is expected to stay unchanged: the translation visits the form's
    // controls, not the form.
    form.setProperty("Tag", 110);
    form.setWindowTitle(QStringLiteral("Entwurf"));
    auto* layout = new QVBoxLayout(&form);
    hintLabel = Tagged(new QLabel(QStringLiteral("Entwurf")), 21, true);
    // Same tag as the label above but no ShowHint, so its own tooltip must survive.
    plainLabel = Tagged(new QLabel(QStringLiteral("Entwurf")), 21);
    plainLabel->setToolTip(QStringLiteral("alt"));
    untagged = new QLabel(QStringLiteral("Entwurf"));
    // The edit keeps the user's text; only its tooltip comes from the catalogue, taken from the
    // tag itself, 5, not from 6.
    edit = Tagged(new QLineEdit(QStringLiteral("user text")), 5, true);
    button = Tagged(new QPushButton(QStringLiteral("Entwurf")), 37, true);
    check = Tagged(new QCheckBox(QStringLiteral("Entwurf")), 6, true);
    radio = Tagged(new QRadioButton(QStringLiteral("Entwurf")), 145, true);
    group = Tagged(new QGroupBox(QStringLiteral("Entwurf")), 144, true);
    tabs = new QTabWidget;
    // Only the first page carries a Tag; its text goes to the tab label, and the untagged second
    // tab keeps "ohne".
    page = Tagged(new QWidget, 129);
    tabs->addTab(page, QStringLiteral("Entwurf"));
    tabs->addTab(new QWidget, QStringLiteral("ohne"));
    panel = Tagged(new TPanel, 41);
    combo = Tagged(new QComboBox, 21);
    combo->addItem(QStringLiteral("Eintrag"));
    list = Tagged(new QListWidget, 21);
    list->addItem(QStringLiteral("Eintrag"));
    for (QWidget* w : std::initializer_list<QWidget*>{hintLabel, plainLabel, untagged, edit, button, check,
                                                      radio, group, tabs, panel, combo, list})
      layout->addWidget(w);
    auto* menu = new QMenu(&form);
    // The menu item is a QAction, not a widget, so the translation must reach actions too.
    item = Tagged(menu->addAction(QStringLiteral("Entwurf")), 1);
    tray = new QSystemTrayIcon(&form);
    // The translation tests expect TranslateApplication to reach these controls through this
    // registration.
    Application->RegisterForm(&form);
  }
};

TEST(Translate, EachClassByItsRuleInBothLanguages) {
  TaggedForm f;
  // German, English, then German again, so each control is checked after switching back as well as
  // from the start.
  for (int offset : {0, 1000, 0}) {
    SCOPED_TRACE(offset);
    const auto t = [offset](int id) { return LoadText(id, offset); };
    TranslateApplication(offset);
    // Labels with ShowHint take Tag for the text and Tag plus one for the tooltip: 21 and 22 here,
    // likewise 37/38, 6/7 and 145/146 below.
    EXPECT_EQ(f.hintLabel->text(), t(21));
    EXPECT_EQ(f.hintLabel->toolTip(), t(22));
    EXPECT_EQ(f.plainLabel->text(), t(21));
    EXPECT_EQ(f.plainLabel->toolTip(), QStringLiteral("alt"));  // hint flag off
    EXPECT_EQ(f.untagged->text(), QStringLiteral("Entwurf"));
    EXPECT_EQ(f.edit->text(), QStringLiteral("user text"));
    EXPECT_EQ(f.edit->toolTip(), t(5));
    EXPECT_EQ(f.button->text(), t(37));
    EXPECT_EQ(f.button->toolTip(), t(38));
    EXPECT_EQ(f.check->text(), t(6));
    EXPECT_EQ(f.check->toolTip(), t(7));
    EXPECT_EQ(f.radio->text(), t(145));
    EXPECT_EQ(f.radio->toolTip(), t(146));
    EXPECT_EQ(f.group->title(), t(144));
    EXPECT_EQ(f.group->toolTip(), QString());  // no hint rule for group boxes
    EXPECT_EQ(f.tabs->tabText(0), t(129));
    EXPECT_EQ(f.tabs->tabText(1), QStringLiteral("ohne"));
    EXPECT_EQ(f.panel->Caption(), t(41));
    EXPECT_EQ(f.item->text(), t(1));
    // Left alone whatever their Tag; the form itself is not visited.
    EXPECT_EQ(f.combo->currentText(), QStringLiteral("Eintrag"));
    EXPECT_EQ(f.list->item(0)->text(), QStringLiteral("Eintrag"));
    EXPECT_EQ(f.form.windowTitle(), QStringLiteral("Entwurf"));
    // The tray tooltip has no Tag; it names the language, German for offset 0.
    EXPECT_EQ(f.tray->toolTip(), offset == 1000 ? QStringLiteral("Kestrelon (English)")
                                                : QStringLiteral("Kestrelon (Deutsch)"));
  }
  // Literal texts after the final German pass, so a LoadText giving the same wrong text to both
  // sides of the comparisons above still fails here.
  EXPECT_EQ(f.button->text(), QStringLiteral("&Do it!"));
  EXPECT_EQ(f.hintLabel->text(), QStringLiteral("Verbinden mit"));
}

TEST(Translate, UnknownOffsetEmptiesCaptionsAndSaysDeutsch) {
  TaggedForm f;
  // Offset 500 has no texts, so tagged captions become empty while untagged controls and the
  // edit's user text stay.
  TranslateApplication(500);
  EXPECT_EQ(f.tray->toolTip(), QStringLiteral("Kestrelon (Deutsch)"));
  EXPECT_EQ(f.hintLabel->text(), QString());
  EXPECT_EQ(f.untagged->text(), QStringLiteral("Entwurf"));
  EXPECT_EQ(f.edit->text(), QStringLiteral("user text"));
}

// The buttons of a real Yes/No box of the program, as the user reads them.
QString YesNoButtons() {
  QStringList texts;
  // A zero-delay timer fires inside the modal loop that MessageBox runs, where the box is the
  // active modal widget; clicking No ends that loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    texts << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
    box->button(QMessageBox::No)->click();
  });
  MessageBox(nullptr, LoadText(90, 0), LoadText(103, 0), MB_YESNO | MB_ICONQUESTION);
  // Empty if no modal box was found.
  return texts.join(QLatin1Char('/'));
}

TEST(Translate, QtsOwnTextsFollowTheLanguage) {
  const QString file =
      QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
  // Without Qt's German translation file the German button texts cannot appear, so the test is
  // skipped.
  if (!QFileInfo::exists(file))
    GTEST_SKIP() << "Qt's German texts are not installed (" << file.toStdString()
                 << ", Debian package qt6-translations-l10n)";
  // Switching the program's language is expected to switch Qt's translation too, so the standard
  // buttons change with it.
  TranslateApplication(0);
  EXPECT_EQ(YesNoButtons(), QStringLiteral("&Ja/&Nein"));
  TranslateApplication(1000);
  EXPECT_EQ(YesNoButtons(), QStringLiteral("&Yes/&No"));
  // Switching back and forth, and asking twice in a row, keeps up.
  TranslateApplication(0);
  TranslateApplication(0);
  EXPECT_EQ(YesNoButtons(), QStringLiteral("&Ja/&Nein"));
  TranslateApplication(1000);
  EXPECT_EQ(YesNoButtons(), QStringLiteral("&Yes/&No"));
}

}  // namespace
