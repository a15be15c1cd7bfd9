#include <gtest/gtest.h>
#include <sqlite3.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace {

using kes::registry::DamageReport;

const QString kProduct = QStringLiteral("\\Software\\Norvale\\Kestrelon");
const QString kRun = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");

// The message of the ERegistryException that `f` throws.
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERegistryException& e) {
    return e.Message().toStdString();
  }
  return "(nothing thrown)";
}

QByteArray Slurp(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

int ModeOf(const QString& path) {
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Runs SQL on a hive file through a connection of its own, as another
// program (or a damaged disk) might change it.
void Sql(const QString& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  const std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The one number a query gives, through a connection of its own: what
// another program sees of the hive.
qint64 CountOutside(const QString& file, const QString& sql) {
  sqlite3* db = nullptr;
  qint64 n = -1;
  if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// Whether another program could start writing to the hive right now.
bool CanWriteOutside(const QString& file) {
  sqlite3* db = nullptr;
  bool free = false;
  if (sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK) {
    free = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (free) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return free;
}

class Registry : public ::testing::Test {
 protected:
  // Closes every connection so that the next access reads the files anew.
  void Reopen() {
    kes::registry::SetHivePath(HKEY_CURRENT_USER, hive_.UserHive());
    kes::registry::SetHivePath(HKEY_LOCAL_MACHINE, hive_.MachineHive());
  }

  QStringList ValueNames(const QString& key, HKEY root = HKEY_CURRENT_USER) {
    TRegistry reg(root);
    QStringList names;
    if (reg.OpenKeyReadOnly(key)) reg.GetValueNames(names);
    return names;
  }

  QStringList KeyNames(const QString& key) {
    TRegistry reg;
    QStringList names;
    if (reg.OpenKeyReadOnly(key)) reg.GetKeyNames(names);
    return names;
  }

  kes::test::TempHive hive_;
};

// ---------------------------------------------------------------------------
// Batches

// Changes made under a batch reach other programs together, when the
// outermost batch ends or a window is about to show; this process sees them
// at once. Until its first change a batch holds nothing.
TEST_F(Registry, WriteBatchCommitsItsChangesTogether) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));  // the hive exists
  const QString file = hive_.UserHive();
  const auto outside = [&](const char* key) {
    return CountOutside(file, QStringLiteral("SELECT count(*) FROM keys WHERE name = '%1'")
                                  .arg(QLatin1StringView(key)));
  };
  {
    const kes::registry::WriteBatch batch;
    EXPECT_TRUE(CanWriteOutside(file));
    ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\First\\Deeper"), true));
    reg.WriteInteger(QStringLiteral("x"), 1);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("x")), 1);
    EXPECT_EQ(outside("Deeper"), 0);
    EXPECT_FALSE(CanWriteOutside(file));
    {
      const kes::registry::WriteBatch inner;
      EXPECT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Inner"), true));
    }
    EXPECT_EQ(outside("Inner"), 0);  // only the outermost batch commits
    {
      kes::test::ScriptedResponder responder;
      responder.QueueAnswer(IDOK);
      MessageBox(nullptr, QStringLiteral("text"), QStringLiteral("caption"), MB_OK);
    }
    EXPECT_EQ(outside("Deeper"), 1);
    EXPECT_EQ(outside("Inner"), 1);
    EXPECT_TRUE(CanWriteOutside(file));
    EXPECT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\After"), true));
    EXPECT_EQ(outside("After"), 0);
  }
  EXPECT_EQ(outside("After"), 1);
  EXPECT_TRUE(CanWriteOutside(file));

  Reopen();
  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly(kProduct + QStringLiteral("\\First\\Deeper")));
  EXPECT_EQ(again.ReadInteger(QStringLiteral("x")), 1);
}

// What a window's own code writes while it runs (settings the user has just
// confirmed) is not gathered: it reaches the file before the window closes,
// and the hive stays free for other programs while the batch goes on.
TEST_F(Registry, WriteBatchGathersNothingWhileAWindowRuns) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  const QString file = hive_.UserHive();
  const auto saved = [&] {
    return CountOutside(file, QStringLiteral("SELECT count(*) FROM vals WHERE name = 'saved'"));
  };
  const kes::registry::WriteBatch batch;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Before"), true));
  {
    kes::test::ScriptedResponder responder;
    responder.QueueDialog([&](QDialog*) -> std::optional<int> {
      TRegistry options;
      // Even a batch of the window's own gathers nothing.
      const kes::registry::WriteBatch inner;
      EXPECT_TRUE(options.OpenKey(kProduct + QStringLiteral("\\Options"), true));
      options.WriteInteger(QStringLiteral("saved"), 1);
      EXPECT_EQ(saved(), 1);
      EXPECT_TRUE(CanWriteOutside(file));
      return QDialog::Accepted;
    });
    QDialog dialog;
    EXPECT_EQ(ShowModal(&dialog), int(QDialog::Accepted));
  }
  EXPECT_EQ(saved(), 1);
  EXPECT_TRUE(CanWriteOutside(file));
  EXPECT_EQ(CountOutside(file, QStringLiteral("SELECT count(*) FROM keys WHERE name = 'Before'")),
            1);

  // After the window the batch gathers again.
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\After"), true));
  EXPECT_FALSE(CanWriteOutside(file));
  EXPECT_TRUE(kes::registry::CommitGathered());
  EXPECT_TRUE(CanWriteOutside(file));
}

// Gathered changes whose connection went away before the commit never reach
// the file; that is a failure, also when a later change gathers anew.
TEST_F(Registry, GatheredChangesLostWithTheirConnectionAreReportedAsLost) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  const QString file = hive_.UserHive();
  const auto outside = [&](const char* key) {
    return CountOutside(file, QStringLiteral("SELECT count(*) FROM keys WHERE name = '%1'")
                                  .arg(QLatin1StringView(key)));
  };
  const kes::registry::WriteBatch batch;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Gone"), true));
  Reopen();  // closes the connection that holds the gathered transaction
  EXPECT_FALSE(kes::registry::CommitGathered());
  EXPECT_TRUE(kes::registry::CommitGathered());  // told once; nothing gathered since

  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Gone"), true));
  Reopen();
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Kept"), true));
  EXPECT_FALSE(kes::registry::CommitGathered());
  EXPECT_EQ(outside("Gone"), 0);
  EXPECT_EQ(outside("Kept"), 1);
  EXPECT_TRUE(CanWriteOutside(file));
}

// ---------------------------------------------------------------------------
// Values

TEST_F(Registry, ValuesOfEveryTypeSurviveReopening) {
  const QString longText(20000, QChar(u'x'));
  QByteArray withZeros("\0a\0b\xff", 5);
  QByteArray allBytes;
  for (int i = 0; i < 256; ++i) allBytes.append(char(i));
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Types"), true));
    const int ints[] = {0, 1, -1, INT_MIN, INT_MAX, 1000};
    for (int i : ints) reg.WriteInteger(QStringLiteral("int%1").arg(i), i);
    reg.WriteString(QStringLiteral("empty"), QString());
    reg.WriteString(QStringLiteral("text"), QStringLiteral("Grüße € \u4e2d"));
    reg.WriteString(QStringLiteral("long"), longText);
    reg.WriteExpandString(QStringLiteral("expand"), QStringLiteral("%HOME%\\bin"));
    reg.WriteBool(QStringLiteral("yes"), true);
    reg.WriteBool(QStringLiteral("no"), false);
    reg.WriteBinaryData(QStringLiteral("zeros"), withZeros);
    reg.WriteBinaryData(QStringLiteral("bytes"), allBytes);
    reg.WriteBinaryData(QStringLiteral("nothing"), QByteArray());
    reg.WriteString(QString(), QStringLiteral("default value"));
  }
  Reopen();

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Types"), false));
  for (int i : {0, 1, -1, INT_MIN, INT_MAX, 1000}) {
    const QString name = QStringLiteral("int%1").arg(i);
    EXPECT_EQ(reg.ReadInteger(name), i);
    EXPECT_EQ(reg.GetDataType(name), TRegDataType::rdInteger);
    EXPECT_EQ(reg.GetDataTypeRaw(name), REG_DWORD);
    EXPECT_EQ(reg.GetDataSize(name), 4);
  }
  EXPECT_EQ(reg.ReadString(QStringLiteral("empty")), QString());
  EXPECT_EQ(reg.ReadString(QStringLiteral("text")), QStringLiteral("Grüße € \u4e2d"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("long")), longText);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("text")), TRegDataType::rdString);
  EXPECT_EQ(reg.ReadString(QStringLiteral("expand")), QStringLiteral("%HOME%\\bin"));
  EXPECT_EQ(reg.GetDataType(QStringLiteral("expand")), TRegDataType::rdExpandString);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("expand")), REG_EXPAND_SZ);
  EXPECT_TRUE(reg.ReadBool(QStringLiteral("yes")));
  EXPECT_FALSE(reg.ReadBool(QStringLiteral("no")));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("yes")), 1);
  EXPECT_TRUE(reg.ReadBool(QStringLiteral("int-1")));  // any non-zero number
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("zeros")), withZeros);
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("bytes")), allBytes);
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("bytes")), 256);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("bytes")), TRegDataType::rdBinary);
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("nothing")));
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("nothing")), QByteArray());
  EXPECT_EQ(reg.ReadString(QString()), QStringLiteral("default value"));

  EXPECT_FALSE(reg.ValueExists(QStringLiteral("absent")));
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("absent")), -1);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("absent")), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("absent")), REG_NONE);
}

