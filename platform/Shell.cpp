#include "platform/Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
kes::shell::Opener opener;

// What both calls answer for a start: above the failure numbers of either.
constexpr unsigned kStarted = 42;

bool TakesNoFocus(int show) {
  switch (show) {
    case SW_HIDE:
    case SW_SHOWNOACTIVATE:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_SHOWNA:
      return true;
    default:
      return false;
  }
}

bool StartDetached(const QString& program, const QStringList& arguments, const QString& directory,
                   int show) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  if (!directory.isEmpty()) process.setWorkingDirectory(directory);
  // Nothing started from the tray may wait for input from the tray's terminal.
  process.setStandardInputFile(QProcess::nullDevice());
  if (TakesNoFocus(show)) {
    // These grant focus to whoever presents them; they were given to us.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    process.setProcessEnvironment(env);
  }
  return process.startDetached();
}

bool DesktopOpen(const QString& file, const QString& directory, int show) {
  // xdg-open hands the document or address to the desktop's associated
  // application; it is started detached so the tray never waits for it.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (tool.isEmpty() || file.isEmpty()) return false;
  const QString dir = directory.isEmpty() ? QDir::currentPath() : directory;
  // A name starting with '-' would be read as an option of xdg-open.
  const QString name = file.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + file : file;
  return StartDetached(tool, {name}, dir, show);
}

bool Open(const QString& file, const QString& directory, int show) {
  if (opener) return opener(file, directory);
  return DesktopOpen(file, directory, show);
}

QString Absolute(const QString& name, const QString& base) {
  return QDir::isAbsolutePath(name) ? name : QDir(base).filePath(name);
}

bool IsProgram(const QFileInfo& file) {
  return file.isFile() && file.isExecutable();
}

// "https://...", "mailto:...": a scheme of two characters at least, so that a
// drive letter in an old line is none.
bool IsAddress(const QString& text) {
  static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:\\S"));
  return scheme.match(text).hasMatch();
}

struct Found {
  unsigned error = 0;  // 0: found
  QString path;
};

// The program a command line's first word names. A bare name comes from PATH
// only: a program lying in whatever folder we happen to run in is not started.
Found FindProgram(const QString& word, const QString& base) {
  if (word.isEmpty()) return {ERROR_FILE_NOT_FOUND, {}};
  if (!word.contains(QLatin1Char('/'))) {
    const QString path = QStandardPaths::findExecutable(word);
    if (path.isEmpty() || !IsProgram(QFileInfo(path))) return {ERROR_FILE_NOT_FOUND, {}};
    return {0, path};
  }
  const QFileInfo file(Absolute(word, base));
  if (IsProgram(file)) return {0, file.absoluteFilePath()};
  if (file.exists()) return {ERROR_BAD_FORMAT, {}};
  return {file.absoluteDir().exists() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND, {}};
}

unsigned Start(const QString& program, const QStringList& arguments, const QString& directory,
               int show) {
  return StartDetached(program, arguments, directory, show) ? kStarted : ERROR_BAD_FORMAT;
}

}  // namespace

unsigned WinExec(const QString& commandLine, int show) {
  const auto words = kes::shell::SplitCommandLine(commandLine);
  if (!words) return ERROR_BAD_FORMAT;
  if (words->isEmpty()) return ERROR_FILE_NOT_FOUND;
  const Found program = FindProgram(words->first(), QDir::currentPath());
  if (program.error != 0) return program.error;
  return Start(program.path, words->mid(1), {}, show);
}

unsigned ShellExecute(QWidget* /*owner*/, const QString& verb, const QString& file,
                      const QString& params, const QString& directory, int show) {
  if (!verb.isEmpty() && verb.compare(QLatin1String("open"), Qt::CaseInsensitive) != 0)
    return SE_ERR_NOASSOC;
  if (file.isEmpty()) return SE_ERR_FNF;
  const auto extra = kes::shell::SplitCommandLine(params);
  if (!extra) return ERROR_BAD_FORMAT;

  if (!directory.isEmpty() && !QFileInfo(directory).isDir()) {
    // An address needs no folder to be opened in; anything else would run
    // somewhere it was not meant to.
    if (IsAddress(file)) return Open(file, {}, show) ? kStarted : SE_ERR_NOASSOC;
    return SE_ERR_PNF;
  }
  const QString base = directory.isEmpty() ? QDir::currentPath() : directory;

  // The whole text names a file: a path with blanks needs no quotes, as the
  // user picked it in a file dialog.
  const QFileInfo whole(Absolute(file, base));
  if (whole.exists()) {
    if (!IsProgram(whole))
      return Open(whole.absoluteFilePath(), directory, show) ? kStarted : SE_ERR_NOASSOC;
    if (file.contains(QLatin1Char('/')))
      return Start(whole.absoluteFilePath(), *extra, directory, show);
  }
  if (IsAddress(file)) return Open(file, directory, show) ? kStarted : SE_ERR_NOASSOC;

  const auto words = kes::shell::SplitCommandLine(file);
  if (!words || words->isEmpty()) return SE_ERR_FNF;
  if (words->size() == 1) {
    // A quoted document name.
    const QFileInfo document(Absolute(words->first(), base));
    if (document.exists() && !IsProgram(document))
      return Open(document.absoluteFilePath(), directory, show) ? kStarted : SE_ERR_NOASSOC;
  }
  const Found program = FindProgram(words->first(), base);
  if (program.error != 0) return program.error;
  return Start(program.path, words->mid(1) + *extra, directory, show);
}

bool ShellExecuteOpen(const QString& file, const QString& directory) {
  return Open(file, directory, SW_SHOWNORMAL);
}

namespace kes::shell {

void SetOpener(Opener o) {
  opener = std::move(o);
}

std::optional<QStringList> SplitCommandLine(const QString& line) {
  enum class Quote { None, Single, Double } quote = Quote::None;
  QStringList words;
  QString word;
  bool inWord = false;  // '' is a word of its own, though empty
  const auto isBlank = [](QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
  };
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    const bool hasNext = i + 1 < line.size();
    switch (quote) {
      case Quote::None:
        if (isBlank(c)) {
          if (inWord) words.append(word);
          word.clear();
          inWord = false;
        } else if (c == QLatin1Char('\'')) {
          quote = Quote::Single;
          inWord = true;
        } else if (c == QLatin1Char('"')) {
          quote = Quote::Double;
          inWord = true;
        } else if (c == QLatin1Char('\\') && hasNext) {
          // Backslash-newline joins lines; any other character is taken as it is.
          const QChar next = line.at(++i);
          if (next != QLatin1Char('\n')) {
            word.append(next);
            inWord = true;
          }
        } else {
          word.append(c);  // also a backslash that ends the line
          inWord = true;
        }
        break;
      case Quote::Single:
        if (c == QLatin1Char('\''))
          quote = Quote::None;
        else
          word.append(c);
        break;
      case Quote::Double:
        if (c == QLatin1Char('"')) {
          quote = Quote::None;
        } else if (c == QLatin1Char('\\') && hasNext &&
                   QStringView(u"$`\"\\\n").contains(line.at(i + 1))) {
          const QChar next = line.at(++i);
          if (next != QLatin1Char('\n')) word.append(next);
        } else {
          word.append(c);
        }
        break;
    }
  }
  if (quote != Quote::None) return std::nullopt;
  if (inWord) words.append(word);
  return words;
}

}  // namespace kes::shell
