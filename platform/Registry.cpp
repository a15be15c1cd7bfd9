#include "platform/Registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Files.h"

ERegistryException::~ERegistryException() = default;

namespace {

// Limits of the system registry; they also bound what we accept from a file
// that someone else may have written.
constexpr int kMaxKeyNameChars = 255;
constexpr int kMaxDepth = 512;
constexpr int kMaxValueNameChars = 16383;
constexpr qsizetype kMaxDataBytes = 1 << 20;
// Nothing SQLite hands back may exceed this, so an odd file cannot make us
// allocate without bound.
constexpr int kSqliteMaxLength = 4 << 20;
constexpr qint64 kMaxDesktopFileBytes = 64 * 1024;

// How long a call waits for another program's write to end, in all: after
// that its change fails and the user hears that the settings are in use.
constexpr std::chrono::milliseconds kWriteWait(3000);
// Once a change has failed so, later ones try only briefly until one goes
// through again: a series of changes must not add up to a frozen program.
constexpr std::chrono::milliseconds kWriteWaitWhileInUse(100);
// The lock file is held only to open, inspect or move a hive aside; a holder
// that keeps it this long has hung.
constexpr std::chrono::milliseconds kLockWait(5000);
// 'KesR': marks a file as one of our hives.
constexpr int kApplicationId = 0x4B657352;
constexpr int kSchemaVersion = 1;

constexpr QStringView kRunKey(u"Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString SetError(const QString& name) {
  return QStringLiteral("Failed to set data for '%1'").arg(name);
}
QString GetError(const QString& name) {
  return QStringLiteral("Failed to get data for '%1'").arg(name);
}
QString TypeError(const QString& name) {
  return QStringLiteral("Invalid data type for '%1'").arg(name);
}

// The registry folds ASCII letters only, as SQLite's NOCASE does.
bool EqualsNoCase(QStringView a, QStringView b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    char16_t x = a[i].unicode(), y = b[i].unicode();
    if (x >= 'A' && x <= 'Z') x = char16_t(x + 32);
    if (y >= 'A' && y <= 'Z') y = char16_t(y + 32);
    if (x != y) return false;
  }
  return true;
}

QStringList SplitPath(QStringView path) {
  QStringList out;
  for (auto part : path.split(u'\\', Qt::SkipEmptyParts)) out << part.toString();
  return out;
}

// ---------------------------------------------------------------------------
// SQLite access

struct DbError {
  int rc;
};

bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool IsBusy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(const QByteArray& file) {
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
// change, and noting what this change found (defined with the state below).
bool InUseElsewhere();
void NoteWriteLock(const Hive& hive, bool got);

// BEGIN IMMEDIATE: the write lock is taken up front, so the busy handler
// waits for another writer instead of failing half way. The wait is bounded
// for the whole call: a change that cannot have the lock in time fails.
void BeginImmediate(Hive& hive) {
  if (InUseElsewhere())
    hive.waitUntil =
        std::min(hive.waitUntil, std::chrono::steady_clock::now() + kWriteWaitWhileInUse);
  for (;;) {
    const int rc = sqlite3_exec(hive.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      NoteWriteLock(hive, true);
      return;
    }
    // The busy handler already waited; a few cases (WAL recovery by another
    // process) report busy without it, so we try again until the limit.
    if (!IsBusy(rc) || std::chrono::steady_clock::now() >= hive.waitUntil) {
      if (IsBusy(rc)) NoteWriteLock(hive, false);
      hive.Check(rc);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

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

Gathering& Gathered() {
  static Gathering g;
  return g;
}

// Whether `hive` holds the transaction of the open batches.
bool Gathers(const Hive& hive) {
  const Gathering& g = Gathered();
  return g.db == hive.db && sqlite3_get_autocommit(hive.db) == 0;
}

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

const char* const kSqlFindKey = "SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2";
const char* const kSqlInsertKey = "INSERT INTO keys(parent, name) VALUES(?1, ?2)";
const char* const kSqlSubKeys =
    "SELECT name FROM keys WHERE parent = ?1 AND length(name) <= 255 ORDER BY name";
const char* const kSqlHasSubKeys = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
const char* const kSqlValueNames =
    "SELECT name FROM vals WHERE key = ?1 AND length(name) <= 16383 ORDER BY id";
const char* const kSqlValueInfo =
    "SELECT type, length(data) FROM vals WHERE key = ?1 AND name = ?2";
const char* const kSqlValueData = "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2";
// An upsert keeps the row (and so the value's place in the listing) when a
// value is overwritten, as the system does.
const char* const kSqlWriteValue =
    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data";
const char* const kSqlDeleteValue = "DELETE FROM vals WHERE key = ?1 AND name = ?2";
// UNION (not UNION ALL) ends even if a foreign file links keys in a circle.
const char* const kSqlDeleteTreeValues =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN sub ON k.parent = "
    "sub.id) DELETE FROM vals WHERE key IN sub";
const char* const kSqlDeleteTreeKeys =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN sub ON k.parent = "
    "sub.id) DELETE FROM keys WHERE id IN sub";

const char* const kSqlSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY CHECK (id > 0),"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " UNIQUE (parent, name));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE (key, name));";

// The root key has no row; its id is 0.
constexpr qint64 kRootId = 0;

struct KeyRef {
  qint64 id = kRootId;
  QString path;  // as stored, so the case the key was created with
};

std::optional<KeyRef> FindKey(Hive& hive, const QStringList& segments) {
  if (segments.size() > kMaxDepth) return std::nullopt;
  KeyRef ref;
  QStringList names;
  for (const auto& seg : segments) {
    Query q(hive, kSqlFindKey);
    q.Bind(1, ref.id).Bind(2, seg);
    if (!q.Next()) return std::nullopt;
    ref.id = q.Int(0);
    names << q.Text(1);
  }
  ref.path = names.join(u'\\');
  return ref;
}

bool ValidKeyName(const QString& name) {
  return name.size() <= kMaxKeyNameChars && !name.contains(QChar(0));
}

bool ValidValueName(const QString& name) {
  return name.size() <= kMaxValueNameChars && !name.contains(QChar(0));
}

// Call inside a write transaction.
std::optional<KeyRef> CreateKeyPath(Hive& hive, const QStringList& segments) {
  if (segments.size() > kMaxDepth) return std::nullopt;
  KeyRef ref;
  QStringList names;
  qsizetype i = 0;
  for (; i < segments.size(); ++i) {
    Query q(hive, kSqlFindKey);
    q.Bind(1, ref.id).Bind(2, segments[i]);
    if (!q.Next()) break;
    ref.id = q.Int(0);
    names << q.Text(1);
  }
  // Every name still to be made is checked before the first is made: the
  // caller's transaction commits what was made, and a refused path must not
  // leave the keys above its bad name behind.
  for (qsizetype j = i; j < segments.size(); ++j)
    if (!ValidKeyName(segments[j])) return std::nullopt;
  for (; i < segments.size(); ++i) {
    Query ins(hive, kSqlInsertKey);
    ins.Bind(1, ref.id).Bind(2, segments[i]).Run();
    ref.id = sqlite3_last_insert_rowid(hive.db);
    names << segments[i];
  }
  ref.path = names.join(u'\\');
  return ref;
}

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

State& S() {
  static State state;
  return state;
}

std::unique_ptr<Hive>* SlotFor(HKEY root) {
  if (root == HKEY_CURRENT_USER) return &S().user;
  if (root == HKEY_LOCAL_MACHINE) return &S().machine;
  return nullptr;
}

QString ConfigHome() {
  const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
  // Relative values are invalid and ignored, as the base directory rules say.
  if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
  return QDir::homePath() + QStringLiteral("/.config");
}

void Report(const QString& hiveFile, const QString& movedTo,
            kes::registry::StoreProblem problem = kes::registry::StoreProblem::Damaged,
            const QString& cause = QString()) {
  State& s = S();
  kes::registry::DamageReport r{hiveFile, movedTo, problem, cause};
  if (s.handler)
    s.undelivered << r;
  else
    s.kept << r;
}

bool InUseElsewhere() {
  return S().inUse;
}

void NoteWriteLock(const Hive& hive, bool got) {
  State& s = S();
  if (!got && !s.inUse) Report(hive.path, QString(), kes::registry::StoreProblem::InUse);
  s.inUse = !got;
}

// Store files are private to the user, whatever the umask or an older
// release left behind.
void MakePrivate(const QByteArray& file) {
  struct stat st;
  if (::stat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 0077) != 0)
    ::chmod(file.constData(), st.st_mode & 0700);
}

QString SystemText(int err) {
  return QString::fromLocal8Bit(::strerror(err));
}

// Why a hive did not open: another program holds it, or the system's words.
struct OpenFailure {
  kes::registry::StoreProblem problem = kes::registry::StoreProblem::Unreadable;
  QString cause;
};

OpenFailure Unreadable(const QString& cause) {
  return {kes::registry::StoreProblem::Unreadable, cause};
}
OpenFailure Unreadable(int err, const QString& file = QString()) {
  // The hive itself needs no name in the cause: the report names it.
  return Unreadable(file.isEmpty()
                        ? SystemText(err)
                        : QFileInfo(file).fileName() + QStringLiteral(": ") + SystemText(err));
}
OpenFailure InUse() {
  return {kes::registry::StoreProblem::InUse, QStringLiteral("in use by another program")};
}

// What SQLite could not do with the hive at `path`, in the system's words
// where the system said no.
OpenFailure FailureOf(sqlite3* db, int rc, const QString& path) {
  if (IsBusy(rc)) return InUse();
  // Reading needs the journal and its index beside the file; SQLite only
  // says it could not write them.
  const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
  const int primary = rc & 0xff;
  if ((primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN) &&
      ::access(folder.constData(), W_OK) != 0)
    return Unreadable(QStringLiteral("its folder cannot be written: ") + SystemText(errno));
  const int err = db ? sqlite3_system_errno(db) : 0;
  return Unreadable(err != 0 ? SystemText(err) : QString::fromUtf8(sqlite3_errstr(rc)));
}

// Every instance that creates, inspects or moves the user's hive aside does
// so holding this lock: a file beside the hive that is never renamed. So no
// instance looks at a file while another moves it, and none meets the
// journal of a fresh hive under the name of the one it had open. Normal
// reads and writes do not take it; SQLite's own locks order those.
class HiveLock {
 public:
  explicit HiveLock(const QString& hive) {
    const QByteArray file = QFile::encodeName(hive + QStringLiteral(".lock"));
    fd_ = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
      failure_ = Unreadable(errno, hive + QStringLiteral(".lock"));
      return;
    }
    MakePrivate(file);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        failure_ = Unreadable(errno, hive + QStringLiteral(".lock"));
        Release();
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        failure_ = InUse();
        Release();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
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

// rename() that never replaces an existing file.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a hard link fails on an
  // existing name just the same.
  if (::link(from.constData(), to.constData()) == 0) {
    ::unlink(from.constData());
    return 0;
  }
  return errno;
}

// Moves a damaged hive (and any journal beside it, which must not be
// replayed into the fresh hive) to a name that does not exist yet. Call
// holding the HiveLock, with every connection of ours to the file closed:
// then nobody else moves it meanwhile or has made a fresh hive in its place.
// False when it could not be moved (errno tells why).
bool MoveAside(const QString& path, QString* movedTo) {
  const QByteArray file = QFile::encodeName(path);
  const QString base = path + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1; n <= 1000; ++n) {
    const QString candidate = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
    const QByteArray target = QFile::encodeName(candidate);
    // Leave room for the journal names as well.
    if (IdOf(target + "-wal") || IdOf(target + "-shm") || IdOf(target + "-journal")) continue;
    const int err = RenameNoReplace(file, target);
    if (err == EEXIST) continue;
    if (err != 0) {
      errno = err;
      return false;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      if (IdOf(file + suffix)) RenameNoReplace(file + suffix, target + suffix);
    *movedTo = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

enum class Init { Ok, Empty, Damaged, Busy, Unavailable };

Init Classify(int rc) {
  if (IsDamage(rc)) return Init::Damaged;
  return IsBusy(rc) ? Init::Busy : Init::Unavailable;
}

// Runs `step` (returning an Init) again while it meets another instance's
// lock, until the hive's wait is over. Setting up a hive can collide in ways
// where SQLite answers busy at once rather than wait, to avoid a deadlock.
template <class F>
Init RetryWhileBusy(const Hive& hive, F&& step) {
  for (;;) {
    const Init result = step();
    if (result != Init::Busy || std::chrono::steady_clock::now() >= hive.waitUntil) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits for another instance's write in short, even steps, until the call's
// wait is over. SQLite's own timeout backs off to 100 ms naps, and a waiter
// that naps that long rarely finds the lock free while the other side
// writes in a burst.
int WaitWhileBusy(void* arg, int) {
  const auto* hive = static_cast<const Hive*>(arg);
  if (std::chrono::steady_clock::now() >= hive->waitUntil) return 0;
  ::usleep(1000);
  return 1;
}

void Configure(Hive& hive) {
  sqlite3* db = hive.db;
  hive.waitUntil = std::chrono::steady_clock::now() + kWriteWait;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, WaitWhileBusy, &hive);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kSqliteMaxLength);
  // The file is input like any other: no schema tricks, no functions called
  // from its triggers or views.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

// Whether the open file is one of our hives (with sound pages), an empty
// database, or something else. Reads only: a file that turns out not to be
// ours must leave this exactly as it came.
Init InspectInTransaction(Hive& hive) {
  qint64 appId = 0, objects = 0;
  {
    Query q(hive, "PRAGMA application_id");
    if (q.Next()) appId = q.Int(0);
  }
  {
    Query q(hive, "SELECT count(*) FROM sqlite_schema");
    if (q.Next()) objects = q.Int(0);
  }
  if (appId == 0 && objects == 0) return Init::Empty;
  if (appId != kApplicationId) return Init::Damaged;
  Query check(hive, "PRAGMA quick_check(1)");
  if (!check.Next() || check.Text(0) != QLatin1StringView("ok")) return Init::Damaged;
  return Init::Ok;
}

Init Inspect(Hive& hive, int* code = nullptr) {
  // One read transaction: between two separate reads another instance may
  // create the tables, and a half-made hive would look foreign.
  const bool own = sqlite3_get_autocommit(hive.db) != 0;
  try {
    if (own) hive.Exec("BEGIN");
    const Init result = InspectInTransaction(hive);
    if (own) hive.Exec("COMMIT");
    return result;
  } catch (const DbError& e) {
    if (own) sqlite3_exec(hive.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (code) *code = e.rc;
    return Classify(e.rc);
  }
}

// Gives an empty database our tables, in a transaction of its own: a batch
// gathering changes must not hold the schema of a hive others wait to open.
void CreateSchema(Hive& hive) {
  BeginImmediate(hive);
  try {
    if (Inspect(hive) == Init::Empty) {
      hive.Exec(kSqlSchema);
      hive.Exec(
          QByteArray("PRAGMA application_id = " + QByteArray::number(kApplicationId)).constData());
      hive.Exec(
          QByteArray("PRAGMA user_version = " + QByteArray::number(kSchemaVersion)).constData());
    }
    hive.Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(hive.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// Makes sure a hive file is there to open, and that what is there is a file
// we may read and write: a missing hive is made (private), anything else is
// left exactly as it is. Never blocks, not even on a FIFO.
std::optional<OpenFailure> CheckHiveFile(const QString& path) {
  const QByteArray file = QFile::encodeName(path);
  struct stat st;
  if (::lstat(file.constData(), &st) != 0) {
    if (errno != ENOENT) return Unreadable(errno);
    const int fd =
        ::open(file.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Unreadable(errno);
    ::close(fd);
    return std::nullopt;
  }
  // A link is followed; one that leads nowhere is not a new hive to make
  // behind the user's back.
  const int fd = ::open(file.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Unreadable(errno);
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return Unreadable(QStringLiteral("not a regular file"));
  for (const char* suffix : {"", "-wal", "-shm"}) MakePrivate(file + suffix);
  return std::nullopt;
}

// Opens the user's hive, under the HiveLock: makes it when missing, moves a
// damaged one aside (reported) and starts afresh, gives a new one its tables.
std::unique_ptr<Hive> OpenReadWrite(const QString& path, OpenFailure* failure) {
  if (!kes::files::EnsureDir(QFileInfo(path).absolutePath())) {
    *failure = Unreadable(errno ? errno : ENOTDIR, QFileInfo(path).absolutePath());
    return nullptr;
  }
  const HiveLock lock(path);
  if (!lock.Held()) {
    *failure = lock.Failure();
    return nullptr;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (auto bad = CheckHiveFile(path)) {
      *failure = *bad;
      return nullptr;
    }
    auto hive = std::make_unique<Hive>();
    hive->path = path;
    hive->file = IdOf(QFile::encodeName(path));
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &hive->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *failure = FailureOf(hive->db, rc, path);
      return nullptr;
    }
    Configure(*hive);
    // Until the file is known to be ours, closing must not fold a journal
    // into it (nor delete the journal).
    hive->KeepFileOnClose();
    // Keeps a damaged file aside; false (with the failure) when it cannot.
    const auto setAside = [&] {
      hive->KeepFileOnClose();
      hive.reset();  // closed before it moves
      QString movedTo;
      if (!MoveAside(path, &movedTo)) {
        *failure = Unreadable(QStringLiteral("damaged, and it cannot be moved aside: ") +
                              SystemText(errno));
        return false;
      }
      Report(path, movedTo);
      return true;
    };
    int code = SQLITE_OK;
    const Init how = RetryWhileBusy(*hive, [&] { return Inspect(*hive, &code); });
    if (how == Init::Damaged) {
      if (!setAside()) return nullptr;
      continue;  // a fresh hive in its place
    }
    if (how == Init::Busy) {
      *failure = InUse();
      return nullptr;
    }
    if (how == Init::Unavailable) {
      *failure = FailureOf(hive->db, code, path);
      return nullptr;
    }
    sqlite3_db_config(hive->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    const bool empty = how == Init::Empty;
    rc = SQLITE_OK;
    const Init set = RetryWhileBusy(*hive, [&] {
      try {
        // WAL lets a reader go on while another instance writes; NORMAL
        // loses nothing committed when a process dies.
        hive->Exec("PRAGMA journal_mode = WAL");
        hive->Exec("PRAGMA synchronous = NORMAL");
        if (empty) CreateSchema(*hive);
        return Init::Ok;
      } catch (const DbError& e) {
        rc = e.rc;
        return Classify(e.rc);
      }
    });
    if (set == Init::Damaged) {
      if (!setAside()) return nullptr;
      continue;
    }
    if (set != Init::Ok) {
      *failure = FailureOf(hive->db, rc, path);
      hive->KeepFileOnClose();
      return nullptr;
    }
    return hive;
  }
  *failure = Unreadable(QStringLiteral("damaged again as soon as it was made"));
  return nullptr;
}

QByteArray FileUri(const QString& path, bool immutable) {
  QByteArray uri = "file:" + QUrl::toPercentEncoding(QFileInfo(path).absoluteFilePath(), "/");
  uri += immutable ? "?mode=ro&immutable=1" : "?mode=ro";
  return uri;
}

std::unique_ptr<Hive> OpenReadOnly(const QString& path, Init* how) {
  *how = Init::Empty;
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return nullptr;  // no hive
  for (bool immutable : {false, true}) {
    auto hive = std::make_unique<Hive>();
    hive->path = path;
    hive->readOnly = true;
    const int rc =
        sqlite3_open_v2(FileUri(path, immutable).constData(), &hive->db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *how = Classify(rc);
      if (*how == Init::Damaged) return nullptr;
      continue;
    }
    Configure(*hive);
    *how = RetryWhileBusy(*hive, [&] { return Inspect(*hive); });
    hive->file = IdOf(QFile::encodeName(path));
    if (*how == Init::Ok) return hive;
    // A WAL file in a folder we may not write needs its shared-memory index
    // created; without that right, read it as a file nobody changes.
    if (*how != Init::Unavailable) return nullptr;
  }
  return nullptr;
}

std::unique_ptr<Hive> OpenHive(HKEY root, const QString& path) {
  State& s = S();
  if (root == HKEY_LOCAL_MACHINE) {
    if (s.damagedReadOnly.contains(path)) return nullptr;
    Init how;
    auto hive = OpenReadOnly(path, &how);
    if (how == Init::Damaged) {
      s.damagedReadOnly.insert(path);
      Report(path, QString());
    }
    return hive;
  }
  OpenFailure failure;
  auto hive = OpenReadWrite(path, &failure);
  if (hive) {
    s.openProblem.clear();
    return hive;
  }
  // Told once for each cause, not at every call that finds it so.
  if (failure.problem == kes::registry::StoreProblem::InUse) {
    if (!s.inUse) Report(path, QString(), failure.problem);
    s.inUse = true;
  } else if (s.openProblem != failure.cause) {
    Report(path, QString(), failure.problem, failure.cause);
  }
  s.openProblem = failure.cause;
  return nullptr;
}

// A hive that SQLite found damaged after it was opened goes the way of one
// found damaged at open: connection closed, file kept aside, reported; the
// next call starts a fresh hive. A read-only hive stays where it is and
// reads as empty from now on.
void SetAsideFoundDamage(HKEY root) {
  State& s = S();
  auto* slot = SlotFor(root);
  if (!slot || !*slot || !(*slot)->damaged) return;
  const QString path = (*slot)->path;
  if ((*slot)->readOnly) {
    slot->reset();
    if (!s.damagedReadOnly.contains(path)) Report(path, QString());
    s.damagedReadOnly.insert(path);
    return;
  }
  const auto file = (*slot)->file;
  (*slot)->KeepFileOnClose();
  const HiveLock lock(path);
  slot->reset();  // closed before it moves
  // Without the lock, or when the file there is another by now (another
  // instance was first), it is not ours to move.
  QString movedTo;
  if (lock.Held() && file && IdOf(QFile::encodeName(path)) == file && MoveAside(path, &movedTo))
    Report(path, movedTo);
}

void DeliverReports() {
  State& s = S();
  if (s.delivering) return;  // the running handler's call: the loop below goes on
  s.delivering = true;
  while (!s.undelivered.isEmpty()) {
    const auto report = s.undelivered.takeFirst();
    if (s.handler) {
      auto handler = s.handler;  // the handler may replace itself
      try {
        handler(report);
      } catch (...) {
        // It may be told at the end of a call that is throwing already.
      }
    } else {
      s.kept << report;
    }
  }
  s.delivering = false;
}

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
Hive* Acquire(HKEY root) {
  auto* slot = SlotFor(root);
  if (!slot) return nullptr;
  for (int round = 0; round < 2; ++round) {
    const QString path = kes::registry::HivePath(root);
    if (path.isEmpty()) return nullptr;
    if (*slot && ((*slot)->path != path ||
                  ((*slot)->file && IdOf(QFile::encodeName(path)) != (*slot)->file))) {
      // Moved away under us (another instance keeping damage aside): leave
      // that file as it is.
      (*slot)->KeepFileOnClose();
      slot->reset();
    }
    if (!*slot) *slot = OpenHive(root, path);
    if (*slot) (*slot)->waitUntil = std::chrono::steady_clock::now() + kWriteWait;
    if (S().undelivered.isEmpty() || S().delivering) return slot->get();
    // The handler runs before the call goes on, with the fresh hive in
    // place; it may use the registry, or even point it elsewhere.
    DeliverReports();
  }
  return slot->get();
}

Hive* AcquireWritable(HKEY root) {
  Hive* hive = Acquire(root);
  return hive && !hive->readOnly ? hive : nullptr;
}

// ---------------------------------------------------------------------------
// The Run key: values are XDG autostart entries.

bool IsRunKeyPath(HKEY root, const QString& path) {
  return root == HKEY_CURRENT_USER && EqualsNoCase(path, kRunKey);
}

// A value name becomes a file name: nothing that could leave the folder or
// make an odd file name.
bool SafeAutostartName(const QString& name) {
  if (name.isEmpty() || name == QLatin1StringView(".") || name == QLatin1StringView(".."))
    return false;
  for (QChar c : name)
    if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return name.toUtf8().size() <= 200;
}

QString AutostartFile(const QString& name) {
  return kes::registry::AutostartDir() + u'/' + name + QStringLiteral(".desktop");
}

// Escapes of the desktop entry string type.
QString EscapeDesktopString(const QString& s) {
  QString out;
  for (QChar c : s) {
    switch (c.unicode()) {
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      default:
        out += c;
    }
  }
  return out;
}

QString UnescapeDesktopString(QStringView s) {
  QString out;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const QChar n = s[++i];
    switch (n.unicode()) {
      case 's':
        out += u' ';
        break;
      case 'n':
        out += u'\n';
        break;
      case 't':
        out += u'\t';
        break;
      case 'r':
        out += u'\r';
        break;
      case '\\':
        out += u'\\';
        break;
      default:
        out += u'\\';
        out += n;  // not ours to judge; the Exec rules may use it
    }
  }
  return out;
}

// One program path as an Exec argument: quoted when it holds a reserved
// character, with '%' doubled so that it is not taken for a field code.
QString QuoteExecArgument(const QString& path) {
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = path.isEmpty();
  for (QChar c : path) quote = quote || reserved.contains(c);
  QString out;
  if (quote) out += u'"';
  for (QChar c : path) {
    if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) out += u'\\';
    out += c;
    if (c == u'%') out += u'%';
  }
  if (quote) out += u'"';
  return out;
}

// Splits an Exec value (already string-unescaped) into its arguments;
// nullopt when the quoting is broken.
std::optional<QStringList> SplitExec(QStringView exec) {
  QStringList args;
  QString cur;
  bool inArg = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    if (c == u' ' || c == u'\t' || c == u'\n') {
      if (inArg) args << cur;
      cur.clear();
      inArg = false;
    } else if (c == u'"') {
      inArg = true;
      for (++i;; ++i) {
        if (i >= exec.size()) return std::nullopt;
        const QChar q = exec[i];
        if (q == u'"') break;
        if (q == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1]))
          cur += exec[++i];
        else
          cur += q;
      }
    } else if (c == u'\'') {
      // Not in the desktop entry rules, but shells and some launchers take it.
      inArg = true;
      const qsizetype end = exec.indexOf(u'\'', i + 1);
      if (end < 0) return std::nullopt;
      cur += exec.mid(i + 1, end - i - 1);
      i = end;
    } else {
      inArg = true;
      cur += c;
    }
  }
  if (inArg) args << cur;
  return args;
}

QString UndoublePercent(QString s) {
  return s.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QByteArray DesktopEntry(const QString& name, const QString& program) {
  QString text = QStringLiteral("[Desktop Entry]\nType=Application\n");
  text += QStringLiteral("Name=") + EscapeDesktopString(name) + u'\n';
  text += QStringLiteral("Exec=") + EscapeDesktopString(QuoteExecArgument(program)) + u'\n';
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

// What an entry's [Desktop Entry] group says, as far as we use it.
struct AutostartEntry {
  // Hidden=true makes the entry count as deleted; the switch some desktops
  // offer writes X-GNOME-Autostart-enabled=false. Either way the session
  // does not start it, so it is not listed as starting.
  bool enabled = true;
  std::optional<QString> command;  // none: no Exec line, or not readable
};

// Booleans as desktops read them; anything else is neither.
bool IsDesktopTrue(QStringView value) {
  return value == u"true" || value == u"1";
}
bool IsDesktopFalse(QStringView value) {
  return value == u"false" || value == u"0";
}

// nullopt when there is no entry by that name.
std::optional<AutostartEntry> LoadAutostart(const QString& name) {
  if (!SafeAutostartName(name)) return std::nullopt;
  struct stat st;
  if (::stat(QFile::encodeName(AutostartFile(name)).constData(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  AutostartEntry entry;
  QFile f(AutostartFile(name));
  // There, but we cannot look inside: taken as it stands.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxDesktopFileBytes) return entry;
  const QString text = QString::fromUtf8(f.read(kMaxDesktopFileBytes));
  bool inMain = false;
  bool hidden = false, switchedOff = false;
  for (QStringView line : QStringView(text).split(u'\n')) {
    line = line.trimmed();
    if (line.startsWith(u'[')) {
      inMain = line == u"[Desktop Entry]";
      continue;
    }
    if (!inMain || line.startsWith(u'#')) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QStringView key = line.left(eq).trimmed();
    const QStringView value = line.mid(eq + 1).trimmed();
    // A key given twice: the last one counts, as desktops read it.
    if (key == u"Hidden") {
      hidden = IsDesktopTrue(value);
    } else if (key == u"X-GNOME-Autostart-enabled") {
      switchedOff = IsDesktopFalse(value);
    } else if (key == u"Exec" && !entry.command) {
      const QString exec = UnescapeDesktopString(value);
      const auto args = SplitExec(exec);
      // Someone else's entry with arguments: the command line as it stands,
      // like a Run value holding a program with its parameters.
      entry.command = args && args->size() == 1 ? UndoublePercent(args->first()) : exec;
    }
  }
  entry.enabled = !hidden && !switchedOff;
  return entry;
}

bool AutostartExists(const QString& name) {
  const auto entry = LoadAutostart(name);
  return entry && entry->enabled;
}

std::optional<QString> ReadAutostart(const QString& name) {
  const auto entry = LoadAutostart(name);
  if (!entry || !entry->enabled) return std::nullopt;
  return entry->command;
}

// ---------------------------------------------------------------------------
// Values

QByteArray EncodeDword(std::uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xff);
  return b;
}

std::optional<std::uint32_t> DecodeDword(const QByteArray& b) {
  if (b.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[i])) << (8 * i);
  return v;
}

TRegDataType DataTypeOf(std::uint32_t raw) {
  switch (raw) {
    case REG_SZ:
      return TRegDataType::rdString;
    case REG_EXPAND_SZ:
      return TRegDataType::rdExpandString;
    case REG_DWORD:
      return TRegDataType::rdInteger;
    case REG_BINARY:
      return TRegDataType::rdBinary;
    default:
      return TRegDataType::rdUnknown;
  }
}

// The stored type column, which a foreign file may fill with anything.
std::uint32_t RawType(qint64 stored) {
  return stored >= 0 && stored <= qint64(UINT32_MAX) ? std::uint32_t(stored) : UINT32_MAX;
}

struct StoredValue {
  std::uint32_t type = REG_NONE;
  QByteArray data;
};

}  // namespace

// ---------------------------------------------------------------------------
// TRegistry

#define KES_LOCK const Call call

TRegistry::TRegistry(HKEY root) : root_(root) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

QString TRegistry::Resolve(const QString& key) const {
  QStringList segments;
  if (!key.startsWith(u'\\') && open_) segments = SplitPath(current_);
  segments += SplitPath(key);
  return segments.join(u'\\');
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  KES_LOCK;
  const QString path = Resolve(key);
  const QStringList segments = SplitPath(path);
  Hive* hive = Acquire(root_);
  std::optional<KeyRef> ref;
  try {
    if (hive) ref = FindKey(*hive, segments);
    if (!ref && canCreate && hive && !hive->readOnly)
      WriteTransaction(*hive, [&] { ref = CreateKeyPath(*hive, segments); });
  } catch (const DbError&) {
    ref.reset();
  }
  if (!ref && segments.isEmpty()) ref = KeyRef{};  // the root always exists
  if (!ref && IsRunKeyPath(root_, path)) ref = KeyRef{kRootId, path};
  if (!ref) return false;
  if (IsRunKeyPath(root_, path) && canCreate) kes::files::EnsureDir(kes::registry::AutostartDir());
  current_ = ref->path;
  open_ = true;
  readOnly_ = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
  if (!OpenKey(key, false)) return false;
  readOnly_ = true;
  return true;
}

void TRegistry::CloseKey() {
  open_ = false;
  readOnly_ = false;
  current_.clear();
}

bool TRegistry::KeyExists(const QString& key) const {
  KES_LOCK;
  const QString path = Resolve(key);
  if (path.isEmpty()) return true;
  if (IsRunKeyPath(root_, path) && QFileInfo(kes::registry::AutostartDir()).isDir()) return true;
  Hive* hive = Acquire(root_);
  try {
    return hive && FindKey(*hive, SplitPath(path)).has_value();
  } catch (const DbError&) {
    return false;
  }
}

bool TRegistry::CreateKey(const QString& key) {
  KES_LOCK;
  const QStringList segments = SplitPath(Resolve(key));
  Hive* hive = AcquireWritable(root_);
  if (!hive) return false;
  try {
    std::optional<KeyRef> ref;
    WriteTransaction(*hive, [&] { ref = CreateKeyPath(*hive, segments); });
    return ref.has_value();
  } catch (const DbError&) {
    return false;
  }
}

bool TRegistry::DeleteKey(const QString& key) {
  KES_LOCK;
  const QStringList segments = SplitPath(Resolve(key));
  if (segments.isEmpty()) return false;  // not the root
  Hive* hive = AcquireWritable(root_);
  if (!hive) return false;
  // The Run key's values are other programs' autostart entries too; they
  // stay, only the key's own rows go.
  try {
    bool found = false;
    WriteTransaction(*hive, [&] {
      const auto ref = FindKey(*hive, segments);
      if (!ref) return;
      found = true;
      Query(*hive, kSqlDeleteTreeValues).Bind(1, ref->id).Run();
      Query(*hive, kSqlDeleteTreeKeys).Bind(1, ref->id).Run();
    });
    return found;
  } catch (const DbError&) {
    return false;
  }
}

namespace {

// The key a TRegistry works on: its open key, or the root when none is open.
struct Target {
  Hive* hive = nullptr;
  std::optional<KeyRef> key;
};

Target Locate(HKEY root, bool open, const QString& current) {
  Target t;
  t.hive = Acquire(root);
  if (!t.hive) return t;
  t.key = open ? FindKey(*t.hive, SplitPath(current)) : KeyRef{};
  return t;
}

}  // namespace

bool TRegistry::HasSubKeys() const {
  KES_LOCK;
  try {
    const Target t = Locate(root_, open_, current_);
    if (!t.key) return false;
    Query q(*t.hive, kSqlHasSubKeys);
    q.Bind(1, t.key->id);
    return q.Next();
  } catch (const DbError&) {
    return false;
  }
}

void TRegistry::GetKeyNames(QStringList& names) const {
  KES_LOCK;
  names.clear();
  try {
    const Target t = Locate(root_, open_, current_);
    if (!t.key) return;
    Query q(*t.hive, kSqlSubKeys);
    q.Bind(1, t.key->id);
    while (q.Next()) names << q.Text(0);
  } catch (const DbError&) {
    names.clear();
  }
}

void TRegistry::GetValueNames(QStringList& names) const {
  KES_LOCK;
  names.clear();
  if (open_ && IsRunKeyPath(root_, current_)) {
    const QStringList files =
        QDir(kes::registry::AutostartDir())
            .entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const auto& f : files)
      if (AutostartExists(f.chopped(8))) names << f.chopped(8);
    return;
  }
  try {
    const Target t = Locate(root_, open_, current_);
    if (!t.key) return;
    Query q(*t.hive, kSqlValueNames);
    q.Bind(1, t.key->id);
    while (q.Next()) names << q.Text(0);
  } catch (const DbError&) {
    names.clear();
  }
}

namespace {

struct ValueInfo {
  std::uint32_t type = REG_NONE;
  qint64 size = -1;
};

std::optional<ValueInfo> Info(HKEY root, bool open, const QString& current, const QString& name) {
  if (open && IsRunKeyPath(root, current)) {
    const auto program = ReadAutostart(name);
    if (!program) {
      if (AutostartExists(name)) return ValueInfo{REG_SZ, 0};
      return std::nullopt;
    }
    return ValueInfo{REG_SZ, program->toUtf8().size()};
  }
  try {
    const Target t = Locate(root, open, current);
    if (!t.key) return std::nullopt;
    Query q(*t.hive, kSqlValueInfo);
    q.Bind(1, t.key->id).Bind(2, name);
    if (!q.Next()) return std::nullopt;
    return ValueInfo{RawType(q.Int(0)), q.Int(1)};
  } catch (const DbError&) {
    return std::nullopt;
  }
}

}  // namespace

bool TRegistry::ValueExists(const QString& name) const {
  KES_LOCK;
  if (open_ && IsRunKeyPath(root_, current_)) return AutostartExists(name);
  return Info(root_, open_, current_, name).has_value();
}

TRegDataType TRegistry::GetDataType(const QString& name) const {
  return DataTypeOf(GetDataTypeRaw(name));
}

std::uint32_t TRegistry::GetDataTypeRaw(const QString& name) const {
  KES_LOCK;
  const auto info = Info(root_, open_, current_, name);
  return info ? info->type : REG_NONE;
}

int TRegistry::GetDataSize(const QString& name) const {
  KES_LOCK;
  const auto info = Info(root_, open_, current_, name);
  if (!info) return -1;
  return int(std::min<qint64>(info->size, INT_MAX));
}

namespace {

// Reads a value, throwing the registry's errors: absent or unreadable ->
// "Failed to get data", a type the read does not take -> "Invalid data type".
StoredValue ReadValue(HKEY root, bool open, const QString& current, const QString& name,
                      bool (*accepts)(std::uint32_t)) {
  StoredValue v;
  if (open && IsRunKeyPath(root, current)) {
    const auto program = ReadAutostart(name);
    if (!program) throw ERegistryException(GetError(name));
    v = StoredValue{REG_SZ, program->toUtf8()};
  } else {
    try {
      const Target t = Locate(root, open, current);
      if (!t.key) throw ERegistryException(GetError(name));
      Query q(*t.hive, kSqlValueData);
      q.Bind(1, t.key->id).Bind(2, name);
      if (!q.Next()) throw ERegistryException(GetError(name));
      v.type = RawType(q.Int(0));
      if (!accepts(v.type)) throw ERegistryException(TypeError(name));
      v.data = q.Blob(1);
    } catch (const DbError&) {
      throw ERegistryException(GetError(name));
    }
  }
  if (!accepts(v.type)) throw ERegistryException(TypeError(name));
  if (v.data.size() > kMaxDataBytes) throw ERegistryException(GetError(name));
  return v;
}

bool IsDword(std::uint32_t t) {
  return t == REG_DWORD;
}
bool IsString(std::uint32_t t) {
  return t == REG_SZ || t == REG_EXPAND_SZ;
}
// Like the system's accessor: binary data, or a type it has no name for.
bool IsBinaryLike(std::uint32_t t) {
  return DataTypeOf(t) == TRegDataType::rdBinary || DataTypeOf(t) == TRegDataType::rdUnknown;
}

}  // namespace

int TRegistry::ReadInteger(const QString& name) const {
  KES_LOCK;
  const StoredValue v = ReadValue(root_, open_, current_, name, IsDword);
  const auto dword = DecodeDword(v.data);
  if (!dword) throw ERegistryException(GetError(name));
  return static_cast<int>(*dword);
}

QString TRegistry::ReadString(const QString& name) const {
  KES_LOCK;
  const StoredValue v = ReadValue(root_, open_, current_, name, IsString);
  // The system hands back the text up to the first zero character.
  const qsizetype nul = v.data.indexOf('\0');
  return QString::fromUtf8(nul < 0 ? v.data : v.data.left(nul));
}

bool TRegistry::ReadBool(const QString& name) const {
  return ReadInteger(name) != 0;
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  KES_LOCK;
  return ReadValue(root_, open_, current_, name, IsBinaryLike).data;
}

namespace {

void WriteValue(HKEY root, bool open, bool readOnly, const QString& current, const QString& name,
                std::uint32_t type, const QByteArray& data) {
  if (readOnly || !ValidValueName(name) || data.size() > kMaxDataBytes)
    throw ERegistryException(SetError(name));
  if (open && IsRunKeyPath(root, current)) {
    // Only a program path can become an autostart entry. Private like every
    // file of ours: the session reads it as the same user.
    if (type != REG_SZ || !SafeAutostartName(name) || data.contains('\0') ||
        !kes::files::EnsureDir(kes::registry::AutostartDir()) ||
        !kes::files::WriteWhole(AutostartFile(name), DesktopEntry(name, QString::fromUtf8(data)),
                                0600)
             .Ok())
      throw ERegistryException(SetError(name));
    return;
  }
  Hive* hive = AcquireWritable(root);
  if (!hive) throw ERegistryException(SetError(name));
  try {
    bool written = false;
    WriteTransaction(*hive, [&] {
      // A key deleted since it was opened stays deleted, as with the system.
      const auto key = open ? FindKey(*hive, SplitPath(current)) : KeyRef{};
      if (!key) return;
      Query q(*hive, kSqlWriteValue);
      q.Bind(1, key->id).Bind(2, name).Bind(3, qint64(type)).BindBlob(4, data).Run();
      written = true;
    });
    if (!written) throw ERegistryException(SetError(name));
  } catch (const DbError&) {
    throw ERegistryException(SetError(name));
  }
}

}  // namespace

void TRegistry::WriteInteger(const QString& name, int value) {
  KES_LOCK;
  WriteValue(root_, open_, readOnly_, current_, name, REG_DWORD,
             EncodeDword(static_cast<std::uint32_t>(value)));
}

void TRegistry::WriteString(const QString& name, const QString& value) {
  KES_LOCK;
  WriteValue(root_, open_, readOnly_, current_, name, REG_SZ, value.toUtf8());
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
  KES_LOCK;
  WriteValue(root_, open_, readOnly_, current_, name, REG_EXPAND_SZ, value.toUtf8());
}

void TRegistry::WriteBool(const QString& name, bool value) {
  WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
  KES_LOCK;
  WriteValue(root_, open_, readOnly_, current_, name, REG_BINARY, value);
}

bool TRegistry::DeleteValue(const QString& name) {
  KES_LOCK;
  if (readOnly_) return false;
  if (open_ && IsRunKeyPath(root_, current_)) {
    return SafeAutostartName(name) &&
           ::unlink(QFile::encodeName(AutostartFile(name)).constData()) == 0;
  }
  Hive* hive = AcquireWritable(root_);
  if (!hive) return false;
  try {
    bool deleted = false;
    WriteTransaction(*hive, [&] {
      const auto key = open_ ? FindKey(*hive, SplitPath(current_)) : KeyRef{};
      if (!key) return;
      Query(*hive, kSqlDeleteValue).Bind(1, key->id).Bind(2, name).Run();
      deleted = sqlite3_changes(hive->db) > 0;
    });
    return deleted;
  } catch (const DbError&) {
    return false;
  }
}

// ---------------------------------------------------------------------------

namespace kes::registry {

QString HivePath(HKEY root) {
  KES_LOCK;
  State& s = S();
  if (root == HKEY_CURRENT_USER) {
    if (s.userPath) return *s.userPath;
    return ConfigHome() + QStringLiteral("/kestrelon/hkcu.sqlite");
  }
  if (root == HKEY_LOCAL_MACHINE) {
    if (s.machinePath) return *s.machinePath;
    const QString env = qEnvironmentVariable("KESTRELON_HKLM");
    return env.isEmpty() ? QStringLiteral("/etc/kestrelon/hklm.sqlite") : env;
  }
  return {};
}

void SetHivePath(HKEY root, const QString& path) {
  KES_LOCK;
  State& s = S();
  auto* slot = SlotFor(root);
  if (!slot) return;
  slot->reset();
  std::optional<QString> value;
  if (!path.isEmpty()) value = path;
  (root == HKEY_CURRENT_USER ? s.userPath : s.machinePath) = value;
}

QString AutostartDir() {
  KES_LOCK;
  if (S().autostartDir) return *S().autostartDir;
  return ConfigHome() + QStringLiteral("/autostart");
}

void SetAutostartDir(const QString& dir) {
  KES_LOCK;
  S().autostartDir.reset();
  if (!dir.isEmpty()) S().autostartDir = dir;
}

void Reset() {
  KES_LOCK;
  State& s = S();
  s.user.reset();
  s.machine.reset();
  s.userPath.reset();
  s.machinePath.reset();
  s.autostartDir.reset();
  s.damagedReadOnly.clear();
  s.inUse = false;
  s.openProblem.clear();
  s.handler = nullptr;
  s.undelivered.clear();
  s.kept.clear();
}

void SetDamageHandler(DamageHandler handler) {
  KES_LOCK;
  S().handler = std::move(handler);
}

QString HiveError(HKEY root) {
  KES_LOCK;
  if (Acquire(root) || root != HKEY_CURRENT_USER) return QString();
  return S().openProblem;
}

QList<DamageReport> TakeDamageReports() {
  KES_LOCK;
  QList<DamageReport> out;
  out.swap(S().kept);
  return out;
}

WriteBatch::WriteBatch() {
  KES_LOCK;
  ++Gathered().batches;
}

WriteBatch::~WriteBatch() {
  KES_LOCK;
  if (--Gathered().batches == 0) CommitGathered();
}

bool CommitGathered() {
  KES_LOCK;
  Gathering& g = Gathered();
  Hive* hive = S().user.get();
  const bool gathered = g.db != nullptr;
  const bool open = hive && Gathers(*hive);
  const bool lost = g.lost;
  g.db = nullptr;
  g.lost = false;
  // Gathered, but the transaction is no longer there to commit: lost.
  if (!open) return !gathered && !lost;
  const int rc = sqlite3_exec(hive->db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return !lost;
  if (IsDamage(rc)) hive->damaged = true;
  sqlite3_exec(hive->db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

GatheringPause::GatheringPause() {
  KES_LOCK;
  CommitGathered();
  Gathering& g = Gathered();
  ++g.paused;
  g.wholeAside.push_back(g.whole);
  g.whole = 0;
}

GatheringPause::~GatheringPause() {
  KES_LOCK;
  Gathering& g = Gathered();
  --g.paused;
  g.whole = g.wholeAside.back();
  g.wholeAside.pop_back();
}

Transaction::Transaction() {
  KES_LOCK;
  Gathering& g = Gathered();
  // Its changes come after what is gathered already: a savepoint marks
  // where they begin, for a rollback of them alone.
  Hive* hive = S().user.get();
  if (hive && Gathers(*hive) && g.Active()) {
    savepoint_ = sqlite3_exec(hive->db, "SAVEPOINT whole", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ++g.batches;
  ++g.whole;
}

Transaction::~Transaction() {
  if (ended_) return;
  KES_LOCK;
  End();
  Gathering& g = Gathered();
  Hive* hive = S().user.get();
  if (!hive || !Gathers(*hive)) return;  // nothing written, or already gone
  if (savepoint_) {
    sqlite3_exec(hive->db, "ROLLBACK TO whole; RELEASE whole", nullptr, nullptr, nullptr);
    return;
  }
  sqlite3_exec(hive->db, "ROLLBACK", nullptr, nullptr, nullptr);
  g.db = nullptr;
}

void Transaction::End() {
  ended_ = true;
  Gathering& g = Gathered();
  --g.batches;
  --g.whole;
}

bool Transaction::Commit() {
  KES_LOCK;
  if (ended_) return false;
  End();
  Gathering& g = Gathered();
  Hive* hive = S().user.get();
  if (savepoint_ && hive && Gathers(*hive))
    sqlite3_exec(hive->db, "RELEASE whole", nullptr, nullptr, nullptr);
  // Gathering on for an enclosing batch: its commit writes these changes too.
  if (g.Active()) return !g.lost && (!g.db || (hive && Gathers(*hive)));
  return CommitGathered();
}

}  // namespace kes::registry