TEST_F(Registry, WriteReplacesTypeAndKeepsThePlaceInTheListing) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Connections\\ISP\\Programs"), true));
  // The order of a profile's programs is the order the values come back in.
  for (const char* name : {"zeta", "alpha", "mid"})
    reg.WriteString(QString::fromLatin1(name), QStringLiteral("prog"));
  reg.WriteInteger(QStringLiteral("zeta"), 7);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("zeta")), TRegDataType::rdInteger);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("zeta")), 7);

  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid")}));

  EXPECT_TRUE(reg.DeleteValue(QStringLiteral("alpha")));
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("alpha")));
  reg.WriteString(QStringLiteral("alpha"), QStringLiteral("again"));
  reg.GetValueNames(names);
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("zeta"), QStringLiteral("mid"), QStringLiteral("alpha")}));
}

TEST_F(Registry, WrongTypeReadsFailNamingTheValue) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Settings"), true));
  reg.WriteInteger(QStringLiteral("Number"), 5);
  reg.WriteString(QStringLiteral("Language"), QStringLiteral("1000"));  // an older release's format
  reg.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%TEMP%"));
  reg.WriteBinaryData(QStringLiteral("Blob"), QByteArray("\x01\x02\x03\x04", 4));

  using Read = std::function<void(const TRegistry&, const QString&)>;
  const Read readInt = [](const TRegistry& r, const QString& n) { r.ReadInteger(n); };
  const Read readBool = [](const TRegistry& r, const QString& n) { r.ReadBool(n); };
  const Read readString = [](const TRegistry& r, const QString& n) { r.ReadString(n); };
  const Read readBinary = [](const TRegistry& r, const QString& n) { r.ReadBinaryData(n); };
  struct Case {
    const char* value;
    Read read;
    const char* reader;
  };
  const Case cases[] = {
      {"Language", readInt, "ReadInteger"},       {"Language", readBool, "ReadBool"},
      {"Language", readBinary, "ReadBinaryData"}, {"Path", readInt, "ReadInteger"},
      {"Number", readString, "ReadString"},       {"Number", readBinary, "ReadBinaryData"},
      {"Blob", readInt, "ReadInteger"},           {"Blob", readBool, "ReadBool"},
      {"Blob", readString, "ReadString"},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromLatin1(c.value);
    EXPECT_EQ(Thrown([&] { c.read(reg, name); }),
              "Invalid data type for '" + std::string(c.value) + "'")
        << c.reader << " of " << c.value;
  }
  // ... and each read of an absent value says it could not get the data.
  for (const Read& read : {readInt, readBool, readString, readBinary})
    EXPECT_EQ(Thrown([&] { read(reg, QStringLiteral("Missing")); }),
              "Failed to get data for 'Missing'");
  // A failed read changes nothing.
  EXPECT_EQ(reg.ReadString(QStringLiteral("Language")), QStringLiteral("1000"));
}

TEST_F(Registry, OddStoredDataReadsAsCleanErrors) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Odd"), true));
    reg.WriteInteger(QStringLiteral("probe"), 1);
  }
  // Rows as a foreign or broken writer might leave them.
  struct Row {
    const char* name;
    const char* type;
    const char* data;
  };
  const Row rows[] = {
      {"short", "4", "x'0102'"},
      {"bigendian", "5", "x'00000001'"},
      {"hugetype", "1099511627776", "x'01'"},
      {"nul", "1", "x'6162006364'"},
      {"badutf8", "1", "x'41ff42c3'"},
      {"astext", "1", "'plain'"},
      {"huge", "3", "zeroblob(3000000)"},
      {"toobig", "3", "zeroblob(5000000)"},
  };
  for (const Row& r : rows) {
    const std::string sql = std::string("INSERT INTO vals(key, name, type, data) SELECT id, '") +
                            r.name + "', " + r.type + ", " + r.data +
                            " FROM keys WHERE name = 'Odd'";
    Sql(hive_.UserHive(), sql.c_str());
  }

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Odd")));
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("short")), 2);
  EXPECT_EQ(Thrown([&] { reg.ReadInteger(QStringLiteral("short")); }),
            "Failed to get data for 'short'");
  EXPECT_EQ(Thrown([&] { reg.ReadBool(QStringLiteral("short")); }),
            "Failed to get data for 'short'");

  EXPECT_EQ(reg.GetDataType(QStringLiteral("bigendian")), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("bigendian")), 5u);
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("bigendian")), QByteArray("\0\0\0\1", 4));
  EXPECT_EQ(Thrown([&] { reg.ReadInteger(QStringLiteral("bigendian")); }),
            "Invalid data type for 'bigendian'");
  EXPECT_EQ(reg.GetDataType(QStringLiteral("hugetype")), TRegDataType::rdUnknown);
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("hugetype")); }),
            "Invalid data type for 'hugetype'");

  // The system's string read stops at the first zero character.
  EXPECT_EQ(reg.ReadString(QStringLiteral("nul")), QStringLiteral("ab"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("badutf8")).left(1), QStringLiteral("A"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("astext")), QStringLiteral("plain"));
  // Larger than any value we write: refused, not loaded.
  EXPECT_EQ(Thrown([&] { reg.ReadBinaryData(QStringLiteral("huge")); }),
            "Failed to get data for 'huge'");
  EXPECT_EQ(Thrown([&] { reg.ReadBinaryData(QStringLiteral("toobig")); }),
            "Failed to get data for 'toobig'");
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("probe")), 1);
}

TEST_F(Registry, LimitsRefuseOversizedNamesAndData) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Limits"), true));
  const QString longName(16384, QChar(u'n'));
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(longName, 1); }),
            "Failed to set data for '" + longName.toStdString() + "'");
  EXPECT_EQ(
      Thrown([&] { reg.WriteBinaryData(QStringLiteral("big"), QByteArray((1 << 20) + 1, 'x')); }),
      "Failed to set data for 'big'");
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("big")));
  reg.WriteBinaryData(QStringLiteral("max"), QByteArray(1 << 20, 'x'));
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("max")), 1 << 20);

  EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Limits\\") + QString(256, QChar(u'k')), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Limits"));
  EXPECT_TRUE(reg.OpenKey(QStringLiteral("\\Limits\\") + QString(255, QChar(u'k')), true));

  // A refused name deeper down leaves no trace of the new keys above it,
  // whether the path is opened or created, inside a batch or not.
  const QString badNames[] = {QString(256, QChar(u'k')), QStringLiteral("nul") + QChar(0)};
  for (const QString& bad : badNames) {
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(bad.size());
      SCOPED_TRACE(batched);
      std::optional<kes::registry::WriteBatch> batch;
      if (batched) batch.emplace();
      const QString path = QStringLiteral("\\Limits\\Parent\\Child\\") + bad;
      EXPECT_FALSE(reg.OpenKey(path, true));
      EXPECT_FALSE(reg.CreateKey(path));
      batch.reset();
      EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Limits\\Parent")));
      EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Limits\\") + QString(255, QChar(u'k')));
    }
  }
}

// ---------------------------------------------------------------------------
// Keys and paths

TEST_F(Registry, PathSpellingsReachTheSameKey) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Norvale\\Kestrelon\\"), true));
    reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  }
  const char* spellings[] = {
      "\\Software\\Norvale\\Kestrelon",   "Software\\Norvale\\Kestrelon",
      "\\Software\\Norvale\\Kestrelon\\", "\\\\Software\\\\Norvale\\\\\\Kestrelon\\\\",
      "\\SOFTWARE\\norvale\\KeStReLoN",
  };
  for (const char* spelling : spellings) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(spelling), false)) << spelling;
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Norvale\\Kestrelon")) << spelling;
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("FirstRun"))) << spelling;
    TRegistry fresh;  // nothing open: relative spellings start at the root
    EXPECT_TRUE(fresh.KeyExists(QString::fromLatin1(spelling))) << spelling;
  }
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software")), QStringList{QStringLiteral("Norvale")});
}

