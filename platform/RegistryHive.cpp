// The hive: one SQLite file per root key, its connection, the process-wide
// state, and the batches and transactions that gather changes.

#include "platform/RegistryHive_p.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/Files.h"

namespace kes::registry::detail {

namespace {

// Limits of the system registry; they also bound what we accept from a file
// that someone else may have written.
constexpr int kMaxKeyNameChars = 255;
constexpr int kMaxDepth = 512;

// Nothing SQLite hands back may exceed this, so an odd file cannot make us
// allocate without bound.
constexpr int kSqliteMaxLength = 4 << 20;

// How long a call waits for another program's write to end, in all: after
// that its change fails and the user hears that the settings are in use.
constexpr std::chrono::milliseconds kWriteWait(3000);
// Once a change has failed so, later ones try only briefly until one goes
// through again: a series of changes must not add up to a frozen program.
constexpr std::chrono::milliseconds kWriteWaitWhileInUse(100);

// 'KesR': marks a file as one of our hives.
constexpr int kApplicationId = 0x4B657352;
constexpr int kSchemaVersion = 1;

const char* const kSqlFindKey = "SELECT id, name FROM keys WHERE parent = ?1 AND name = ?2";
const char* const kSqlInsertKey = "INSERT INTO keys(parent, name) VALUES(?1, ?2)";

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

bool ValidKeyName(const QString& name) {
  return name.size() <= kMaxKeyNameChars && !name.contains(QChar(0));
}

}  // namespace

// ---------------------------------------------------------------------------
// SQLite access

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

Gathering& Gathered() {
  static Gathering g;
  return g;
}

// Whether `hive` holds the transaction of the open batches.
bool Gathers(const Hive& hive) {
  const Gathering& g = Gathered();
  return g.db == hive.db && sqlite3_get_autocommit(hive.db) == 0;
}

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

// ---------------------------------------------------------------------------
// Opening a hive

namespace {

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

}  // namespace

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

}  // namespace kes::registry::detail

using namespace kes::registry::detail;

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
