#pragma once

// What the registry's test files share: the fixtures that point the hives at
// a temporary folder, and looks at a hive file as another program sees it.
// For kes_platform_tests only: it names the helper programs that test program
// is built with.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <functional>
#include <string>

#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace kes::regtest {

using kes::registry::DamageReport;

inline const QString kProduct = QStringLiteral("\\Software\\Norvale\\Kestrelon");
inline const QString kRun = QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");

// The message of the ERegistryException that `f` throws.
inline std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const ERegistryException& e) {
    return e.Message().toStdString();
  }
  return "(nothing thrown)";
}

inline QByteArray Slurp(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

inline int ModeOf(const QString& path) {
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Runs SQL on a hive file through a connection of its own, as another
// program (or a damaged disk) might change it.
inline void Sql(const QString& file, const char* sql) {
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
inline qint64 CountOutside(const QString& file, const QString& sql) {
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
inline bool CanWriteOutside(const QString& file) {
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

}  // namespace kes::regtest