TEST_F(Registry, RelativePathsStartAtTheOpenKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Norvale"), true));
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Kestrelon\\Settings"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Norvale\\Kestrelon\\Settings"));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\Software\\Norvale\\Kestrelon")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("Kestrelon")));  // relative to ...\Settings
  ASSERT_TRUE(reg.CreateKey(QStringLiteral("Deep\\Deeper")));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("Deep\\Deeper")));
  EXPECT_TRUE(reg.KeyExists(kProduct + QStringLiteral("\\Settings\\Deep\\Deeper")));
  // An absolute path ignores the open key.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Other"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Other"));
  // Opening the root.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
  EXPECT_EQ(reg.CurrentPath(), QString());
  EXPECT_TRUE(reg.HasCurrentKey());
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\MixedCase"), true));
  reg.WriteInteger(QStringLiteral("SingleClick"), 3);
  reg.WriteInteger(QStringLiteral("SINGLECLICK"), 1);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("singleclick")), 1);
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names, QStringList{QStringLiteral("SingleClick")});

  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\software\\MIXEDCASE\\Sub"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\MixedCase\\Sub"));
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software")), QStringList{QStringLiteral("MixedCase")});
  // Only ASCII letters fold, as the system's registry does for our names.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\\u00C4"), true));
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\\u00E4"), true));
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software")).size(), 3);
}

TEST_F(Registry, OpenWithoutCreateLeavesThePreviousKeyOpen) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Does\\Not\\Exist"), false));
  EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("\\Does\\Not\\Exist")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Does")));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Norvale\\Kestrelon"));
  reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  // A key opened read-only refuses writes and deletes.
  ASSERT_TRUE(reg.OpenKeyReadOnly(kProduct));
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(QStringLiteral("FirstRun"), 1); }),
            "Failed to set data for 'FirstRun'");
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("FirstRun")));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("FirstRun")), 0);
  reg.CloseKey();
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_EQ(reg.CurrentPath(), QString());
}

TEST_F(Registry, ValuesWithNoKeyOpenLiveAtTheRoot) {
  TRegistry reg;
  reg.WriteInteger(QStringLiteral("AtRoot"), 42);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("AtRoot")), 42);
  TRegistry other;
  ASSERT_TRUE(other.OpenKey(QStringLiteral("\\"), false));
  EXPECT_EQ(other.ReadInteger(QStringLiteral("AtRoot")), 42);
  ASSERT_TRUE(other.OpenKey(QStringLiteral("\\Sub"), true));
  EXPECT_FALSE(other.ValueExists(QStringLiteral("AtRoot")));
}

TEST_F(Registry, DeleteKeyTakesTheSubtreeButNotSiblingsWithTheSamePrefix) {
  const QStringList keys =
      QStringLiteral("A\\B,A\\B\\C,A\\B\\C\\D,A\\BC,A\\B_,A\\B%,A\\Bx\\B,AB").split(u',');
  for (const auto& k : keys) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u'\\' + k, true));
    reg.WriteString(QStringLiteral("id"), k);
  }
  TRegistry reg;
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("\\a\\b\\")));
  for (const auto& k : keys) {
    const bool gone = k == QStringLiteral("A\\B") || k.startsWith(QStringLiteral("A\\B\\"));
    EXPECT_EQ(reg.KeyExists(u'\\' + k), !gone) << k.toStdString();
    if (!gone) {
      TRegistry check;
      ASSERT_TRUE(check.OpenKeyReadOnly(u'\\' + k));
      EXPECT_EQ(check.ReadString(QStringLiteral("id")), k);
    }
  }
  EXPECT_FALSE(reg.DeleteKey(QStringLiteral("\\A\\B")));
  EXPECT_FALSE(reg.DeleteKey(QStringLiteral("\\")));
  // Created again, the key is empty: nothing of the old subtree comes back.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\A\\B"), true));
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_FALSE(reg.HasSubKeys());
  // Relative to the open key.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\A"), false));
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("BC")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\A\\BC")));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\A\\B_")));
}

TEST_F(Registry, DeletedKeyRefusesWritesThroughAnOpenAccessor) {
  TRegistry holder;
  ASSERT_TRUE(holder.OpenKey(kProduct + QStringLiteral("\\Settings"), true));
  holder.WriteInteger(QStringLiteral("Language"), 1000);
  TRegistry migrator;
  ASSERT_TRUE(migrator.OpenKey(kProduct, true));
  ASSERT_TRUE(migrator.DeleteKey(QStringLiteral("Settings")));
  EXPECT_EQ(Thrown([&] { holder.WriteInteger(QStringLiteral("Language"), 0); }),
            "Failed to set data for 'Language'");
  EXPECT_EQ(Thrown([&] { holder.ReadInteger(QStringLiteral("Language")); }),
            "Failed to get data for 'Language'");
  EXPECT_FALSE(holder.ValueExists(QStringLiteral("Language")));
  EXPECT_FALSE(migrator.KeyExists(QStringLiteral("Settings")));
  // Opening it again with creation brings it back, empty.
  ASSERT_TRUE(holder.OpenKey(kProduct + QStringLiteral("\\Settings"), true));
  EXPECT_FALSE(holder.ValueExists(QStringLiteral("Language")));
}

TEST_F(Registry, EnumerationListsDirectChildrenOnly) {
  TRegistry reg;
  for (const char* k : {"\\Root\\beta\\deep", "\\Root\\Alpha", "\\Root\\Gamma\\x\\y"})
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(k), true));
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Root"), false));
  reg.WriteInteger(QStringLiteral("v1"), 1);
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("beta"), false));
  reg.WriteInteger(QStringLiteral("deeper value"), 1);

  EXPECT_EQ(
      KeyNames(QStringLiteral("\\Root")),
      (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma")}));
  EXPECT_EQ(ValueNames(QStringLiteral("\\Root")), QStringList{QStringLiteral("v1")});
  EXPECT_EQ(KeyNames(QStringLiteral("\\Root\\Alpha")), QStringList());

  TRegistry root;  // nothing open: the root key
  QStringList names;
  root.GetKeyNames(names);
  EXPECT_EQ(names, QStringList{QStringLiteral("Root")});
  EXPECT_TRUE(root.HasSubKeys());
  ASSERT_TRUE(root.OpenKey(QStringLiteral("\\Root\\Alpha"), false));
  EXPECT_FALSE(root.HasSubKeys());
}

// ---------------------------------------------------------------------------
// The machine hive

TEST_F(Registry, MachineHiveAbsentIsEmptyAndUnwritable) {
  ASSERT_FALSE(QFile::exists(hive_.MachineHive()));
  TRegistry reg(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\Netscape\\Netscape Navigator"), true));
  EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Netscape\\Netscape Navigator")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\SOFTWARE")));
  EXPECT_FALSE(reg.CreateKey(QStringLiteral("\\SOFTWARE")));
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("x")));
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("x")); }), "Failed to get data for 'x'");
  EXPECT_EQ(Thrown([&] { reg.WriteString(QStringLiteral("x"), QStringLiteral("y")); }),
            "Failed to set data for 'x'");
  QStringList names;
  reg.GetKeyNames(names);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_FALSE(QFile::exists(hive_.MachineHive()));
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
}

TEST_F(Registry, MachineHiveIsReadOnly) {
  const QString navigator = QStringLiteral("\\SOFTWARE\\Netscape\\Netscape Navigator");
  // Build a machine hive the way an administrator's tool would: as a
  // writable hive at that path.
  kes::registry::SetHivePath(HKEY_CURRENT_USER, hive_.MachineHive());
  {
    TRegistry admin;
    ASSERT_TRUE(admin.OpenKey(navigator, true));
    admin.WriteString(QStringLiteral("CurrentVersion"), QStringLiteral("4.08 (en)"));
    ASSERT_TRUE(admin.OpenKey(navigator + QStringLiteral("\\4.08 (en)\\Main"), true));
    admin.WriteString(QStringLiteral("Install Directory"), QStringLiteral("/opt/netscape"));
  }
  Reopen();
  const QByteArray before = Slurp(hive_.MachineHive());

  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(navigator));
  const QString version = reg.ReadString(QStringLiteral("CurrentVersion"));
  ASSERT_TRUE(reg.OpenKeyReadOnly(navigator + u'\\' + version + QStringLiteral("\\Main")));
  EXPECT_EQ(reg.ReadString(QStringLiteral("Install Directory")), QStringLiteral("/opt/netscape"));

  // An existing key opens even when asked with creation; nothing changes.
  ASSERT_TRUE(reg.OpenKey(navigator, true));
  EXPECT_EQ(Thrown([&] { reg.WriteString(QStringLiteral("CurrentVersion"), QStringLiteral("5")); }),
            "Failed to set data for 'CurrentVersion'");
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("CurrentVersion")));
  EXPECT_FALSE(reg.OpenKey(navigator + QStringLiteral("\\New"), true));
  EXPECT_FALSE(reg.DeleteKey(navigator));
  EXPECT_EQ(reg.ReadString(QStringLiteral("CurrentVersion")), QStringLiteral("4.08 (en)"));
  EXPECT_EQ(Slurp(hive_.MachineHive()), before);

  // The user's hive is a different file.
  TRegistry user;
  EXPECT_FALSE(user.KeyExists(navigator));
}

