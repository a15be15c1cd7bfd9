#pragma once

// What the parts of the registry share: the connection to a hive file, the
// process-wide state, and the call every entry into the registry makes.
// Private to the platform library; callers include platform/Registry.h.

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Registry.h"

namespace kes::registry::detail {

struct DbError {
  int rc;
};

inline bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

inline bool IsBusy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

inline std::optional<FileId> IdOf(const QByteArray& file) {
  struct stat st;
  if (::stat(file.constData(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

struct Hive {
  QString path;
  bool readOnly = false;
  sqlite3* db = nullptr;
  // The file the connection was opened on. Another instance may move a
  // damaged hive aside; a connection left on the moved file would write
  // where nobody reads.
  std::optional<FileId> file;
  // SQLite found the file damaged after it was opened (quick_check at open
  // does not see every damage): the call that found it sets it aside.
  bool damaged = false;
  // The busy handler waits for another program's lock until then; each call
  // into the registry sets it anew.
  std::chrono::steady_clock::time_point waitUntil;
  // Statements are kept prepared for the life of the connection, keyed by
  // the address of their SQL literal.
  std::map<const char*, sqlite3_stmt*> statements;

  Hive() = default;
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;
  ~Hive() {
    for (auto& [sql, st] : statements) sqlite3_finalize(st);
    sqlite3_close_v2(db);
  }

  // Throws for a failed step, noting damage on the way.
  void Check(int rc) {
    if (rc == SQLITE_OK) return;
    if (IsDamage(rc)) damaged = true;
    throw DbError{rc};
  }

  sqlite3_stmt* Prepare(const char* sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr));
    statements.emplace(sql, st);
    return st;
  }

  void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

  // Closing must leave the file as it is: it may be damaged, or another
  // instance may have moved it aside, and a checkpoint would write into it.
  void KeepFileOnClose() { sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }
};

// One use of a prepared statement; leaves it reset so that no read
// transaction stays open behind our back.
class Query {
 public:
  Query(Hive& hive, const char* sql) : hive_(hive), st_(hive.Prepare(sql)) {}
  ~Query() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Bind(int i, qint64 v) {
    Check(sqlite3_bind_int64(st_, i, v));
    return *this;
  }
  Query& Bind(int i, const QString& v) {
    const QByteArray utf8 = v.toUtf8();
    Check(sqlite3_bind_text(st_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Query& BindBlob(int i, const QByteArray& v) {
    // A zero-length blob, not NULL: the column is NOT NULL.
    Check(sqlite3_bind_blob(st_, i, v.isEmpty() ? "" : v.constData(), int(v.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  bool Next() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    hive_.Check(rc);
    return false;
  }
  void Run() {
    while (Next()) {
    }
  }
  qint64 Int(int col) const { return sqlite3_column_int64(st_, col); }
  QString Text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return QString::fromUtf8(p, sqlite3_column_bytes(st_, col));
  }
  QByteArray Blob(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, col));
    const int n = sqlite3_column_bytes(st_, col);
    return p ? QByteArray(p, n) : QByteArray();
  }

 private:
  void Check(int rc) { hive_.Check(rc); }
  Hive& hive_;
  sqlite3_stmt* st_;
};

// Whether another program kept the write lock past the wait of an earlier
// change, and noting what this change found (kept with the damage reports).
bool InUseElsewhere();
void NoteWriteLock(const Hive& hive, bool got);

// BEGIN IMMEDIATE: the write lock is taken up front, so the busy handler
// waits for another writer instead of failing half way. The wait is bounded
// for the whole call: a change that cannot have the lock in time fails.
void BeginImmediate(Hive& hive);

// What the open WriteBatches gather: how many are open, how many modal
// windows pause them, and the connection whose transaction holds the
// gathered changes (none yet: nullptr).
struct Gathering {
  int batches = 0;
  int paused = 0;
  // Open Transactions: they gather even while a window runs. A window made
  // while one is open (which it must not be) sets them aside meanwhile.
  int whole = 0;
  std::vector<int> wholeAside;
  sqlite3* db = nullptr;
  // Changes were gathered into a transaction that is gone without a commit
  // (its connection was closed, or SQLite rolled it back after a failed
  // change). A later transaction must not make that look like success.
  bool lost = false;

  bool Active() const { return whole > 0 || (batches > 0 && paused == 0); }
};

Gathering& Gathered();

// Whether `hive` holds the transaction of the open batches.
bool Gathers(const Hive& hive);

// Runs `body` as one change: its own transaction, or a savepoint inside the
// transaction of the open batches.
template <class F>
void WriteTransaction(Hive& hive, F&& body) {
  Gathering& g = Gathered();
  if (g.Active() && !Gathers(hive) && sqlite3_get_autocommit(hive.db) != 0) {
    if (g.db) g.lost = true;  // what it gathered before never reached the file
    BeginImmediate(hive);
    g.db = hive.db;
  }
  if (g.Active() && Gathers(hive)) {
    hive.Exec("SAVEPOINT change");
    try {
      body();
      hive.Exec("RELEASE change");
    } catch (...) {
      sqlite3_exec(hive.db, "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr);
      throw;
    }
    return;
  }
  BeginImmediate(hive);
  try {
    body();
    hive.Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(hive.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// The root key has no row; its id is 0.
constexpr qint64 kRootId = 0;

struct KeyRef {
  qint64 id = kRootId;
  QString path;  // as stored, so the case the key was created with
};

std::optional<KeyRef> FindKey(Hive& hive, const QStringList& segments);

// Call inside a write transaction.
std::optional<KeyRef> CreateKeyPath(Hive& hive, const QStringList& segments);

// ---------------------------------------------------------------------------
// Process-wide state

struct State {
  std::recursive_mutex mutex;
  std::optional<QString> userPath, machinePath, autostartDir;
  std::unique_ptr<Hive> user, machine;
  // Read-only hives already found damaged; reported once, then treated as
  // empty.
  QSet<QString> damagedReadOnly;
  // Another program kept the user hive's write lock past the wait: told
  // once, until a change goes through again.
  bool inUse = false;
  // Why the user hive did not open the last time it was tried (told once
  // for each cause); empty once it opens.
  QString openProblem;
  kes::registry::DamageHandler handler;
  QList<kes::registry::DamageReport> undelivered;  // found during this call
  QList<kes::registry::DamageReport> kept;         // for TakeDamageReports
  int calls = 0;            // registry calls running (they nest in a handler)
  bool delivering = false;  // a handler runs
};

State& S();
std::unique_ptr<Hive>* SlotFor(HKEY root);
QString ConfigHome();

// ---------------------------------------------------------------------------
// Damage and other troubles of a hive

// Keeps a report for the handler, told as the call ends (or for
// TakeDamageReports when there is none).
void Report(const QString& hiveFile, const QString& movedTo,
            kes::registry::StoreProblem problem = kes::registry::StoreProblem::Damaged,
            const QString& cause = QString());

// Store files are private to the user, whatever the umask or an older
// release left behind.
void MakePrivate(const QByteArray& file);

QString SystemText(int err);

// Why a hive did not open: another program holds it, or the system's words.
struct OpenFailure {
  kes::registry::StoreProblem problem = kes::registry::StoreProblem::Unreadable;
  QString cause;
};

OpenFailure Unreadable(const QString& cause);
OpenFailure Unreadable(int err, const QString& file = QString());
OpenFailure InUse();

// What SQLite could not do with the hive at `path`, in the system's words
// where the system said no.
OpenFailure FailureOf(sqlite3* db, int rc, const QString& path);

// Every instance that creates, inspects or moves the user's hive aside does
// so holding this lock: a file beside the hive that is never renamed. So no
// instance looks at a file while another moves it, and none meets the
// journal of a fresh hive under the name of the one it had open. Normal
// reads and writes do not take it; SQLite's own locks order those.
class HiveLock {
 public:
  explicit HiveLock(const QString& hive);
  ~HiveLock() { Release(); }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  const OpenFailure& Failure() const { return failure_; }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the flock
    fd_ = -1;
  }
  int fd_ = -1;
  OpenFailure failure_;
};

// Moves a damaged hive (and any journal beside it, which must not be
// replayed into the fresh hive) to a name that does not exist yet. Call
// holding the HiveLock, with every connection of ours to the file closed:
// then nobody else moves it meanwhile or has made a fresh hive in its place.
// False when it could not be moved (errno tells why).
bool MoveAside(const QString& path, QString* movedTo);

// A hive that SQLite found damaged after it was opened goes the way of one
// found damaged at open: connection closed, file kept aside, reported; the
// next call starts a fresh hive. A read-only hive stays where it is and
// reads as empty from now on.
void SetAsideFoundDamage(HKEY root);

// Tells the handler what was found (with no handler, keeps it).
void DeliverReports();

// ---------------------------------------------------------------------------
// Calls

// One call into the registry: holds the process's lock and, at the end of
// the outermost call, sets aside what was found damaged and tells the
// handler what was found.
class Call {
 public:
  Call() : lock_(S().mutex) { ++S().calls; }
  ~Call() {
    if (--S().calls > 0) return;
    ++S().calls;  // the handler's calls must not settle again
    SetAsideFoundDamage(HKEY_CURRENT_USER);
    SetAsideFoundDamage(HKEY_LOCAL_MACHINE);
    --S().calls;
    DeliverReports();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

// The open connection of `root`, opened on first use; nullptr when the hive
// is absent, empty or cannot be opened (then tried again next time).
Hive* Acquire(HKEY root);
Hive* AcquireWritable(HKEY root);

}  // namespace kes::registry::detail

// Every entry into the registry starts so.
#define KES_LOCK const kes::registry::detail::Call call
