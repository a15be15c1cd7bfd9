// kesphonebook: the simulated line service's own window for its phonebook.
//
//   kesphonebook [--phonebook <file>]
//
// Without --phonebook it opens the user's phonebook (beside the settings,
// under XDG_CONFIG_HOME); the program passes the file its service uses.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "ras/sim/Phonebook.h"
#include "ras/sim/PhonebookWindow.h"
#include "ras/ServiceText.h"
#include "platform/Widgets.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kesphonebook"));
  QApplication::setApplicationVersion(QStringLiteral(KES_VERSION_STRING));
  // The tool speaks the system's language, Qt's buttons and boxes included
  // (English when Qt's German texts are not installed).
  QTranslator qtTexts;
  if (kes::ras::SystemSpeaksGerman() &&
      qtTexts.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Lists and edits the dial-up phonebook."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption phonebook(QStringLiteral("phonebook"),
                                     QStringLiteral("The phonebook file to open."),
                                     QStringLiteral("file"));
  parser.addOption(phonebook);
  parser.process(app);
  // Also for the service's texts, which name the file they are about.
  if (parser.isSet(phonebook))
    kes::ras::SetPhonebookPath(QFileInfo(parser.value(phonebook)).absoluteFilePath());

  kes::ras::PhonebookWindow window;
  window.show();
  CenterOnScreen(&window);
  return QApplication::exec();
}