TEST_F(Registry, DamagedMachineHiveIsReportedAndLeftInPlace) {
  const QByteArray junk("not a database, just text\n");
  kes::test::WriteFile(hive_.MachineHive(), junk);
  TRegistry reg(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\SOFTWARE")));
  const auto reports = kes::registry::TakeDamageReports();
  ASSERT_EQ(reports.size(), 1);  // once, not at every access
  EXPECT_EQ(reports[0].hiveFile, hive_.MachineHive());
  EXPECT_TRUE(reports[0].movedTo.isEmpty());
  EXPECT_EQ(Slurp(hive_.MachineHive()), junk);
}

// ---------------------------------------------------------------------------
// The Run key: XDG autostart entries

class RegistryAutostart : public Registry {
 protected:
  QString EntryFile(const QString& name) const {
    return hive_.AutostartDir() + u'/' + name + QStringLiteral(".desktop");
  }
  QStringList FilesIn(const QString& dir) const {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }
};

TEST_F(RegistryAutostart, WriteCreatesADesktopEntryThatReadsBack) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  reg.WriteString(QStringLiteral("Kestrelon"), QStringLiteral("/opt/kestrelon/bin/kestrelon"));

  EXPECT_EQ(Slurp(EntryFile(QStringLiteral("Kestrelon"))),
            QByteArray("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Kestrelon\n"
                       "Exec=/opt/kestrelon/bin/kestrelon\n"
                       "X-GNOME-Autostart-enabled=true\n"));
  EXPECT_EQ(ModeOf(EntryFile(QStringLiteral("Kestrelon"))), 0600);
  // Written through a temporary file: nothing else is left in the folder.
  EXPECT_EQ(FilesIn(hive_.AutostartDir()), QStringList{QStringLiteral("Kestrelon.desktop")});

  EXPECT_TRUE(reg.ValueExists(QStringLiteral("Kestrelon")));
  EXPECT_EQ(reg.GetDataType(QStringLiteral("Kestrelon")), TRegDataType::rdString);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("Kestrelon")), REG_SZ);
  EXPECT_EQ(reg.ReadString(QStringLiteral("Kestrelon")),
            QStringLiteral("/opt/kestrelon/bin/kestrelon"));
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
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("Kestrelon")));  // saving "off" twice is harmless
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("Kestrelon")); }),
            "Failed to get data for 'Kestrelon'");
}

TEST_F(RegistryAutostart, ExecLineQuotesThePath) {
  struct Case {
    const char* path;
    const char* execLine;  // as it stands in the file
  };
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
    const QList<QByteArray> lines = Slurp(EntryFile(QStringLiteral("Kestrelon"))).split('\n');
    EXPECT_TRUE(lines.contains(QByteArray(c.execLine))) << c.path << "\n"
                                                        << lines.join('\n').constData();
    EXPECT_EQ(reg.ReadString(QStringLiteral("Kestrelon")), path) << c.path;
  }
}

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
  EXPECT_EQ(ValueNames(kRun), (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

  // The values live in the folder, not in the hive.
  const QString elsewhere = hive_.Dir() + QStringLiteral("/elsewhere");
  kes::registry::SetAutostartDir(elsewhere);
  EXPECT_TRUE(ValueNames(kRun).isEmpty());
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, false));  // always opens
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("First")));
  ASSERT_TRUE(reg.OpenKey(kRun, true));  // and makes the folder when asked to create
  EXPECT_TRUE(QFileInfo(elsewhere).isDir());

  // Only the user's Run key is the autostart folder.
  kes::registry::SetAutostartDir(hive_.AutostartDir());
  TRegistry machine(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(machine.OpenKeyReadOnly(kRun));
}

TEST_F(RegistryAutostart, KeyShowsUnderItsParent) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
  EXPECT_TRUE(reg.KeyExists(kRun));
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion")),
            QStringList{QStringLiteral("Run")});
  // Deleting the key drops the key but not the entries: the folder holds
  // other programs' entries too.
  kes::test::WriteFile(EntryFile(QStringLiteral("Other")), "[Desktop Entry]\nExec=/bin/other\n");
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("\\Software\\Microsoft")));
  EXPECT_TRUE(QFile::exists(EntryFile(QStringLiteral("Other"))));
}

TEST_F(RegistryAutostart, UnsafeNamesAreRefused) {
  const QString outside = hive_.Dir() + QStringLiteral("/config/victim.desktop");
  kes::test::WriteFile(outside, "keep me");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kRun, true));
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
  EXPECT_EQ(Thrown([&] { reg.ReadInteger(name); }), "Invalid data type for 'Kestrelon'");
  EXPECT_EQ(Thrown([&] { reg.ReadBinaryData(name); }), "Invalid data type for 'Kestrelon'");
}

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
  EXPECT_EQ(reg.ReadString(QStringLiteral("Escaped")), QStringLiteral("/opt/with space/app"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("Broken")), QStringLiteral("\"/opt/unterminated"));
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("NoExec")));
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("NoExec")); }),
            "Failed to get data for 'NoExec'");
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("Huge")); }),
            "Failed to get data for 'Huge'");
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("Folder")));
  QStringList names;
  reg.GetValueNames(names);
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
    const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=/usr/bin/tool\n" + c.extra;
    kes::test::WriteFile(EntryFile(name), entry);
    QStringList names;
    reg.GetValueNames(names);
    EXPECT_EQ(reg.ValueExists(name), c.present);
    EXPECT_EQ(names.contains(name), c.present);
    EXPECT_EQ(reg.GetDataType(name), c.present ? TRegDataType::rdString : TRegDataType::rdUnknown);
    EXPECT_EQ(reg.GetDataSize(name), c.present ? 13 : -1);
    EXPECT_EQ(Thrown([&] { reg.ReadString(name); }),
              c.present ? "(nothing thrown)" : "Failed to get data for 'Tool'");

    EXPECT_TRUE(reg.DeleteValue(name));
    EXPECT_FALSE(QFileInfo::exists(EntryFile(name)));

    kes::test::WriteFile(EntryFile(name), entry);
    reg.WriteString(name, QStringLiteral("/opt/tool"));
    EXPECT_TRUE(reg.ValueExists(name));
    EXPECT_EQ(reg.ReadString(name), QStringLiteral("/opt/tool"));
    EXPECT_TRUE(reg.DeleteValue(name));
  }
}

// ---------------------------------------------------------------------------
// Reliability: several instances, killed instances, damaged files, modes

class RegistryReliability : public Registry {
 protected:
  // Starts a writer and waits until it is ready to go.
  void StartWriter(QProcess& p, const QString& prefix, int count) {
    p.start(QStringLiteral(KES_REGISTRY_WRITER),
            {hive_.UserHive(), prefix, QString::number(count)});
    ASSERT_TRUE(p.waitForStarted(10000));
    while (!p.canReadLine()) ASSERT_TRUE(p.waitForReadyRead(10000)) << "writer never got ready";
    ASSERT_EQ(p.readLine().trimmed(), QByteArray("ready"));
  }

  struct Progress {
    QList<int> done;
    qint64 firstNs = 0, lastNs = 0;
  };
  static void Parse(const QByteArray& out, Progress* p) {
    for (const QByteArray& line : out.split('\n')) {
      const QList<QByteArray> f = line.trimmed().split(' ');
      if (f.size() != 2) continue;
      p->done << f[0].toInt();
      const qint64 ns = f[1].toLongLong();
      if (p->firstNs == 0) p->firstNs = ns;
      p->lastNs = ns;
    }
  }

  QStringList DamagedCopies() const {
    return QDir(QFileInfo(hive_.UserHive()).absolutePath())
        .entryList({QStringLiteral("hkcu.sqlite.damaged-*")}, QDir::Files, QDir::Name);
  }

  QProcessEnvironment ToolEnvironment() const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), hive_.Dir() + QStringLiteral("/config"));
    env.insert(QStringLiteral("KESTRELON_HKLM"), hive_.MachineHive());
    return env;
  }

  const QString writers_ = QStringLiteral("\\Software\\Kestrelon-Test\\Writers");
};

