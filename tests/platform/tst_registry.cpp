/*
 * Exercises TRegistry against hive files supplied by the Registry fixture: values written and read
 * back after Reopen, type checks and their error messages, size and name limits, path spelling and
 * case folding, key deletion and enumeration, and a machine hive that only reads. Errors are
 * checked through the message text Thrown captures, in two fixed forms: "Failed to get data for
 * '<name>'" or "Failed to set data for '<name>'", and "Invalid data type for '<name>'". Rows are
 * also put straight into the hive's SQL tables to show how reads treat data TRegistry would never
 * write.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <climits>
#include <string>

#include "platform/Registry.h"
#include "support/RegistryFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace kes::regtest;

// ---------------------------------------------------------------------------
// Values

TEST_F(Registry, ValuesOfEveryTypeSurviveReopening) {
  // 20000 characters, so any cut on the way into the store or back shows as a mismatch.
  const QString longText(20000, QChar(u'x'));
  // The explicit length 5 keeps the embedded zero bytes; without it the constructor would stop at
  // the first zero and store nothing.
  QByteArray withZeros("\0a\0b\xff", 5);
  QByteArray allBytes;
  // Each byte value 0 to 255 once, so a byte the binary path alters or drops fails both the
  // compare and the 256-byte size check below.
  for (int i = 0; i < 256; ++i) allBytes.append(char(i));
  {
    // The writer lives in its own scope and is gone before Reopen, so no read below can be served
    // by this accessor.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Types"), true));
    // Both 32-bit extremes are included so sign handling of the stored DWORD is checked both ways.
    const int ints[] = {0, 1, -1, INT_MIN, INT_MAX, 1000};
    // Each name is built from its number, e.g. "int-1" for -1, which the ReadBool check further
    // down reuses.
    for (int i : ints) reg.WriteInteger(QStringLiteral("int%1").arg(i), i);
    // A null QString is stored and must read back as an empty string, not as a missing value.
    reg.WriteString(QStringLiteral("empty"), QString());
    reg.WriteString(QStringLiteral("text"), QStringLiteral("Grüße € \u4e2d"));
    reg.WriteString(QStringLiteral("long"), longText);
    // "%HOME%" stays unexpanded on the read below; only the stored type differs from a plain
    // string.
    reg.WriteExpandString(QStringLiteral("expand"), QStringLiteral("%HOME%\\bin"));
    reg.WriteBool(QStringLiteral("yes"), true);
    reg.WriteBool(QStringLiteral("no"), false);
    reg.WriteBinaryData(QStringLiteral("zeros"), withZeros);
    reg.WriteBinaryData(QStringLiteral("bytes"), allBytes);
    // An empty binary value still exists as a value, which ValueExists confirms after reopening.
    reg.WriteBinaryData(QStringLiteral("nothing"), QByteArray());
    // An empty name addresses the key's default value.
    reg.WriteString(QString(), QStringLiteral("default value"));
  }
  Reopen();

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Types"), false));
  for (int i : {0, 1, -1, INT_MIN, INT_MAX, 1000}) {
    const QString name = QStringLiteral("int%1").arg(i);
    EXPECT_EQ(reg.ReadInteger(name), i);
    // Every integer, whatever its value, reports rdInteger, raw REG_DWORD and 4 bytes.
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
  // A bool reads back as the integer 1, so WriteBool stores a number, and ReadBool accepts any
  // non-zero one.
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("yes")), 1);
  EXPECT_TRUE(reg.ReadBool(QStringLiteral("int-1")));  // any non-zero number
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("zeros")), withZeros);
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("bytes")), allBytes);
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("bytes")), 256);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("bytes")), TRegDataType::rdBinary);
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("nothing")));
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("nothing")), QByteArray());
  EXPECT_EQ(reg.ReadString(QString()), QStringLiteral("default value"));

  // An absent value is reported by size -1, rdUnknown and REG_NONE; none of these queries throws.
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("absent")));
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("absent")), -1);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("absent")), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("absent")), REG_NONE);
}

// Values come back in the order first written, not sorted: rewriting "zeta" keeps its place even
// with a new type, while deleting and rewriting "alpha" moves it to the end.
TEST_F(Registry, WriteReplacesTypeAndKeepsThePlaceInTheListing) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct + QStringLiteral("\\Connections\\ISP\\Programs"), true));
  // The order of a profile's programs is the order the values come back in.
  for (const char* name : {"zeta", "alpha", "mid"})
    reg.WriteString(QString::fromLatin1(name), QStringLiteral("prog"));
  // The same name written with another type replaces both the data and the type in place.
  reg.WriteInteger(QStringLiteral("zeta"), 7);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("zeta")), TRegDataType::rdInteger);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("zeta")), 7);

  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("mid")}));

  // DeleteValue returns true only when a value was removed, so the second call on the same name
  // gives false.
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
  // Text that looks like a number still fails ReadInteger: reads never convert between types.
  reg.WriteString(QStringLiteral("Language"), QStringLiteral("1000"));  // an older release's format
  reg.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%TEMP%"));
  reg.WriteBinaryData(QStringLiteral("Blob"), QByteArray("\x01\x02\x03\x04", 4));

  using Read = std::function<void(const TRegistry&, const QString&)>;
  // Each reader is wrapped to one signature so the table can pair values with readers; the result
  // is dropped because only the thrown message is checked.
  const Read readInt = [](const TRegistry& r, const QString& n) { r.ReadInteger(n); };
  const Read readBool = [](const TRegistry& r, const QString& n) { r.ReadBool(n); };
  const Read readString = [](const TRegistry& r, const QString& n) { r.ReadString(n); };
  const Read readBinary = [](const TRegistry& r, const QString& n) { r.ReadBinaryData(n); };
  struct Case {
    const char* value;
    Read read;
    const char* reader;
  };
  // An expand string fails ReadInteger, an integer fails ReadString and ReadBinaryData, a binary
  // value fails every non-binary read, and ReadBool on a string fails as ReadInteger does.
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

// The rows are inserted straight into the user hive's tables, so they skip every check TRegistry
// applies when it writes.
TEST_F(Registry, OddStoredDataReadsAsCleanErrors) {
  {
    TRegistry reg;
    // Writing "probe" creates the "Odd" key row whose id the inserts below select, and gives one
    // sound value to read at the end.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Odd"), true));
    reg.WriteInteger(QStringLiteral("probe"), 1);
  }
  // Rows as a foreign or broken writer might leave them.
  struct Row {
    const char* name;
    const char* type;
    const char* data;
  };
  // The type column holds the raw type code: the reads below treat 1 as string, 3 as binary and 4
  // as integer, while 5 reads as rdUnknown and the last type needs more than 32 bits.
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
    // Selecting the id from keys by name puts every row under the "Odd" key; name and data are
    // pasted into the statement as SQL literals.
    const std::string sql = std::string("INSERT INTO vals(key, name, type, data) SELECT id, '") +
                            r.name + "', " + r.type + ", " + r.data +
                            " FROM keys WHERE name = 'Odd'";
    Sql(hive_.UserHive(), sql.c_str());
  }

  TRegistry reg;
  // Opened read-only so none of the reads below can write to the hive.
  ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Odd")));
  // The size query reports the 2 stored bytes, but the integer and bool reads refuse anything
  // other than 4 bytes with the get-data error, not the type error.
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("short")), 2);
  EXPECT_EQ(Thrown([&] { reg.ReadInteger(QStringLiteral("short")); }),
            "Failed to get data for 'short'");
  EXPECT_EQ(Thrown([&] { reg.ReadBool(QStringLiteral("short")); }),
            "Failed to get data for 'short'");

  // An unknown type code is kept as stored: GetDataTypeRaw gives 5, the binary read returns the
  // bytes unchanged, and only the typed read is refused.
  EXPECT_EQ(reg.GetDataType(QStringLiteral("bigendian")), TRegDataType::rdUnknown);
  EXPECT_EQ(reg.GetDataTypeRaw(QStringLiteral("bigendian")), 5u);
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("bigendian")), QByteArray("\0\0\0\1", 4));
  EXPECT_EQ(Thrown([&] { reg.ReadInteger(QStringLiteral("bigendian")); }),
            "Invalid data type for 'bigendian'");
  // A type code too large for 32 bits also maps to rdUnknown and fails typed reads as a wrong
  // type.
  EXPECT_EQ(reg.GetDataType(QStringLiteral("hugetype")), TRegDataType::rdUnknown);
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("hugetype")); }),
            "Invalid data type for 'hugetype'");

  // The system's string read stops at the first zero character.
  EXPECT_EQ(reg.ReadString(QStringLiteral("nul")), QStringLiteral("ab"));
  // Only the first character is pinned, since what replaces the invalid bytes after it is left
  // open.
  EXPECT_EQ(reg.ReadString(QStringLiteral("badutf8")).left(1), QStringLiteral("A"));
  // Data stored as SQL text rather than as a blob still reads as a string.
  EXPECT_EQ(reg.ReadString(QStringLiteral("astext")), QStringLiteral("plain"));
  // Larger than any value we write: refused, not loaded.
  EXPECT_EQ(Thrown([&] { reg.ReadBinaryData(QStringLiteral("huge")); }),
            "Failed to get data for 'huge'");
  // Both sizes exceed the 1 << 20 = 1,048,576 bytes that the largest accepted write in the limits
  // test uses.
  EXPECT_EQ(Thrown([&] { reg.ReadBinaryData(QStringLiteral("toobig")); }),
            "Failed to get data for 'toobig'");
  // After every failure above, the accessor still reads a sound value.
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("probe")), 1);
}

TEST_F(Registry, LimitsRefuseOversizedNamesAndData) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Limits"), true));
  // A 16384-character name is refused with the set-data error, which quotes the whole name.
  const QString longName(16384, QChar(u'n'));
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(longName, 1); }),
            "Failed to set data for '" + longName.toStdString() + "'");
  // One byte over 1 << 20 is refused, and no partial value is left behind.
  EXPECT_EQ(
      Thrown([&] { reg.WriteBinaryData(QStringLiteral("big"), QByteArray((1 << 20) + 1, 'x')); }),
      "Failed to set data for 'big'");
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("big")));
  // Exactly 1 << 20 bytes is accepted and reports that size.
  reg.WriteBinaryData(QStringLiteral("max"), QByteArray(1 << 20, 'x'));
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("max")), 1 << 20);

  // A key name of 256 characters is refused and the open key stays "Limits"; 255 is accepted.
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Limits\\") + QString(256, QChar(u'k')), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Limits"));
  EXPECT_TRUE(reg.OpenKey(QStringLiteral("\\Limits\\") + QString(255, QChar(u'k')), true));

  // A refused name deeper down leaves no trace of the new keys above it,
  // whether the path is opened or created, inside a batch or not.
  const QString badNames[] = {QString(256, QChar(u'k')), QStringLiteral("nul") + QChar(0)};
  // Two ways a name is refused: too long, and containing a zero character.
  for (const QString& bad : badNames) {
    for (const bool batched : {false, true}) {
      SCOPED_TRACE(bad.size());
      SCOPED_TRACE(batched);
      // The optional batch runs the same steps with and without a WriteBatch; reset ends it before
      // the checks, so nothing can wait in it unwritten.
      std::optional<kes::registry::WriteBatch> batch;
      if (batched) batch.emplace();
      const QString path = QStringLiteral("\\Limits\\Parent\\Child\\") + bad;
      // Parent and Child are valid and come first in the path, yet neither the open with create
      // nor CreateKey may leave them behind.
      EXPECT_FALSE(reg.OpenKey(path, true));
      EXPECT_FALSE(reg.CreateKey(path));
      batch.reset();
      EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Limits\\Parent")));
      // Each failure leaves the key opened at the 255-character step as the current key.
      EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Limits\\") + QString(255, QChar(u'k')));
    }
  }
}

// ---------------------------------------------------------------------------
// Keys and paths

TEST_F(Registry, PathSpellingsReachTheSameKey) {
  {
    TRegistry reg;
    // The trailing backslash does not become part of the stored key name.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Norvale\\Kestrelon\\"), true));
    reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  }
  // Leading and trailing backslashes, doubled separators and changed case all resolve to the one
  // stored key and its stored spelling.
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
    // With no key open, a spelling without a leading backslash resolves from the root, the same as
    // the absolute form.
    TRegistry fresh;  // nothing open: relative spellings start at the root
    EXPECT_TRUE(fresh.KeyExists(QString::fromLatin1(spelling))) << spelling;
  }
  // Software still has a single child, so no spelling created a second key.
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software")), QStringList{QStringLiteral("Norvale")});
}

TEST_F(Registry, RelativePathsStartAtTheOpenKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Norvale"), true));
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Kestrelon\\Settings"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Norvale\\Kestrelon\\Settings"));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\Software\\Norvale\\Kestrelon")));
  // This resolves under ...\Settings, which has no such child, so it differs from the absolute
  // check above.
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("Kestrelon")));  // relative to ...\Settings
  ASSERT_TRUE(reg.CreateKey(QStringLiteral("Deep\\Deeper")));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("Deep\\Deeper")));
  // kProduct is the path "Software\\Norvale\\Kestrelon", as the CurrentPath check in a later test
  // shows.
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
  // A name differing only in case overwrites the same value, and the listing keeps the first
  // spelling.
  reg.WriteInteger(QStringLiteral("SINGLECLICK"), 1);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("singleclick")), 1);
  QStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names, QStringList{QStringLiteral("SingleClick")});

  // Opening with other casing reuses the existing keys and reports their stored spelling; only
  // "Sub" is new.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\software\\MIXEDCASE\\Sub"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\MixedCase\\Sub"));
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software")), QStringList{QStringLiteral("MixedCase")});
  // Only ASCII letters fold, as the system's registry does for our names.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\\u00C4"), true));
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\\u00E4"), true));
  // Three children: MixedCase and both accented letters, which do not fold together.
  EXPECT_EQ(KeyNames(QStringLiteral("\\Software")).size(), 3);
}

TEST_F(Registry, OpenWithoutCreateLeavesThePreviousKeyOpen) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kProduct, true));
  // A failed open, with or without read-only, creates nothing and keeps the previous key current.
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Does\\Not\\Exist"), false));
  EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("\\Does\\Not\\Exist")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Does")));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Norvale\\Kestrelon"));
  reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  // A key opened read-only refuses writes and deletes.
  ASSERT_TRUE(reg.OpenKeyReadOnly(kProduct));
  // Under a read-only open, writes throw, deletes return false, and the stored value stays 0.
  EXPECT_EQ(Thrown([&] { reg.WriteInteger(QStringLiteral("FirstRun"), 1); }),
            "Failed to set data for 'FirstRun'");
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("FirstRun")));
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("FirstRun")), 0);
  // After CloseKey no key is current and the path is empty.
  reg.CloseKey();
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_EQ(reg.CurrentPath(), QString());
}

TEST_F(Registry, ValuesWithNoKeyOpenLiveAtTheRoot) {
  TRegistry reg;
  // With no key open, values are written to the root key, which another accessor reaches by
  // opening "\\".
  reg.WriteInteger(QStringLiteral("AtRoot"), 42);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("AtRoot")), 42);
  TRegistry other;
  ASSERT_TRUE(other.OpenKey(QStringLiteral("\\"), false));
  EXPECT_EQ(other.ReadInteger(QStringLiteral("AtRoot")), 42);
  ASSERT_TRUE(other.OpenKey(QStringLiteral("\\Sub"), true));
  EXPECT_FALSE(other.ValueExists(QStringLiteral("AtRoot")));
}

TEST_F(Registry, DeleteKeyTakesTheSubtreeButNotSiblingsWithTheSamePrefix) {
  // Besides the A\B subtree, there are siblings starting with "B", names with "_" and "%" (SQL
  // pattern characters), a deeper "B" under "Bx", and "AB" at the top, all of which must survive.
  const QStringList keys =
      QStringLiteral("A\\B,A\\B\\C,A\\B\\C\\D,A\\BC,A\\B_,A\\B%,A\\Bx\\B,AB").split(u',');
  for (const auto& k : keys) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u'\\' + k, true));
    reg.WriteString(QStringLiteral("id"), k);
  }
  TRegistry reg;
  // Lower case and a trailing backslash still name A\B, and its whole subtree goes.
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("\\a\\b\\")));
  for (const auto& k : keys) {
    // Gone means A\B itself or a path starting with "A\B\"; A\Bx\B does not, so it stays.
    const bool gone = k == QStringLiteral("A\\B") || k.startsWith(QStringLiteral("A\\B\\"));
    EXPECT_EQ(reg.KeyExists(u'\\' + k), !gone) << k.toStdString();
    if (!gone) {
      TRegistry check;
      ASSERT_TRUE(check.OpenKeyReadOnly(u'\\' + k));
      // Each survivor still holds its own id, so no values moved between keys.
      EXPECT_EQ(check.ReadString(QStringLiteral("id")), k);
    }
  }
  // Deleting a key already gone returns false, and the root cannot be deleted.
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
  // A relative name is taken under the open key \A, and only that sibling goes.
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("BC")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\A\\BC")));
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\A\\B_")));
}

// One accessor deletes the key another holds open; the holder's writes and reads then throw, and
// ValueExists gives false.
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
  // Intermediate keys such as Root and Gamma\x are created on the way.
  for (const char* k : {"\\Root\\beta\\deep", "\\Root\\Alpha", "\\Root\\Gamma\\x\\y"})
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(k), true));
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Root"), false));
  reg.WriteInteger(QStringLiteral("v1"), 1);
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("beta"), false));
  reg.WriteInteger(QStringLiteral("deeper value"), 1);

  // Only direct children, sorted ignoring case (Alpha, beta, Gamma) though beta was created first.
  EXPECT_EQ(
      KeyNames(QStringLiteral("\\Root")),
      (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Gamma")}));
  // The value under beta does not appear in Root's listing.
  EXPECT_EQ(ValueNames(QStringLiteral("\\Root")), QStringList{QStringLiteral("v1")});
  EXPECT_EQ(KeyNames(QStringLiteral("\\Root\\Alpha")), QStringList());

  TRegistry root;  // nothing open: the root key
  QStringList names;
  root.GetKeyNames(names);
  // The root lists only Root, not its descendants.
  EXPECT_EQ(names, QStringList{QStringLiteral("Root")});
  EXPECT_TRUE(root.HasSubKeys());
  ASSERT_TRUE(root.OpenKey(QStringLiteral("\\Root\\Alpha"), false));
  EXPECT_FALSE(root.HasSubKeys());
}

// ---------------------------------------------------------------------------
// The machine hive

TEST_F(Registry, MachineHiveAbsentIsEmptyAndUnwritable) {
  // The fixture starts with no machine hive file.
  ASSERT_FALSE(QFile::exists(hive_.MachineHive()));
  TRegistry reg(HKEY_LOCAL_MACHINE);
  // With no file, every open fails, even with creation.
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\SOFTWARE\\Netscape\\Netscape Navigator"), true));
  EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Netscape\\Netscape Navigator")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\SOFTWARE")));
  EXPECT_FALSE(reg.CreateKey(QStringLiteral("\\SOFTWARE")));
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("x")));
  // A read throws the get-data error and a write the set-data error, as for any missing key.
  EXPECT_EQ(Thrown([&] { reg.ReadString(QStringLiteral("x")); }), "Failed to get data for 'x'");
  EXPECT_EQ(Thrown([&] { reg.WriteString(QStringLiteral("x"), QStringLiteral("y")); }),
            "Failed to set data for 'x'");
  QStringList names;
  reg.GetKeyNames(names);
  EXPECT_TRUE(names.isEmpty());
  // No step above created the machine hive file.
  EXPECT_FALSE(QFile::exists(hive_.MachineHive()));
  // A missing machine hive is not reported as damage.
  EXPECT_TRUE(kes::registry::TakeDamageReports().isEmpty());
}

TEST_F(Registry, MachineHiveIsReadOnly) {
  const QString navigator = QStringLiteral("\\SOFTWARE\\Netscape\\Netscape Navigator");
  // Build a machine hive the way an administrator's tool would: as a
  // writable hive at that path.
  kes::registry::SetHivePath(HKEY_CURRENT_USER, hive_.MachineHive());
  {
    // The user root now points at the machine hive's file, so this accessor writes what the
    // machine view later reads.
    TRegistry admin;
    ASSERT_TRUE(admin.OpenKey(navigator, true));
    admin.WriteString(QStringLiteral("CurrentVersion"), QStringLiteral("4.08 (en)"));
    ASSERT_TRUE(admin.OpenKey(navigator + QStringLiteral("\\4.08 (en)\\Main"), true));
    admin.WriteString(QStringLiteral("Install Directory"), QStringLiteral("/opt/netscape"));
  }
  Reopen();
  // The file's bytes are kept to prove below that nothing the machine view does changes them.
  const QByteArray before = Slurp(hive_.MachineHive());

  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(navigator));
  const QString version = reg.ReadString(QStringLiteral("CurrentVersion"));
  // The version read from one key names the path of the next.
  ASSERT_TRUE(reg.OpenKeyReadOnly(navigator + u'\\' + version + QStringLiteral("\\Main")));
  EXPECT_EQ(reg.ReadString(QStringLiteral("Install Directory")), QStringLiteral("/opt/netscape"));

  // An existing key opens even when asked with creation; nothing changes.
  ASSERT_TRUE(reg.OpenKey(navigator, true));
  // The open with creation succeeds only because the key exists; writes still throw the set-data
  // error.
  EXPECT_EQ(Thrown([&] { reg.WriteString(QStringLiteral("CurrentVersion"), QStringLiteral("5")); }),
            "Failed to set data for 'CurrentVersion'");
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("CurrentVersion")));
  // Creating a subkey and deleting the key are both refused.
  EXPECT_FALSE(reg.OpenKey(navigator + QStringLiteral("\\New"), true));
  EXPECT_FALSE(reg.DeleteKey(navigator));
  EXPECT_EQ(reg.ReadString(QStringLiteral("CurrentVersion")), QStringLiteral("4.08 (en)"));
  // The machine hive file is byte for byte as before.
  EXPECT_EQ(Slurp(hive_.MachineHive()), before);

  // The user's hive is a different file.
  TRegistry user;
  // A default user accessor does not see the key, since it reads a different hive file.
  EXPECT_FALSE(user.KeyExists(navigator));
}

}  // namespace
