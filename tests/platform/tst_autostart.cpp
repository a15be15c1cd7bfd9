/*
 * Checks that the user's Run key of the emulated registry is stored as desktop entry files in an
 * autostart folder, one `.desktop` file per value. The `RegistryAutostart` fixture adds two path
 * helpers on top of `Registry`, which supplies `hive_`, `kRun` and the read helpers used here.
 * Each test opens `kRun` through a `TRegistry` and then compares what the registry calls report
 * with the files on disk. Some tests write through the registry and inspect the files; others
 * write files directly, as another program would, and check how the registry reads them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>

#include "platform/Registry.h"
#include "support/RegistryFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace kes::regtest;

// ---------------------------------------------------------------------------
// The Run key: XDG autostart entries

class RegistryAutostart : public Registry {
 protected:
  // Maps a value name to its entry file, for example "Kestrelon" to
  // `<AutostartDir>/Kestrelon.desktop`; the tests rely on this one-to-one naming.
  QString EntryFile(const QString& name) const {
    return hive_.AutostartDir() + u'/' + name + QStringLiteral(".desktop");
  }
  // Lists hidden files too, sorted by name, so a leftover hidden temporary from the writer would
  // make the single-file comparisons fail.
  QStringList FilesIn(const QString& dir) const {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
};

TEST_F(RegistryAutostart, WriteCreatesADesktopEntryThatReadsBack) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  reg.WriteString(QStringLiteral("Kestrelon"), QStringLiteral("/opt/kestrelon/bin/kestrelon"));

  // Name comes from the value name and Exec from the data; a plain path needs no quoting, so Exec
  // holds it unchanged.
  EXPECT_EQ(Slurp(EntryFile(QStringLiteral("Kestrelon"))),
            QByteArray("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Kestrelon\n"
                       "Exec=/opt/kestrelon/bin/kestrelon\n"
                       "X-GNOME-Autostart-enabled=true\n"));
  // The entry is readable only by its owner, whatever mode a default file would get.
  EXPECT_EQ(ModeOf(EntryFile(QStringLiteral("Kestrelon"))), 0600);
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(FilesIn(hive_.AutostartDir()), QStringList{QStringLiteral("Kestrelon.desktop")});

  EXPECT_TRUE(reg.ValueExists(QStringLiteral("Kestrelon")));
  EXPECT_EQ(reg.GetDataType(QStringLiteral("Kestrelon")), TRegDataType::rdString);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("Kestrelon")), REG_SZ);
  EXPECT_EQ(reg.ReadString(QStringLiteral("Kestrelon")),
            QStringLiteral("/opt/kestrelon/bin/kestrelon"));
  // 28 is the character count of "/opt/kestrelon/bin/kestrelon"; no terminating null is counted.
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("Kestrelon")), 28);
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names, QStringList{QStringLiteral("Kestrelon")});

  // Overwriting replaces the entry.
  reg.WriteString(QStringLiteral("Kestrelon"), QStringLiteral("/usr/bin/kestrelon"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("Kestrelon")), QStringLiteral("/usr/bin/kestrelon"));
  EXPECT_EQ(FilesIn(hive_.AutostartDir()), QStringList{QStringLiteral("Kestrelon.desktop")});

  EXPECT_TRUE(reg.DeleteValue(QStringLiteral("Kestrelon")));
  EXPECT_FALSE(QFile::exists(EntryFile(QStringLiteral("Kestrelon"))));
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("Kestrelon")));
  // The file is already gone, so the second delete reports false instead of throwing.
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("Kestrelon")));  // saving "off" twice is harmless
  // `Thrown` turns the exception into its message; a value that no longer exists fails as a data
  // read, not as a missing key.
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("Kestrelon")); }),
            "Failed to get data for 'Kestrelon'");
}

TEST_F(RegistryAutostart, ExecLineQuotesThePath) {
  struct Case {
    const char* path;
    const char* execLine;  // as it stands in the file
  };
  // The rules these cases pin down: a path with a space or a shell character is put in quotes; `%`
  // is doubled whether or not the path is quoted; a newline inside quotes becomes the two
  // characters backslash and n.
  const Case cases[] = {
      {"/usr/bin/kestrelon", "Exec=/usr/bin/kestrelon"},
      {"/opt/My Apps/kestrelon", "Exec=\"/opt/My Apps/kestrelon\""},
      {"/opt/100%/kestrelon", "Exec=/opt/100%%/kestrelon"},
      {"/opt/50% off/kes", "Exec=\"/opt/50%% off/kes\""},
      // Inside quotes ", `, $ and \ take a backslash, which the file's own
      // string escaping doubles.
      {"/opt/a\"b`c$d\\e", "Exec=\"/opt/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e\""},
      {"/opt/it's/(x)&y;z", "Exec=\"/opt/it's/(x)&y;z\""},
      {"/opt/new\nline", "Exec=\"/opt/new\\nline\""},
  };
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  for (const auto& c : cases) {
    const QString path = QString::fromUtf8(c.path);
    reg.WriteString(QStringLiteral("Kestrelon"), path);
    // The file is split on newlines so that the expected Exec line has to match a whole line, not
    // just part of one.
    const QList<QByteArray> lines = Slurp(EntryFile(QStringLiteral("Kestrelon"))).split('\n');
    EXPECT_TRUE(lines.contains(QByteArray(c.execLine))) << c.path << "\n"
                                                        << lines.join('\n').constData();
    // Every case must read back as the original path, so the reader undoes the quoting, the `%%`
    // and the escapes.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Kestrelon")), path) << c.path;
  }
}

// The key path is matched without regard to case, and extra leading or trailing backslashes are
// ignored. A relative `OpenKey` from the parent key reaches the same folder.
TEST_F(RegistryAutostart, AnySpellingOfTheKeyIsTheAutostartFolder) {
  {
    TRegistry reg;
    ASSERT_TRUE(
        reg.OpenKey(QStringLiteral("SOFTWARE\\microsoft\\Windows\\CurrentVersion\\RUN"), true));
    reg.WriteString(QStringLiteral("First"), QStringLiteral("/bin/first"));
  }
  {
    TRegistry reg;
    ASSERT_TRUE(
        reg.OpenKey(QStringLiteral("\\\\Software\\Microsoft\\Windows\\CurrentVersion\\"), true));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Run\\\\"), true));  // relative
    reg.WriteString(QStringLiteral("Second"), QStringLiteral("/bin/second"));
  }
  EXPECT_TRUE(QFile::exists(EntryFile(QStringLiteral("First"))));
  EXPECT_TRUE(QFile::exists(EntryFile(QStringLiteral("Second"))));
  // Both writes landed in the one folder, whichever spelling was used.
  EXPECT_EQ(ValueNames(kRun), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

  // The values live in the folder, not in the hive.
  const QString elsewhere = hive_.Dir() + QStringLiteral("/elsewhere");
  // After the folder is redirected the key has no values, which shows the names are read from the
  // folder each time and not kept anywhere else.
  kes::registry::SetAutostartDir(elsewhere);
  EXPECT_TRUE(ValueNames(kRun).isEmpty());
  TRegistry reg;
  // Opening without create succeeds even though the new folder does not exist yet.
  ASSERT_TRUE(reg.OpenKey(kRun, false));  // always opens
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("First")));
  // Opening with create makes the missing folder.
  ASSERT_TRUE(reg.OpenKey(kRun, true));  // and makes the folder when asked to create
  EXPECT_TRUE(QFileInfo(elsewhere).isDir());

  // Only the user's Run key is the autostart folder.
  kes::registry::SetAutostartDir(hive_.AutostartDir());
  // The same path under `HKEY_LOCAL_MACHINE` cannot be opened.
  TRegistry machine(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(machine.OpenKeyReadOnly(kRun));
}

TEST_F(RegistryAutostart, KeyShowsUnderItsParent) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  // The Run key is reported under `\Software\Microsoft\Windows\CurrentVersion` as a subkey named
  // "Run".
  EXPECT_TRUE(reg.KeyExists(kRun));
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion")),
            QStringList{QStringLiteral("Run")});
  // Deleting the key drops the key but not the entries: the folder holds
  // other programs' entries too.
  kes::test::WriteFile(EntryFile(QStringLiteral("Other")), "[Desktop Entry]\nExec=/bin/other\n");
  // The delete reports success, yet the entry written by hand survives it.
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("\\Software\\Microsoft")));
  EXPECT_TRUE(QFile::exists(EntryFile(QStringLiteral("Other"))));
}

// Each bad name must fail on write, be absent, and fail to delete. At the end the file outside is
// untouched and the autostart folder is still empty.
TEST_F(RegistryAutostart, UnsafeNamesAreRefused) {
  const QString outside = hive_.Dir() + QStringLiteral("/config/victim.desktop");
  kes::test::WriteFile(outside, "keep me");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  // Empty and dot names, names with a slash, absolute paths and names holding control characters
  // are all refused.
  const char* names[] = {"", ".", "..", "../victim", "a/b", "/tmp/x", "two\nlines", "tab\there"};
  for (const char* n : names) {
    const QString name = QString::fromLatin1(n);
    EXPECT_EQ(Thrown([&] { reg.WriteString(name, QStringLiteral("/bin/evil")); }),
              "Failed to set data for '" + std::string(n) + "'")
        << n;
    EXPECT_FALSE(reg.ValueExists(name)) << n;
    EXPECT_FALSE(reg.DeleteValue(name)) << n;
  }
  EXPECT_EQ(Slurp(outside), QByteArray("keep me"));
  EXPECT_TRUE(FilesIn(hive_.AutostartDir()).isEmpty());
  EXPECT_EQ(FilesIn(hive_.Dir() + QStringLiteral("/config")),
            QStringList{QStringLiteral("victim.desktop")});
}

// Only `REG_SZ` strings are accepted, and a path with an embedded NUL is refused too. Each refusal
// happens before any file is made, as the empty folder check afterwards shows.
TEST_F(RegistryAutostart, OnlyProgramPathsCanBeWritten) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  const QString name = QStringLiteral("Kestrelon");
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(name, 1); }), "Failed to set data for 'Kestrelon'");
  EXPECT_EQ(Thrown([&] { reg.WriteBool(name, true); }), "Failed to set data for 'Kestrelon'");
  EXPECT_EQ(Thrown([&] { reg.WriteBinaryData(name, "x"); }), "Failed to set data for 'Kestrelon'");
  EXPECT_EQ(Thrown([&] { reg.WriteExpandString(name, QStringLiteral("/bin/x")); }),
            "Failed to set data for 'Kestrelon'");
  EXPECT_EQ(Thrown([&] {
              reg.WriteString(name, QStringLiteral("/bin/x") + QChar(0) + QStringLiteral("y"));
            }),
            "Failed to set data for 'Kestrelon'");
  EXPECT_TRUE(FilesIn(hive_.AutostartDir()).isEmpty());
  reg.WriteString(name, QStringLiteral("/bin/x"));
  // Once a string value exists, a typed read of it fails with a type error, not a data error.
  EXPECT_EQ(Thrown([&] { reg.ReadInteger(name); }), "Invalid data type for 'Kestrelon'");
  EXPECT_EQ(Thrown([&] { reg.ReadBinaryData(name); }), "Invalid data type for 'Kestrelon'");
}

// Only the plain `Exec` key of the main group counts. Localized keys, comments and `Exec` inside
// action groups are skipped, and spaces around `=` are trimmed.
TEST_F(RegistryAutostart, ForeignEntriesReadBestEffort) {
  kes::test::WriteFile(EntryFile(QStringLiteral("Editor")),
       "[Desktop Entry]\nName=Editor\nExec[de]=/bin/nein\n# Exec=/bin/comment\n"
       "Exec = /usr/bin/editor --session %U\n"
       "[Desktop Action New]\nExec=/usr/bin/editor --new\n");
  kes::test::WriteFile(EntryFile(QStringLiteral("Escaped")), "[Desktop Entry]\nExec=\"/opt/with\\sspace/app\"\n");
  kes::test::WriteFile(EntryFile(QStringLiteral("NoExec")), "[Desktop Entry]\nType=Application\n");
  kes::test::WriteFile(EntryFile(QStringLiteral("Huge")),
       "[Desktop Entry]\nExec=" + QByteArray(200000, 'a') + '\n');
  kes::test::WriteFile(EntryFile(QStringLiteral("Broken")), "[Desktop Entry]\nExec=\"/opt/unterminated\n");
  QDir().mkpath(EntryFile(QStringLiteral("Folder")));  // not an entry
  kes::test::WriteFile(hive_.AutostartDir() + QStringLiteral("/notes.txt"), "x");

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(kRun));
  EXPECT_EQ(reg.ReadString(QStringLiteral("Editor")),
            QStringLiteral("/usr/bin/editor --session %U"));
  // Inside quotes `\s` decodes to a space.
  EXPECT_EQ(reg.ReadString(QStringLiteral("Escaped")), QStringLiteral("/opt/with space/app"));
  // An unterminated quote is read back literally, with the opening quote kept.
  EXPECT_EQ(reg.ReadString(QStringLiteral("Broken")), QStringLiteral("\"/opt/unterminated"));
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("NoExec")));
  // A file with no Exec still counts as a value, but reading it fails.
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("NoExec")); }),
            "Failed to get data for 'NoExec'");
  // The 200000-byte command is refused on read rather than returned.
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("Huge")); }),
            "Failed to get data for 'Huge'");
  // A folder whose name ends in `.desktop` is not a value.
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("Folder")));
  QStringList names;
  reg.GetValueNames(names);
  // Only `.desktop` files are listed, sorted, with the extension dropped; `notes.txt` is left out.
  EXPECT_EQ(names, QStringLiteral("Broken,Editor,Escaped,Huge,NoExec").split(u','));
}

// An entry the desktop has switched off does not start with the session, so
// it is no value of the key; removing it, or writing the value anew (the
// user's own choice), still works on its file. Only the main group counts.
TEST_F(RegistryAutostart, EntriesTheDesktopSwitchedOffAreAbsent) {
  const struct {
    const char* what;
    QByteArray extra;
    bool present;
  } cases[] = {
      {"nothing more", "", true},
      {"hidden", "Hidden=true\n", false},
      {"hidden, spaced", "Hidden = true\n", false},
      {"not hidden", "Hidden=false\n", true},
      {"switched off", "X-GNOME-Autostart-enabled=false\n", false},
      {"switched on", "X-GNOME-Autostart-enabled=true\n", true},
      {"hidden only in an action", "[Desktop Action x]\nHidden=true\n", true},
      {"switched off only in an action",
       "[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n", true},
  };
  const QString name = QStringLiteral("Tool");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same base entry is used for every case, and only the trailing lines differ.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=/usr/bin/tool\n" + c.extra;
    kes::test::WriteFile(EntryFile(name), entry);
    QStringList names;
    reg.GetValueNames(names);
    EXPECT_EQ(reg.ValueExists(name), c.present);
    EXPECT_EQ(names.contains(name), c.present);
    EXPECT_EQ(reg.GetDataType(name), c.present ? TRegDataType::rdString : TRegDataType::rdUnknown);
    // 13 is the length of "/usr/bin/tool"; an absent value reports -1.
    EXPECT_EQ(reg.GetDataSize(name), c.present ? 13 : -1);
    EXPECT_EQ(Thrown([&] { reg.ReadString(name); }),
              c.present ? "(nothing thrown)" : "Failed to get data for 'Tool'");

    EXPECT_TRUE(reg.DeleteValue(name));
    EXPECT_FALSE(QFileInfo::exists(EntryFile(name)));

    // The file is put back in its switched-off form, so that WriteString has to replace it with an
    // entry that is switched on and reads as present.
    kes::test::WriteFile(EntryFile(name), entry);
    reg.WriteString(name, QStringLiteral("/opt/tool"));
    EXPECT_TRUE(reg.ValueExists(name));
    EXPECT_EQ(reg.ReadString(name), QStringLiteral("/opt/tool"));
    EXPECT_TRUE(reg.DeleteValue(name));
  }
}

// A key the format allows once per group, given twice in the main group: the
// switches count as last written, the command as first written, also when
// the main group starts again after an action.
TEST_F(RegistryAutostart, KeysGivenTwiceInTheMainGroup) {
  const struct {
    const char* what;
    QByteArray lines;
    bool present;
    const char* command;
  } cases[] = {
      {"Exec twice", "Exec=/usr/bin/first\nExec=/usr/bin/second --x\n", true, "/usr/bin/first"},
      {"Exec again after an action",
       "Exec=/usr/bin/first\n[Desktop Action a]\nExec=/a\n"
       "[Desktop Entry]\nExec=/usr/bin/second\n",
       true, "/usr/bin/first"},
      {"hidden, then not", "Exec=/usr/bin/tool\nHidden=true\nHidden=false\n", true,
       "/usr/bin/tool"},
      {"not hidden, then hidden", "Exec=/usr/bin/tool\nHidden=false\nHidden=true\n", false, ""},
      {"switched off, then on",
       "Exec=/usr/bin/tool\nX-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n",
       true, "/usr/bin/tool"},
      {"switched on, then off",
       "Exec=/usr/bin/tool\nX-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n",
       false, ""},
  };
  const QString name = QStringLiteral("Twice");
  TRegistry reg;
  // Read-only access is enough here, since the entries are written straight to disk.
  ASSERT_TRUE(reg.OpenKeyReadOnly(kRun));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file, so no earlier case can change the later results.
    kes::test::WriteFile(EntryFile(name), "[Desktop Entry]\nType=Application\n" + c.lines);
    EXPECT_EQ(reg.ValueExists(name), c.present);
    EXPECT_EQ(Thrown([&] { reg.ReadString(name); }),
              c.present ? "(nothing thrown)" : "Failed to get data for 'Twice'");
    if (c.present) {
      // The switch lines do not affect which Exec is chosen: it stays the first one in the main
      // group.
      EXPECT_EQ(reg.ReadString(name), QString::fromLatin1(c.command));
    }
  }
}

}  // namespace