TEST_F(RegistryReliability, TwoProcessesWritingAtOnceLoseNoWrite) {
  constexpr int kEach = 2000;
  // Both start on a hive that does not exist yet, so they also race to
  // create it.
  ASSERT_FALSE(QFile::exists(hive_.UserHive()));
  QProcess a, b;
  StartWriter(a, QStringLiteral("a"), kEach);
  StartWriter(b, QStringLiteral("b"), kEach);
  a.write("go\n");
  b.write("go\n");
  ASSERT_TRUE(a.waitForBytesWritten(10000));
  ASSERT_TRUE(b.waitForBytesWritten(10000));
  ASSERT_TRUE(a.waitForFinished(60000));
  ASSERT_TRUE(b.waitForFinished(60000));
  const QByteArray errA = a.readAllStandardError(), errB = b.readAllStandardError();
  EXPECT_EQ(a.exitCode(), 0) << errA.constData();
  EXPECT_EQ(b.exitCode(), 0) << errB.constData();
  EXPECT_FALSE(errA.contains("locked") || errB.contains("locked"));
  Progress pa, pb;
  Parse(a.readAllStandardOutput(), &pa);
  Parse(b.readAllStandardOutput(), &pb);
  ASSERT_EQ(pa.done.size(), kEach);
  ASSERT_EQ(pb.done.size(), kEach);
  // The writers really ran at the same time.
  EXPECT_LT(pa.firstNs, pb.lastNs);
  EXPECT_LT(pb.firstNs, pa.lastNs);

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(writers_));
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names.size(), 2 * kEach);
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(reg.ReadInteger(QStringLiteral("a%1").arg(i)), i);
    ASSERT_EQ(reg.ReadInteger(QStringLiteral("b%1").arg(i)), i);
  }
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
}

TEST_F(RegistryReliability, KilledWriterLeavesEveryReportedWrite) {
  QList<QPair<QString, QList<int>>> rounds;
  for (int round = 0; round < 3; ++round) {
    const QString prefix = QStringLiteral("r%1-").arg(round);
    QProcess p;
    StartWriter(p, prefix, 1000000);
    p.write("go\n");
    Progress progress;
    // Let it get some way (a different distance each round), then kill it
    // mid-stream.
    const int killAfter = 150 + 120 * round;
    while (progress.done.size() < killAfter) {
      ASSERT_TRUE(p.waitForReadyRead(10000)) << p.readAllStandardError().constData();
      while (p.canReadLine()) Parse(p.readLine(), &progress);
    }
    p.kill();  // SIGKILL
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    // Whatever it printed before dying was complete, too.
    Parse(p.readAllStandardOutput(), &progress);
    rounds << qMakePair(prefix, progress.done);
  }

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(writers_, false));
  for (const auto& [prefix, done] : rounds) {
    ASSERT_GE(done.size(), 150);
    for (int i : done)
      ASSERT_EQ(reg.ReadInteger(prefix + QString::number(i)), i) << prefix.toStdString() << i;
  }
  // The hive is sound and takes writes.
  reg.WriteInteger(QStringLiteral("after"), 1);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("after")), 1);
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
  EXPECT_TRUE(DamagedCopies().isEmpty());
}

TEST_F(RegistryReliability, DamagedHiveIsMovedAsideAndReplaced) {
  const QByteArray junk("[Settings]\nLanguage=1000\nthis is no database\n");
  kes::test::WriteFile(hive_.UserHive(), junk);

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("FirstRun")), 0);

  const auto reports = kes::registry::TakeDamageReports();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(reports[0].hiveFile, hive_.UserHive());
  EXPECT_TRUE(reports[0].movedTo.startsWith(hive_.UserHive() + QStringLiteral(".damaged-")))
      << reports[0].movedTo.toStdString();
  EXPECT_EQ(Slurp(reports[0].movedTo), junk);
  EXPECT_EQ(DamagedCopies().size(), 1);

  // The fresh hive persists like any other.
  Reopen();
  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly(kProduct));
  EXPECT_EQ(again.ReadInteger(QStringLiteral("FirstRun")), 0);
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
}

TEST_F(RegistryReliability, ForeignDatabaseAndStaleJournalAreMovedAsideToo) {
  // A valid SQLite file of some other program, with a journal beside it.
  QDir().mkpath(QFileInfo(hive_.UserHive()).absolutePath());
  Sql(hive_.UserHive(),
      "PRAGMA journal_mode=WAL; CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine');");
  const QByteArray foreign = Slurp(hive_.UserHive());
  kes::test::WriteFile(hive_.UserHive() + QStringLiteral("-wal"), "stale journal");

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  reg.WriteString(QStringLiteral("x"), QStringLiteral("y"));
  const auto reports = kes::registry::TakeDamageReports();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_EQ(Slurp(reports[0].movedTo), foreign);
  EXPECT_EQ(Slurp(reports[0].movedTo + QStringLiteral("-wal")), QByteArray("stale journal"));
  EXPECT_EQ(reg.ReadString(QStringLiteral("x")), QStringLiteral("y"));
}

TEST_F(RegistryReliability, RepeatedDamageNeverOverwritesAnEarlierCopy) {
  QSet<QString> movedTo;
  for (int i = 0; i < 3; ++i) {
    const QByteArray junk = "damage number " + QByteArray::number(i);
    Reopen();  // closes the connection, as a new start of the program would
    kes::test::WriteFile(hive_.UserHive(), junk);
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKey(kProduct, true));
    const auto reports = kes::registry::TakeDamageReports();
    ASSERT_EQ(reports.size(), 1);
    movedTo << reports[0].movedTo;
    EXPECT_EQ(Slurp(reports[0].movedTo), junk);
  }
  // Within one second the names differ only by their counter.
  EXPECT_EQ(movedTo.size(), 3);
  EXPECT_EQ(DamagedCopies().size(), 3);
}

TEST_F(RegistryReliability, DamageHandlerHearsOfItAndMayUseTheRegistry) {
  kes::test::WriteFile(hive_.UserHive(), QByteArray(4096, '\xee'));
  QList<DamageReport> heard;
  int valueSeenByHandler = -1;
  kes::registry::SetDamageHandler([&](const DamageReport& r) {
    heard << r;
    // The shell tells the user, in the user's language: the registry works
    // while the handler runs.
    TRegistry reg;
    reg.OpenKey(kProduct, true);
    reg.WriteInteger(QStringLiteral("Noticed"), 1);
    valueSeenByHandler = reg.ReadInteger(QStringLiteral("Noticed"));
  });
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].hiveFile, hive_.UserHive());
  EXPECT_EQ(Slurp(heard[0].movedTo), QByteArray(4096, '\xee'));
  EXPECT_EQ(valueSeenByHandler, 1);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Noticed")), 1);
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());  // the handler had it
}

TEST_F(RegistryReliability, TwoInstancesFindingTheSameDamageMoveItOnce) {
  for (int round = 0; round < 3; ++round) {
    const QByteArray junk = "garbage " + QByteArray::number(round) + QByteArray(3000, '#');
    for (const auto& old : DamagedCopies())
      QFile::remove(QFileInfo(hive_.UserHive()).absolutePath() + u'/' + old);
    QFile::remove(hive_.UserHive());
    kes::test::WriteFile(hive_.UserHive(), junk);

    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
      p->setProcessEnvironment(ToolEnvironment());
      p->start(QStringLiteral(KESREG), {QStringLiteral("set"), QStringLiteral("Software\\T"),
                                        p == &a ? QStringLiteral("a") : QStringLiteral("b"),
                                        QStringLiteral("sz"), QStringLiteral("v")});
    }
    ASSERT_TRUE(a.waitForFinished(30000));
    ASSERT_TRUE(b.waitForFinished(30000));
    const QByteArray err = a.readAllStandardError() + b.readAllStandardError();
    EXPECT_EQ(a.exitCode(), 0) << err.constData();
    EXPECT_EQ(b.exitCode(), 0) << err.constData();
    EXPECT_EQ(err.count("was damaged"), 1) << err.constData();

    const QStringList copies = DamagedCopies();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(Slurp(QFileInfo(hive_.UserHive()).absolutePath() + u'/' + copies[0]), junk);
    Reopen();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\T")));
    EXPECT_EQ(reg.ReadString(QStringLiteral("a")), QStringLiteral("v"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("b")), QStringLiteral("v"));
    Reopen();
  }
}

