/*
 * Tests the command-line splitter, WinExec, ShellExecute and LaunchPrograms against real shell
 * scripts in a temporary folder. Each script writes a note of its start (its $0, its physical
 * working folder, two focus tokens and its arguments one per line) under work/ and then moves it
 * into notes/. The fixture polls notes/ to learn what started and how. The shell's opener is
 * replaced by a lambda that records each file and directory in opened, so documents and addresses
 * never reach the desktop. Error boxes go to the ScriptedResponder, whose Boxes() the tests
 * compare with the expected caption, text and flags.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <optional>

#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"
#include "profiles/kesconnection.h"
#include "shell/sprache.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvOverride {
 public:
  // Records whether the variable was set before overwriting it, because an unset variable and one
  // set to an empty value differ. name_ keeps only the pointer, so the name must outlive the
  // object; every use here passes a string literal.
  EnvOverride(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~EnvOverride() {
    // Without had_, a variable that did not exist before the test would be left set to an empty
    // value afterwards.
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }
  // A copy would restore the same variable a second time when it is destroyed.
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// What a started copy of the tool noted about itself.
struct Note {
  QString program;  // as it was started ($0)
  QString folder;   // where it ran
  QString tokens;   // the focus tokens it was handed
  // Every line after the third, one argument each; empty when the program was started without
  // arguments.
  QStringList arguments;
};

// One call the replaced opener received: the file or address, and the working folder handed along
// with it, empty when there is none.
struct Opened {
  QString file, directory;
  bool operator==(const Opened&) const = default;
};

// Found by googletest through argument-dependent lookup, so failing comparisons of Opened values
// print both strings instead of raw bytes.
void PrintTo(const Opened& o, std::ostream* os) {
  *os << "(" << o.file.toStdString() << ", " << o.directory.toStdString() << ")";
}

// The catalogue's texts of the launcher's box, in English.
QString EnglishText(TextId id) {
  // Only the two texts the launcher's box needs are given. Any other id yields a question mark
  // followed by the id's number, so a test that meets such a text shows which id was asked for.
  switch (id) {
    case TextId::ErrorCaption:
      return QStringLiteral("Error");
    case TextId::CannotStartProgram:
      // The "%s" stays in the text; the error-box test expects the launcher to put the failing
      // line in its place.
      return QStringLiteral("Could not start the application %s");
    default:
      return QStringLiteral("?%1").arg(static_cast<int>(id));
  }
}

// Resolves symbolic links and "." or ".." parts, and gives an empty string for a path that does
// not exist. The scripts record their folder with "pwd -P", so expected folders must be resolved
// the same way to compare equal.
QString Canonical(const QString& path) {
  return QFileInfo(path).canonicalFilePath();
}

// A temporary folder with real programs that leave a note of each start.
class Launcher : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  // Boxes() lists the message boxes the launcher showed, in order; the last test reinstalls this
  // object as the modal responder after using its own.
  kes::test::ScriptedResponder responder;
  QTemporaryDir tmp;
  // Kept in canonical form so that it matches the folders the scripts record.
  QString d;  // the temporary folder
  // Every call the replaced opener received, in call order.
  QList<Opened> opened;
  // The value the replaced opener returns; setting it to false makes an open fail.
  bool openerAnswers = true;

  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    d = Canonical(tmp.path());
    // notes/ receives finished notes, work/ holds them while they are being written, "my tools"
    // has a blank in its name, bin/ is put on PATH by one test and site.com has a dot in a folder
    // name.
    ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("notes")));
    ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("my tools")));
    ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(d).mkpath(QStringLiteral("site.com")));
    // mktemp gives each start its own note name, so starts that overlap do not overwrite each
    // other. The move into notes/ comes last, so WaitForNotes counts a note only once all its
    // lines are in it. "${VAR-}" prints nothing for an unset variable, so the third line is "|"
    // when neither token reached the program.
    const QByteArray script =
        "#!/bin/sh\n"
        "# Notes how it was started: name, folder, focus tokens, one argument a line.\n"
        "note=$(mktemp '" +
        QFile::encodeName(d) +
        "/work/n.XXXXXX') || exit 1\n"
        "{ printf '%s\\n' \"$0\"; pwd -P;\n"
        "  printf '%s|%s\\n' \"${DESKTOP_STARTUP_ID-}\" \"${XDG_ACTIVATION_TOKEN-}\";\n"
        "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$note\"\n"
        "mv \"$note\" '" +
        QFile::encodeName(d) + "/notes/'\n";
    // Executable copies whose names cover the extension cases: none, ".exe" in both cases, an
    // extension that only begins with "exe", a folder with a blank, a folder named like a domain,
    // and two names reachable only through bin/ on PATH.
    for (const QString& name :
         {QStringLiteral("tool"), QStringLiteral("tool.exe"), QStringLiteral("TOOL.EXE"),
          QStringLiteral("tool.exe2"), QStringLiteral("my tools/tool"),
          QStringLiteral("my tools/tool.exe"), QStringLiteral("site.com/tool"),
          QStringLiteral("bin/kes-launcher-tool"), QStringLiteral("bin/kes-launcher-tool.exe")})
      WriteFile(name, script, true);
    // These are left without execute bits: documents to be handed to the opener, and plain.exe,
    // which has a program's extension but cannot run.
    for (const QString& name :
         {QStringLiteral("notes.url"), QStringLiteral("page.html"), QStringLiteral("readme"),
          QStringLiteral("my tools/read me.txt"), QStringLiteral("plain.exe")})
      WriteFile(name, "[InternetShortcut]\nURL=https://example.org/\n", false);

    // Every document or address the shell would open lands in opened instead; the returned
    // openerAnswers lets a test make the open fail.
    kes::shell::SetOpener([this](const QString& file, const QString& directory) {
      opened.append({file, directory});
      return openerAnswers;
    });
  }
  // Resets the opener to an empty function, so the lambda, which captures this fixture, is never
  // called after the fixture is destroyed.
  void TearDown() override { kes::shell::SetOpener({}); }

  void WriteFile(const QString& name, const QByteArray& data, bool executable) {
    QFile f(d + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // The permissions are set explicitly, so the execute bits do not depend on the process's
    // umask: read for everyone, write for the owner, plus execute for everyone when asked.
    auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable) mode |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    ASSERT_TRUE(f.setPermissions(mode));
  }

  // text is taken by value, so the replacement changes only the copy; "%D/tool a" becomes d
  // followed by "/tool a".
  QString In(QString text) const { return text.replace(QStringLiteral("%D"), d); }

  // The notes of `count` starts, waiting a few seconds at most for them.
  QList<Note> WaitForNotes(qsizetype count) {
    QDir notes(d + QStringLiteral("/notes"));
    QElapsedTimer timer;
    timer.start();
    while (notes.entryList(QDir::Files).size() < count && timer.elapsed() < 5000) {
      QCoreApplication::processEvents();
      QThread::msleep(10);
    }
    QList<Note> result;
    for (const QString& name : notes.entryList(QDir::Files)) {
      QFile f(notes.filePath(name));
      if (!f.open(QIODevice::ReadOnly)) continue;
      QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
      // Each line the script writes ends in a newline, so the split leaves one empty string at the
      // end. For "p\nf\n|\na\n" the split gives five items; dropping the last leaves program p,
      // folder f, tokens "|" and arguments ["a"].
      if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      // A file without at least the program, folder and token lines is not a note of a start.
      if (lines.size() < 3) continue;
      result.append({lines[0], lines[1], lines[2], lines.mid(3)});
      f.close();
      notes.remove(name);
    }
    return result;
  }

  // After a start that should not have happened: nothing turns up.
  QList<Note> NotesAfterAWhile() {
    QThread::msleep(200);
    return WaitForNotes(0);
  }

  // Builds a profile named "Provider" whose Programs are the given lines, and runs LaunchPrograms
  // with the English texts the box checks compare against.
  void Launch(const QStringList& lines) {
    TKesConnection profile(QStringLiteral("Provider"));
    profile.Programs = lines;
    LaunchPrograms(profile, EnglishText);
  }
};

// ---------------------------------------------------------------------------
// The command line's words.

TEST(CommandLine, SplitsLikeAShellWithoutInterpretingAnything) {
  struct Case {
    QString line;
    QStringList words;
  };
  // "'it''s'" shows that quoted parts next to each other join into one word. "a '' b" shows that
  // an empty quoted pair still makes a word, while plain blanks make none. A backslash before a
  // newline removes both, but a lone backslash at the end is kept.
  const Case cases[] = {
      {QString(), {}},
      {QStringLiteral(" \t  "), {}},
      {QStringLiteral("  a b\tc  "),
       {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
      {QStringLiteral("'a b' c"), {QStringLiteral("a b"), QStringLiteral("c")}},
      {QStringLiteral("\"a b\"c"), {QStringLiteral("a bc")}},
      {QStringLiteral("a\\ b"), {QStringLiteral("a b")}},
      {QStringLiteral("'it''s'"), {QStringLiteral("its")}},
      {QStringLiteral("a '' b"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
      {QStringLiteral("\"x\\\"y\" \"\\$\""), {QStringLiteral("x\"y"), QStringLiteral("$")}},
      // Inside double quotes a backslash before anything else stays.
      {QStringLiteral("\"a\\nb\""), {QStringLiteral("a\\nb")}},
      {QStringLiteral("'a\\b'"), {QStringLiteral("a\\b")}},
      {QStringLiteral("a\\\nb"), {QStringLiteral("ab")}},
      {QStringLiteral("a\\"), {QStringLiteral("a\\")}},
      // No shell: variables, globs, redirections and separators are plain text.
      {QStringLiteral("$HOME;rm *|x>y `id` &"),
       {QStringLiteral("$HOME;rm"), QStringLiteral("*|x>y"), QStringLiteral("`id`"),
        QStringLiteral("&")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    const auto words = kes::shell::SplitCommandLine(c.line);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, c.words);
  }
}

TEST(CommandLine, UnbalancedQuotesAreRefused) {
  // Each line opens a quote that never closes; in the last one the escaped double quote does not
  // end the quoted part. The splitter returns no value at all rather than the words read so far.
  for (const QString& line : {QStringLiteral("'abc"), QStringLiteral("\"abc"),
                              QStringLiteral("a 'b\" c"), QStringLiteral("\"a\\\"")}) {
    SCOPED_TRACE(line.toStdString());
    EXPECT_FALSE(kes::shell::SplitCommandLine(line).has_value());
  }
}

// ---------------------------------------------------------------------------
// The two calls on their own: the system's numbers.

TEST_F(Launcher, WinExecFailuresCarryTheSystemsNumbers) {
  struct Case {
    QString line;
    unsigned result;
  };
  // Expected results are the Windows error numbers. A missing file gives file-not-found, a missing
  // folder on the way gives path-not-found, and a file that exists but cannot run, a folder, or a
  // line with an unbalanced quote gives bad-format. An empty or blank line counts as a missing
  // file.
  const Case cases[] = {
      {QString(), ERROR_FILE_NOT_FOUND},
      {QStringLiteral("   "), ERROR_FILE_NOT_FOUND},
      {QStringLiteral("%D/missing"), ERROR_FILE_NOT_FOUND},
      {QStringLiteral("kes-no-such-program-here"), ERROR_FILE_NOT_FOUND},
      {QStringLiteral("%D/nothere/tool"), ERROR_PATH_NOT_FOUND},
      {QStringLiteral("%D/plain.exe"), ERROR_BAD_FORMAT},     // not executable
      {QStringLiteral("%D/my tools"), ERROR_FILE_NOT_FOUND},  // "%D/my" then "tools"
      {QStringLiteral("'%D/my tools'"), ERROR_BAD_FORMAT},    // a folder
      {QStringLiteral("'%D/tool"), ERROR_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    EXPECT_EQ(WinExec(In(c.line), SW_SHOWNOACTIVATE), c.result);
  }
  EXPECT_TRUE(NotesAfterAWhile().isEmpty());
}

TEST_F(Launcher, WinExecStartsTheProgramWithItsArguments) {
  // As with the Windows call, a result above 31 means WinExec started the program.
  EXPECT_GT(WinExec(In(QStringLiteral("'%D/my tools/tool' 'one two' three")), SW_SHOWNOACTIVATE),
            31u);
  const auto notes = WaitForNotes(1);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0].program, In(QStringLiteral("%D/my tools/tool")));
  EXPECT_EQ(notes[0].arguments, (QStringList{QStringLiteral("one two"), QStringLiteral("three")}));
  // No folder of its own: it runs where we run.
  EXPECT_EQ(notes[0].folder, Canonical(QDir::currentPath()));
}

TEST_F(Launcher, ShellExecuteResults) {
  struct Case {
    QString verb, file, params, directory;
    unsigned result;
  };
  // Every case fails before the opener is called: an unknown verb gives no-association, a missing
  // file or empty name gives file-not-found, and a missing folder, either in the path or as
  // working folder, gives path-not-found. An unbalanced quote here gives file-not-found, unlike
  // WinExec's bad-format.
  const Case cases[] = {
      {QStringLiteral("print"),
       QStringLiteral("%D/notes.url"),
       {},
       QStringLiteral("%D"),
       SE_ERR_NOASSOC},
      {QStringLiteral("open"), QString(), {}, QStringLiteral("%D"), SE_ERR_FNF},
      {QStringLiteral("open"), QStringLiteral("%D/missing"), {}, QStringLiteral("%D"), SE_ERR_FNF},
      {QStringLiteral("open"),
       QStringLiteral("%D/nothere/x"),
       {},
       QStringLiteral("%D"),
       SE_ERR_PNF},
      // The working folder must exist for a file.
      {QStringLiteral("open"),
       QStringLiteral("%D/notes.url"),
       {},
       QStringLiteral("%D/none"),
       SE_ERR_PNF},
      // A program in the working folder is not found by its bare name.
      {QStringLiteral("open"), QStringLiteral("tool x"), {}, QStringLiteral("%D"), SE_ERR_FNF},
      {QStringLiteral("open"), QStringLiteral("\"%D/tool"), {}, QStringLiteral("%D"), SE_ERR_FNF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.verb + QLatin1Char(' ') + c.file).toStdString());
    EXPECT_EQ(
        ShellExecute(nullptr, c.verb, In(c.file), c.params, In(c.directory), SW_SHOWNOACTIVATE),
        c.result);
  }
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(NotesAfterAWhile().isEmpty());

  // Nothing to open it with.
  openerAnswers = false;
  // With the file and folder present, the only failure left is the opener's own refusal, which
  // turns into no-association.
  EXPECT_EQ(ShellExecute(nullptr, QStringLiteral("open"), In(QStringLiteral("%D/notes.url")), {}, d,
                         SW_SHOWNOACTIVATE),
            SE_ERR_NOASSOC);
}

TEST_F(Launcher, ShellExecuteStartsProgramsWithTheWordsOfFileAndParams) {
  // The verb is matched regardless of case. The file's own words and the split params are joined
  // in order, giving a, b and "c d", and the program runs in the given directory. The second call
  // shows that an empty verb also starts a program.
  EXPECT_GT(
      ShellExecute(nullptr, QStringLiteral("OPEN"), In(QStringLiteral("%D/tool a")),
                   QStringLiteral("b 'c d'"), In(QStringLiteral("%D/my tools")), SW_SHOWNORMAL),
      32u);
  // A relative program path counts from the working folder.
  EXPECT_GT(ShellExecute(nullptr, QString(), QStringLiteral("./tool rel"), {}, d, SW_SHOWNORMAL),
            32u);
  auto notes = WaitForNotes(2);
  ASSERT_EQ(notes.size(), 2);
  // Notes come back in file-name order, so they are sorted by argument count to tell the two
  // starts apart: three arguments for the first, one for the second.
  std::sort(notes.begin(), notes.end(),
            [](const Note& a, const Note& b) { return a.arguments.size() > b.arguments.size(); });
  EXPECT_EQ(notes[0].arguments,
            (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c d")}));
  EXPECT_EQ(notes[0].folder, In(QStringLiteral("%D/my tools")));
  EXPECT_EQ(notes[1].arguments, QStringList{QStringLiteral("rel")});
  EXPECT_EQ(notes[1].folder, d);
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(Launcher, AnAddressNeedsNoWorkingFolder) {
  // An address skips the working-folder check. The folder that does not exist reaches the opener
  // as empty, while the existing one given with the mailto address is passed on unchanged.
  EXPECT_GT(ShellExecute(nullptr, QStringLiteral("open"), QStringLiteral("https://example.org/x"),
                         {}, In(QStringLiteral("%D/none")), SW_SHOWNOACTIVATE),
            32u);
  EXPECT_GT(ShellExecute(nullptr, QStringLiteral("open"), QStringLiteral("mailto:a@example.org"),
                         {}, d, SW_SHOWNOACTIVATE),
            32u);
  EXPECT_EQ(opened, (QList<Opened>{{QStringLiteral("https://example.org/x"), QString()},
                                   {QStringLiteral("mailto:a@example.org"), d}}));
}

// With SW_SHOWNOACTIVATE, the started program sees neither DESKTOP_STARTUP_ID nor
// XDG_ACTIVATION_TOKEN, so its token line is "|". With SW_SHOW, both reach it, giving
// "startup-1|token-1". The EnvOverride objects put both variables back when the test ends.
TEST_F(Launcher, OnlyTheNonActivatingStatesKeepTheFocusTokensAway) {
  EnvOverride startup("DESKTOP_STARTUP_ID", "startup-1");
  EnvOverride activation("XDG_ACTIVATION_TOKEN", "token-1");
  ASSERT_GT(WinExec(In(QStringLiteral("%D/tool quiet")), SW_SHOWNOACTIVATE), 31u);
  ASSERT_GT(WinExec(In(QStringLiteral("%D/tool normal")), SW_SHOW), 31u);
  const auto notes = WaitForNotes(2);
  ASSERT_EQ(notes.size(), 2);
  for (const Note& note : notes) {
    SCOPED_TRACE(note.arguments.join(QLatin1Char(' ')).toStdString());
    const bool quiet = note.arguments == QStringList{QStringLiteral("quiet")};
    EXPECT_EQ(note.tokens, quiet ? QStringLiteral("|") : QStringLiteral("startup-1|token-1"));
  }
}

// ---------------------------------------------------------------------------
// The launcher.

TEST_F(Launcher, EachKindOfLineStartsTheRightWay) {
  // bin/ goes in front of the old PATH so the kes-launcher-tool names resolve there. here is the
  // test process's own canonical folder, where .exe lines and programs found on PATH are expected
  // to run.
  EnvOverride path("PATH", QFile::encodeName(d + QStringLiteral("/bin:")) + qgetenv("PATH"));
  const QString here = Canonical(QDir::currentPath());
  struct Case {
    QString line;
    QString program;  // empty: nothing started
    QStringList arguments;
    QString folder;
  };
  const Case cases[] = {
      // No extension: through the shell's "open", which starts an executable
      // in the line's folder.
      {QStringLiteral("%D/tool a b"),
       QStringLiteral("%D/tool"),
       {QStringLiteral("a"), QStringLiteral("b")},
       QStringLiteral("%D")},
      // .exe: a command line, argument included; it runs where we run.
      {QStringLiteral("%D/tool.exe x"), QStringLiteral("%D/tool.exe"), {QStringLiteral("x")}, here},
      {QStringLiteral("%D/TOOL.EXE u"), QStringLiteral("%D/TOOL.EXE"), {QStringLiteral("u")}, here},
      {QStringLiteral("%D/tool.exe2 v"),
       QStringLiteral("%D/tool.exe2"),
       {QStringLiteral("v")},
       here},
      {QStringLiteral("\"%D/my tools/tool.exe\" y"),
       QStringLiteral("%D/my tools/tool.exe"),
       {QStringLiteral("y")},
       here},
      // Paths with blanks: quoted, escaped, or the whole line.
      {QStringLiteral("'%D/my tools/tool' 'two words' z"),
       QStringLiteral("%D/my tools/tool"),
       {QStringLiteral("two words"), QStringLiteral("z")},
       QStringLiteral("%D/my tools")},
      {QStringLiteral("%D/my\\ tools/tool z"),
       QStringLiteral("%D/my tools/tool"),
       {QStringLiteral("z")},
       QStringLiteral("%D/my tools")},
      {QStringLiteral("%D/my tools/tool"),
       QStringLiteral("%D/my tools/tool"),
       {},
       QStringLiteral("%D/my tools")},
      // A dot in a folder name makes no extension: "/" divides names too.
      {QStringLiteral("%D/site.com/tool w"),
       QStringLiteral("%D/site.com/tool"),
       {QStringLiteral("w")},
       QStringLiteral("%D/site.com")},
      // The last "/" lies in an argument: the program's folder counts.
      {QStringLiteral("%D/tool https://example.org/a"),
       QStringLiteral("%D/tool"),
       {QStringLiteral("https://example.org/a")},
       QStringLiteral("%D")},
      // Found on PATH, with and without an extension.
      {QStringLiteral("kes-launcher-tool p q"),
       QStringLiteral("%D/bin/kes-launcher-tool"),
       {QStringLiteral("p"), QStringLiteral("q")},
       here},
      {QStringLiteral("kes-launcher-tool.exe r"),
       QStringLiteral("%D/bin/kes-launcher-tool.exe"),
       {QStringLiteral("r")},
       here},
      // Nothing of it reaches a shell.
      {QStringLiteral("%D/tool $HOME;id `id` | >x"),
       QStringLiteral("%D/tool"),
       {QStringLiteral("$HOME;id"), QStringLiteral("`id`"), QStringLiteral("|"),
        QStringLiteral(">x")},
       QStringLiteral("%D")},
  };
  // Each case starts one line and waits for exactly one note; since WaitForNotes deletes what it
  // reads, no case sees another case's note.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    Launch({In(c.line)});
    const auto notes = WaitForNotes(1);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].program, In(c.program));
    EXPECT_EQ(notes[0].arguments, c.arguments);
    EXPECT_EQ(notes[0].folder, In(c.folder));
  }
  // All the lines here are programs, so no error box appears and the opener is never asked.
  EXPECT_TRUE(responder.Boxes().isEmpty());
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(Launcher, DocumentsAndAddressesOpenInTheirFolder) {
  struct Case {
    QString line;
    Opened expected;
  };
  // A document is opened with the part of its path up to and including the last "/" as folder, so
  // "%D/page.html" goes with "%D/". A quoted path with blanks is unquoted first.
  const Case cases[] = {
      {QStringLiteral("%D/notes.url"), {QStringLiteral("%D/notes.url"), QStringLiteral("%D/")}},
      {QStringLiteral("%D/page.html"), {QStringLiteral("%D/page.html"), QStringLiteral("%D/")}},
      {QStringLiteral("%D/readme"), {QStringLiteral("%D/readme"), QStringLiteral("%D/")}},
      {QStringLiteral("%D/my tools/read me.txt"),
       {QStringLiteral("%D/my tools/read me.txt"), QStringLiteral("%D/my tools/")}},
      {QStringLiteral("'%D/my tools/read me.txt'"),
       {QStringLiteral("%D/my tools/read me.txt"), QStringLiteral("%D/my tools/")}},
      // Its "folder" https://example.org/ is none: it opens without one.
      {QStringLiteral("https://example.org/x"),
       {QStringLiteral("https://example.org/x"), QString()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    opened.clear();
    Launch({In(c.line)});
    EXPECT_EQ(opened, QList<Opened>{(Opened{In(c.expected.file), In(c.expected.directory)})});
  }
  EXPECT_TRUE(responder.Boxes().isEmpty());
  EXPECT_TRUE(NotesAfterAWhile().isEmpty());
}

TEST_F(Launcher, LinesThatCannotStartGetAnErrorBoxEach) {
  // Each failing line must give exactly one box: caption Error, the catalogue text with the line
  // in place of "%s", an OK button only, the error icon and the foreground flag. For "%D/100%s",
  // the "%s" inside the line is not replaced a second time.
  const QStringList failing = {
      QStringLiteral("example.com"),  // kind com: a command line, no such program
      QStringLiteral("www.host.com"),
      QStringLiteral("https://www.example.com"),  // an address, but still kind com
      QStringLiteral("%D/missing"),
      QStringLiteral("%D/nothere/tool"),
      QStringLiteral("%D/plain.exe"),  // not executable
      QStringLiteral("'%D/tool"),
      QStringLiteral("%D/100%s"),  // the placeholder in the line stays as it is
  };
  for (const QString& line : failing) {
    SCOPED_TRACE(line.toStdString());
    const int before = static_cast<int>(responder.Boxes().size());
    Launch({In(line)});
    ASSERT_EQ(responder.Boxes().size(), before + 1);
    const kes::MessageBoxRecord& box = responder.Boxes().last();
    EXPECT_EQ(box.caption, QStringLiteral("Error"));
    EXPECT_EQ(box.text, QStringLiteral("Could not start the application ") + In(line));
    EXPECT_EQ(box.Buttons(), unsigned{MB_OK});
    EXPECT_EQ(box.Icon(), unsigned{MB_ICONERROR});
    EXPECT_TRUE(box.Foreground());
  }
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(NotesAfterAWhile().isEmpty());
}

TEST_F(Launcher, AFailureDoesNotStopTheOtherLines) {
  // Lines are handled in order: the two failures give two boxes in the order of their lines, while
  // the tool still starts and the document is still handed to the opener.
  Launch({QStringLiteral("example.com"), In(QStringLiteral("%D/tool after")),
          In(QStringLiteral("%D/missing")), In(QStringLiteral("%D/notes.url"))});
  EXPECT_EQ(responder.Captions(), (QStringList{QStringLiteral("Error"), QStringLiteral("Error")}));
  ASSERT_EQ(responder.Boxes().size(), 2);
  EXPECT_TRUE(responder.Boxes()[0].text.endsWith(QStringLiteral(" example.com")));
  EXPECT_TRUE(responder.Boxes()[1].text.endsWith(In(QStringLiteral(" %D/missing"))));
  const auto notes = WaitForNotes(1);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0].arguments, QStringList{QStringLiteral("after")});
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(Launcher, AnEmptyListDoesNothing) {
  Launch({});
  EXPECT_TRUE(responder.Boxes().isEmpty());
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(NotesAfterAWhile().isEmpty());
}

// The error box runs a message loop; the options dialog may change the list
// meanwhile. The launcher goes on with the lines it was given.
class ChangingResponder : public kes::ModalResponder {
 public:
  std::function<void()> onBox;
  QStringList texts;
  int AnswerMessageBox(const kes::MessageBoxRecord& box) override {
    texts.append(box.text);
    if (onBox) onBox();
    return IDOK;
  }
  std::optional<int> AnswerDialog(QDialog*) override { return 0; }
};

TEST_F(Launcher, TheListMayChangeWhileABoxIsShown) {
  ChangingResponder changing;
  // This object replaces the fixture's responder for the launch and is swapped back before the
  // checks.
  kes::SetModalResponder(&changing);
  TKesConnection profile(QStringLiteral("Provider"));
  profile.Programs = {QStringLiteral("%1.com").arg(QStringLiteral("first")),
                      QStringLiteral("%1.com").arg(QStringLiteral("second"))};
  // During each box, the profile's list is replaced by a single line. Both original lines still
  // get their box and "other.com" never does, which shows that LaunchPrograms works on the list as
  // it stood when it was called.
  changing.onBox = [&profile] { profile.Programs = {QStringLiteral("other.com")}; };
  LaunchPrograms(profile, EnglishText);
  kes::SetModalResponder(&responder);
  EXPECT_EQ(changing.texts,
            (QStringList{QStringLiteral("Could not start the application first.com"),
                         QStringLiteral("Could not start the application second.com")}));
}

}  // namespace
