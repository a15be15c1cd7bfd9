#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "support/RegistryFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace kes::regtest;

// ---------------------------------------------------------------------------
// Damaged files, a hive held by another program, a hive we cannot read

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

}  // namespace