// Two to four instances let go at the same moment on a hive damaged just
// before, round after round: one of them keeps the damage aside, byte for
// byte and nothing else with it, and every one writes what it was asked to.
// Half the rounds let go instances that wait ready; the other half start
// the tool at the gate, so that they arrive spread over the time one of
// them needs to recover. KES_DAMAGE_ROUNDS asks for more rounds (the long
// run is bench/damage_race.sh).
TEST_F(RegistryReliability, InstancesLetGoTogetherOnDamageKeepOneExactCopy) {
  const int rounds = qEnvironmentVariableIsSet("KES_DAMAGE_ROUNDS")
                         ? qEnvironmentVariableIntValue("KES_DAMAGE_ROUNDS")
                         : 24;
  const QString folder = QFileInfo(hive_.UserHive()).absolutePath();
  constexpr int kWrites = 3;
  int failed = 0, started = 0;
  QString firstFailure;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
      QFile::remove(folder + u'/' + name);
    // Junk, or a sound database of some other program.
    QByteArray damaged;
    if (round % 2 == 0) {
      damaged = "not a hive, round " + QByteArray::number(round) + QByteArray(2000 + round, '#');
      kes::test::WriteFile(hive_.UserHive(), damaged);
    } else {
      QDir().mkpath(folder);
      Sql(hive_.UserHive(), "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('round');");
      damaged = Slurp(hive_.UserHive());
    }

    const int count = 2 + round % 3;
    const bool startAtGate = (round / 2) % 2 == 1;
    const int writes = startAtGate ? 1 : kWrites;
    started += count;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < count; ++i) {
      writers.push_back(std::make_unique<QProcess>());
      if (startAtGate) {
        QProcess& p = *writers.back();
        p.setProcessEnvironment(ToolEnvironment());
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("read -r _; exec \"$0\" set '%1' \"w$1-0\" dword 0").arg(writers_),
                 QStringLiteral(KESREG), QString::number(i)});
        ASSERT_TRUE(p.waitForStarted(10000));
      } else {
        StartWriter(*writers.back(), QStringLiteral("w%1-").arg(i), kWrites);
      }
    }
    for (auto& w : writers) w->write("go\n");
    QStringList faults;
    int moves = 0;
    for (int i = 0; i < count; ++i) {
      QProcess& w = *writers[i];
      if (!w.waitForFinished(60000)) {
        w.kill();
        w.waitForFinished(10000);
      }
      const QByteArray err = w.readAllStandardError();
      moves += err.count("was damaged");
      if (w.exitStatus() != QProcess::NormalExit || w.exitCode() != 0)
        faults << QStringLiteral("writer %1 failed: %2").arg(i).arg(QString::fromLocal8Bit(err));
    }
    const QStringList copies =
        QDir(folder).entryList({QStringLiteral("hkcu.sqlite.damaged-*")}, QDir::Files);
    if (moves != 1) faults << QStringLiteral("%1 instances moved the damage aside").arg(moves);
    if (copies.size() != 1)
      faults << QStringLiteral("kept aside: %1").arg(copies.join(QStringLiteral(", ")));
    else if (Slurp(folder + u'/' + copies[0]) != damaged)
      faults << QStringLiteral("the kept copy differs from the damaged file (%1 bytes)")
                    .arg(Slurp(folder + u'/' + copies[0]).size());
    Reopen();
    {
      TRegistry reg;
      if (!reg.OpenKeyReadOnly(writers_)) {
        faults << QStringLiteral("the fresh hive lacks the writers' key");
      } else {
        for (int i = 0; i < count; ++i)
          for (int v = 0; v < writes; ++v)
            if (!reg.ValueExists(QStringLiteral("w%1-%2").arg(i).arg(v)))
              faults << QStringLiteral("w%1-%2 missing").arg(i).arg(v);
      }
    }
    kes::registry::TakeDamageReports();
    Reopen();
    if (!faults.isEmpty()) {
      ++failed;
      if (firstFailure.isEmpty())
        firstFailure = QStringLiteral("round %1 (%2 instances): ").arg(round).arg(count) +
                       faults.join(QStringLiteral("; "));
    }
  }
  std::printf("damage race: %d rounds, %d instances, %d failed rounds\n", rounds, started, failed);
  EXPECT_EQ(failed, 0) << firstFailure.toStdString();
}

// Another program holds the hive's write lock: a change fails within a
// few seconds (bounded, not the half minute it once waited), the user hears
// of it once for as long as it lasts, and reading goes on meanwhile.
TEST_F(RegistryReliability, AnotherProgramsWriteLockFailsAChangeSoonAndIsToldOnce) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Settings"), true));
    reg.WriteInteger(QStringLiteral("Language"), 0);
  }
  QList<DamageReport> heard;
  kes::registry::SetDamageHandler([&](const DamageReport& r) { heard << r; });

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(hive_.UserHive()).constData(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  TRegistry reg;
  // Opening a key that exists, even "with creation", needs no write.
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Settings"), true));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Language")), 0);
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(QStringLiteral("retBusy"), 3); }),
            "Failed to set data for 'retBusy'");
  EXPECT_LT(took.elapsed(), 15000);  // bounded; the bound itself is a few seconds
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].problem, kes::registry::StoreProblem::InUse);
  EXPECT_EQ(heard[0].hiveFile, hive_.UserHive());
  // Still readable, and further changes fail without telling again.
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Language")), 0);
  EXPECT_FALSE(reg.OpenKey(kProduct + QStringLiteral("\\New"), true));
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("Language")));
  EXPECT_EQ(heard.size(), 1);
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("retBusy")));

  // Let go: changes go through again, and the next hold is a new episode.
  ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  reg.WriteInteger(QStringLiteral("retBusy"), 3);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("retBusy")), 3);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(QStringLiteral("retBusy"), 4); }),
            "Failed to set data for 'retBusy'");
  EXPECT_EQ(heard.size(), 2);
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("retBusy")), 3);
  EXPECT_TRUE(DamagedCopies().isEmpty());
}

// A hive's bytes, changed in place as a failing disk might.
struct HiveBytes {
  QString file;
  QByteArray bytes;
  int pageSize = 0;

  static int Varint(const QByteArray& b, qsizetype* i) {
    qint64 v = 0;
    for (int k = 0; k < 8; ++k) {
      const auto c = static_cast<unsigned char>(b[(*i)++]);
      v = (v << 7) | (c & 0x7f);
      if (c < 0x80) return int(v);
    }
    return int((v << 8) | static_cast<unsigned char>(b[(*i)++]));
  }
  static int BodySize(int serialType) {
    static const int fixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    return serialType < 10 ? fixed[serialType] : (serialType - 12) / 2;  // blob or text
  }
  qsizetype PageStart(int page) const { return qsizetype(page - 1) * pageSize; }

  // Points the index entry of value `name` (in the leaf page `page` of the
  // values' unique index) at a row that does not exist. Structure stays
  // sound, so a quick check at open passes; a read through the index fails.
  bool DetachIndexEntry(int page, const QByteArray& name) {
    const qsizetype off = PageStart(page), hdr = off + (page == 1 ? 100 : 0);
    if (bytes[hdr] != 0x0a) return false;  // a leaf page of an index
    const int cells = (static_cast<unsigned char>(bytes[hdr + 3]) << 8) |
                      static_cast<unsigned char>(bytes[hdr + 4]);
    for (int c = 0; c < cells; ++c) {
      qsizetype p = off + ((static_cast<unsigned char>(bytes[hdr + 8 + 2 * c]) << 8) |
                           static_cast<unsigned char>(bytes[hdr + 9 + 2 * c]));
      Varint(bytes, &p);  // payload size
      const qsizetype record = p;
      const int headerSize = Varint(bytes, &p);
      QList<int> types;
      QList<qsizetype> at;
      while (p < record + headerSize) {
        at << p;
        types << Varint(bytes, &p);
      }
      if (types.size() != 3) return false;  // key, name, row
      const qsizetype body = record + headerSize;
      const qsizetype nameAt = body + BodySize(types[0]);
      if (bytes.mid(nameAt, BodySize(types[1])) != name) continue;
      if (types[2] == 9) {
        bytes[at[2]] = 8;  // row 1 becomes row 0, which no value has
      } else if (types[2] == 1) {
        bytes[nameAt + BodySize(types[1])] = 0x7f;  // row 127
      } else {
        return false;
      }
      return true;
    }
    return false;
  }
};

// Damage that SQLite meets only after the hive was opened (a quick check at
// open does not compare indexes with their tables) is kept aside like
// damage found at open: byte for byte, reported once, and a fresh hive
// takes the next change.
TEST_F(RegistryReliability, DamageFoundAfterOpeningIsKeptAsideLikeDamageAtOpen) {
  struct Case {
    const char* what;
    bool detachIndexEntry;  // else: the values table's root page trashed
    std::function<std::string(TRegistry&)> use;
    std::string expected;
  };
  const Case cases[] = {
      {"a read meets an index entry without its row", true,
       [](TRegistry& r) { return Thrown([&] { r.ReadInteger(QStringLiteral("Target")); }); },
       "Failed to get data for 'Target'"},
      {"a write meets an index entry without its row", true,
       [](TRegistry& r) { return Thrown([&] { r.WriteInteger(QStringLiteral("Target"), 9); }); },
       "Failed to set data for 'Target'"},
      {"an existence test meets it", true,
       [](TRegistry& r) {
         return std::string(r.ValueExists(QStringLiteral("Target")) ? "exists" : "absent");
       },
       "absent"},
      {"a trashed table page, found at open", false,
       [](TRegistry& r) { return Thrown([&] { r.ReadInteger(QStringLiteral("Target")); }); },
       "Failed to get data for 'Target'"},
  };
  const QString key = kProduct + QStringLiteral("\\Settings");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& old : DamagedCopies())
      QFile::remove(QFileInfo(hive_.UserHive()).absolutePath() + u'/' + old);
    QFile::remove(hive_.UserHive());
    {
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey(key, true));
      reg.WriteInteger(QStringLiteral("Target"), 1);
      reg.WriteInteger(QStringLiteral("Other"), 2);
    }
    Reopen();  // closed: the journal is folded in, the file stands alone
    HiveBytes hive{hive_.UserHive(), {}, 0};
    int indexRoot = 0, valuesRoot = 0;
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(QFile::encodeName(hive.file).constData(), &db), SQLITE_OK);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT (SELECT rootpage FROM sqlite_schema WHERE "
                         "name = 'sqlite_autoindex_vals_1'), (SELECT rootpage FROM sqlite_schema "
                         "WHERE name = 'vals'), (SELECT page_size FROM pragma_page_size)",
                         -1, &st, nullptr);
      ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
      indexRoot = sqlite3_column_int(st, 0);
      valuesRoot = sqlite3_column_int(st, 1);
      hive.pageSize = sqlite3_column_int(st, 2);
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
    hive.bytes = Slurp(hive.file);
    if (c.detachIndexEntry) {
      ASSERT_TRUE(hive.DetachIndexEntry(indexRoot, "Target"));
    } else {
      const qsizetype at = hive.PageStart(valuesRoot);
      for (int i = 0; i < 64; ++i) hive.bytes[at + i] = char(0xa5);
    }
    kes::test::WriteFile(hive.file, hive.bytes);

    QList<DamageReport> heard;
    kes::registry::SetDamageHandler([&](const DamageReport& r) { heard << r; });
    TRegistry reg;
    reg.OpenKey(key, false);
    EXPECT_EQ(c.use(reg), c.expected);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].problem, kes::registry::StoreProblem::Damaged);
    EXPECT_EQ(Slurp(heard[0].movedTo), hive.bytes);
    // One copy (with the journal and index it was open with).
    const QStringList kept = DamagedCopies().filter(QRegularExpression(QStringLiteral("\\d$")));
    EXPECT_EQ(kept.size(), 1) << DamagedCopies().join(u' ').toStdString();
    // The key went with the damage: it stays gone for this accessor until
    // opened again with creation, in the fresh hive.
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Other")));
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteInteger(QStringLiteral("Target"), 3);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Target")), 3);
    EXPECT_EQ(heard.size(), 1);
    EXPECT_EQ(Slurp(heard[0].movedTo), hive.bytes);  // left alone since
    kes::registry::SetDamageHandler(nullptr);
    Reopen();
  }
}

TEST_F(RegistryReliability, ConnectionFollowsTheFileAtThePath) {
  // Another instance moved the hive aside while this one had it open:
  // later writes must land in the hive everyone reads, not the moved copy.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  reg.WriteInteger(QStringLiteral("before"), 1);
  const QString moved = hive_.UserHive() + QStringLiteral(".elsewhere");
  ASSERT_TRUE(QFile::rename(hive_.UserHive(), moved));
  QFile::rename(hive_.UserHive() + QStringLiteral("-wal"), moved + QStringLiteral("-wal"));
  QFile::rename(hive_.UserHive() + QStringLiteral("-shm"), moved + QStringLiteral("-shm"));

  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  reg.WriteInteger(QStringLiteral("after"), 2);
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("before")));
  Reopen();
  TRegistry again;
  ASSERT_TRUE(again.OpenKeyReadOnly(kProduct));
  EXPECT_EQ(again.ReadInteger(QStringLiteral("after")), 2);
}

TEST_F(RegistryReliability, HiveFilesArePrivate) {
  const mode_t old = ::umask(0);  // prove the modes do not come from the umask
  TRegistry reg;
  const bool opened = reg.OpenKey(kProduct, true);
  reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  ::umask(old);
  ASSERT_TRUE(opened);
  // The connection is open, so the journal and its index exist now.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(ModeOf(hive_.UserHive() + QLatin1StringView(suffix)), 0600) << suffix;
  EXPECT_EQ(ModeOf(QFileInfo(hive_.UserHive()).absolutePath()), 0700);

  // A hive left readable by others is made private when opened.
  Reopen();
  ASSERT_EQ(::chmod(QFile::encodeName(hive_.UserHive()).constData(), 0644), 0);
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("FirstRun")));
  EXPECT_EQ(ModeOf(hive_.UserHive()), 0600);
}

// ---------------------------------------------------------------------------
// Locations and the command-line tool

TEST(RegistryLocations, DefaultsFollowTheEnvironment) {
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME"),
                   savedMachine = qgetenv("KESTRELON_HKLM");
  const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  const bool hadMachine = qEnvironmentVariableIsSet("KESTRELON_HKLM");
  kes::registry::Reset();

  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  qunsetenv("KESTRELON_HKLM");
  EXPECT_EQ(kes::registry::HivePath(HKEY_CURRENT_USER),
            QStringLiteral("/tmp/cfg/kestrelon/hkcu.sqlite"));
  EXPECT_EQ(kes::registry::HivePath(HKEY_LOCAL_MACHINE),
            QStringLiteral("/etc/kestrelon/hklm.sqlite"));
  EXPECT_EQ(kes::registry::AutostartDir(), QStringLiteral("/tmp/cfg/autostart"));
  qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
  qputenv("KESTRELON_HKLM", "/srv/machine.sqlite");
  EXPECT_EQ(kes::registry::HivePath(HKEY_CURRENT_USER),
            QDir::homePath() + QStringLiteral("/.config/kestrelon/hkcu.sqlite"));
  EXPECT_EQ(kes::registry::HivePath(HKEY_LOCAL_MACHINE), QStringLiteral("/srv/machine.sqlite"));

  kes::registry::SetHivePath(HKEY_CURRENT_USER, QStringLiteral("/x/user.sqlite"));
  kes::registry::SetAutostartDir(QStringLiteral("/x/auto"));
  EXPECT_EQ(kes::registry::HivePath(HKEY_CURRENT_USER), QStringLiteral("/x/user.sqlite"));
  EXPECT_EQ(kes::registry::AutostartDir(), QStringLiteral("/x/auto"));
  kes::registry::Reset();
  EXPECT_EQ(kes::registry::AutostartDir(), QDir::homePath() + QStringLiteral("/.config/autostart"));

  hadConfig ? qputenv("XDG_CONFIG_HOME", savedConfig) : qunsetenv("XDG_CONFIG_HOME");
  hadMachine ? qputenv("KESTRELON_HKLM", savedMachine) : qunsetenv("KESTRELON_HKLM");
}

class RegistryTool : public RegistryReliability {
 protected:
  struct Result {
    int exit = -1;
    QString out, err;
  };
  Result Tool(const QStringList& args, const std::function<void()>& inChild = {}) {
    QProcess p;
    p.setProcessEnvironment(ToolEnvironment());
    if (inChild) p.setChildProcessModifier(inChild);
    p.start(QStringLiteral(KESREG), args);
    Result r;
    if (!p.waitForFinished(30000)) return r;
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }
};

TEST_F(RegistryTool, SetGetDumpDelete) {
  const QString settings = QStringLiteral("Software\\Norvale\\Kestrelon\\Settings");
  struct Step {
    std::vector<const char*> args;  // "$S" stands for the settings key
    int exit;
    const char* out;  // nullptr: not checked
  };
  const Step steps[] = {
      {{"set", "$S", "Language", "dword", "1000"}, 0, ""},
      {{"set", "$S", "retBusy", "dword", "0xFFFFFFFF"}, 0, ""},
      {{"set", "$S", "ConnectSc", "sz", "My ISP"}, 0, ""},
      {{"set", "$S", "Path", "expand", "%HOME%"}, 0, ""},
      {{"set", "$S", "Blob", "binary-hex", "00ff10"}, 0, ""},
      {{"set", "$S", "Bad", "dword", "12x"}, 2, ""},
      {{"set", "$S", "Bad", "dword", "4294967296"}, 2, ""},
      {{"set", "$S", "Bad", "binary-hex", "abc"}, 2, ""},
      {{"set", "$S", "Bad", "qword", "1"}, 2, ""},
      {{"get", "$S", "Language"}, 0, "1000\n"},
      {{"get", "$S", "retBusy"}, 0, "-1\n"},
      {{"get", "$S", "ConnectSc"}, 0, "My ISP\n"},
      {{"get", "$S", "Blob"}, 0, "00ff10\n"},
      {{"get", "$S", "Missing"}, 1, ""},
      {{"get", "Nowhere", "Language"}, 1, ""},
      {{"--hklm", "get", "$S", "Language"}, 1, ""},
      {{"--hklm", "set", "$S", "Language", "dword", "0"}, 2, ""},
      {{"dump", "Software\\Norvale"},
       0,
       "\\Software\\Norvale\n"
       "\\Software\\Norvale\\Kestrelon\n"
       "\\Software\\Norvale\\Kestrelon\\Settings\n"
       "  Language = dword:1000\n"
       "  retBusy = dword:-1\n"
       "  ConnectSc = sz:My ISP\n"
       "  Path = expand:%HOME%\n"
       "  Blob = binary:00ff10\n"},
      {{"dump", "Nowhere"}, 1, ""},
      {{"delete", "$S", "Language"}, 0, ""},
      {{"delete", "$S", "Language"}, 1, ""},
      {{"delete", "Software\\Norvale"}, 0, ""},
      {{"delete", "Software\\Norvale"}, 1, ""},
      {{}, 2, ""},
      {{"frobnicate"}, 2, ""},
  };
  for (const auto& step : steps) {
    QStringList args;
    for (const char* a : step.args)
      args << (qstrcmp(a, "$S") == 0 ? settings : QString::fromLatin1(a));
    const Result r = Tool(args);
    const std::string what = args.join(u' ').toStdString();
    EXPECT_EQ(r.exit, step.exit) << what << "\n" << r.err.toStdString();
    if (step.out) {
      EXPECT_EQ(r.out.toStdString(), step.out) << what;
    }
    if (args.size() == 3 && args[0] == QStringLiteral("get") && step.exit == 0) {
      // What the tool wrote, the program reads.
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKeyReadOnly(u'\\' + settings));
      EXPECT_TRUE(reg.ValueExists(args[2]));
    }
  }
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software\\Norvale")));
}

// Run in the tool's process before it starts: without the rights that let
// root read and write any file (so that modes count), or where no file may
// grow, as on a full disk.
void WithoutOverride() {
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}
void NoFileMayGrow() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_FSIZE, &none);
  ::signal(SIGXFSZ, SIG_IGN);
}

// What is at a path, to tell that nothing was made, replaced or written
// there.
QString Lstat(const QString& path) {
  struct stat st;
  const QByteArray file = QFile::encodeName(path);
  if (::lstat(file.constData(), &st) != 0) return QStringLiteral("nothing");
  if (S_ISLNK(st.st_mode)) return QStringLiteral("link to ") + QFile::symLinkTarget(path);
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("fifo");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("folder");
  QFile f(path);
  const QByteArray data = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  return QStringLiteral("file %1 mode %2 bytes %3")
      .arg(st.st_ino)
      .arg(st.st_mode & 07777, 0, 8)
      .arg(QString::fromLatin1(data.toHex().left(64)) + QString::number(qHash(data)));
}

// A hive that is there but cannot be opened or read is reported with the
// system's words and its path, never taken for an empty or missing one, and
// never made anew or written over.
TEST_F(RegistryTool, UnreadableHiveIsReportedWithItsCauseAndLeftAlone) {
  const QString hive = hive_.UserHive();
  const QString folder = QFileInfo(hive).absolutePath();
  const QByteArray file = QFile::encodeName(hive);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> make;  // after a sound hive was written and closed
    std::function<void()> inChild;
    bool inProcess;  // this process sees it the same way (no rights to drop)
    const char* cause;
  };
  const Case cases[] = {
      {"a FIFO at the hive's path",
       [&] {
         QFile::remove(hive);
         ::mkfifo(file.constData(), 0600);
       },
       {}, true, "not a regular file"},
      {"a link that leads nowhere",
       [&] {
         QFile::remove(hive);
         QFile::link(folder + QStringLiteral("/gone.sqlite"), hive);
       },
       {}, true, "No such file or directory"},
      {"a folder at the hive's path",
       [&] {
         QFile::remove(hive);
         QDir().mkdir(hive);
       },
       {}, true, "Is a directory"},
      {"no right to read the hive", [&] { ::chmod(file.constData(), 0200); },
       root ? std::function<void()>(WithoutOverride) : std::function<void()>(), !root,
       "Permission denied"},
      {"a read-only folder", [&] { ::chmod(QFile::encodeName(folder).constData(), 0500); },
       root ? std::function<void()>(WithoutOverride) : std::function<void()>(), !root,
       "Permission denied"},
      {"a full disk", [] {}, NoFileMayGrow, false, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QDir(hive).removeRecursively();
    QFile::remove(hive);
    {
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\T"), true));
      reg.WriteString(QStringLiteral("v"), QStringLiteral("kept"));
    }
    Reopen();  // closed: the hive stands alone, as between two starts
    c.make();
    const QString before = Lstat(hive);

    QList<DamageReport> heard;
    if (c.inProcess) {
      kes::registry::SetDamageHandler([&](const DamageReport& r) { heard << r; });
      TRegistry reg;
      EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Software\\T"), true));
      EXPECT_EQ(kes::registry::HiveError(HKEY_CURRENT_USER), QString::fromLatin1(c.cause));
      EXPECT_EQ(Thrown([&] { reg.WriteInteger(QStringLiteral("FirstRun"), 0); }),
                "Failed to set data for 'FirstRun'");
      EXPECT_FALSE(reg.ValueExists(QStringLiteral("FirstRun")));
      ASSERT_EQ(heard.size(), 1);  // once, however often it is met
      EXPECT_EQ(heard[0].problem, kes::registry::StoreProblem::Unreadable);
      EXPECT_EQ(heard[0].hiveFile, hive);
      EXPECT_EQ(heard[0].cause, QString::fromLatin1(c.cause));
      kes::registry::SetDamageHandler(nullptr);
    }
    const Result get = Tool(
        {QStringLiteral("get"), QStringLiteral("Software\\T"), QStringLiteral("v")}, c.inChild);
    EXPECT_EQ(get.exit, 2) << get.err.toStdString();  // a failure, not "not found" (1)
    EXPECT_TRUE(get.err.contains(hive)) << get.err.toStdString();
    EXPECT_TRUE(get.err.contains(QLatin1StringView(c.cause))) << get.err.toStdString();
    const Result set = Tool({QStringLiteral("set"), QStringLiteral("Software\\T"),
                             QStringLiteral("v"), QStringLiteral("sz"), QStringLiteral("new")},
                            c.inChild);
    EXPECT_EQ(set.exit, 2) << set.err.toStdString();
    EXPECT_TRUE(set.err.contains(QLatin1StringView(c.cause))) << set.err.toStdString();

    EXPECT_EQ(Lstat(hive), before);
    EXPECT_TRUE(DamagedCopies().isEmpty());
    ::chmod(file.constData(), 0600);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    Reopen();
    if (Lstat(hive).startsWith(QStringLiteral("file"))) {
      // Readable again: all that was in it is there.
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\T")));
      EXPECT_EQ(reg.ReadString(QStringLiteral("v")), QStringLiteral("kept"));
    }
  }
}

// Names and texts are stored as UTF-8. Bytes that are not would each become
// U+FFFD, so that two different names would meet in one: refused.
TEST_F(RegistryTool, ArgumentsThatAreNotUtf8AreRefused) {
  const auto shell = [&](const char* script) {
    Result r;
    QProcess p;
    p.setProcessEnvironment(ToolEnvironment());
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QString::fromLatin1(script), QStringLiteral(KESREG)});
    if (!p.waitForFinished(30000)) return r;
    r.exit = p.exitCode();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
  };
  struct Case {
    const char* script;  // $0 is the tool
    int exit;
  };
  const Case cases[] = {
      {R"x("$0" set 'Software\T' "$(printf 'a\377b')" sz one)x", 2},
      {R"x("$0" set 'Software\T' "$(printf 'a\376b')" sz two)x", 2},
      {R"x("$0" set "$(printf 'Software\\T\300\200')" v sz three)x", 2},
      {R"x("$0" set 'Software\T' name sz "$(printf 'x\355\240\200')")x", 2},
      {R"x("$0" get 'Software\T' "$(printf 'a\377b')")x", 2},
      // A real U+FFFD, and other characters, are fine.
      {R"x("$0" set 'Software\T' "$(printf 'a\357\277\275b')" sz four)x", 0},
      {R"x("$0" set 'Software\T' "$(printf '\303\244')" sz five)x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Result r = shell(c.script);
    EXPECT_EQ(r.exit, c.exit) << r.err.toStdString();
    if (c.exit == 2) {
      EXPECT_TRUE(r.err.contains(QStringLiteral("not valid UTF-8"))) << r.err.toStdString();
    }
  }
  EXPECT_EQ(ValueNames(QStringLiteral("\\Software\\T")),
            (QStringList{QStringLiteral("a\uFFFDb"), QStringLiteral("\u00e4")}));
}

}  // namespace
