#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "ras/sim/SimulatedLine.h"
#include "support/TestSupport.h"

using kes::files::IfExists;
using kes::files::WriteResult;
using kes::files::WriteWhole;
using Failure = kes::files::WriteResult::Failure;
using kes::ras::Phonebook;
using kes::ras::PhonebookEntry;

namespace {

QByteArray Enc(const QString& path) {
  return QFile::encodeName(path);
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat LStat(const QString& path) {
  struct stat st {};
  if (::lstat(Enc(path).constData(), &st) != 0) st.st_mode = 0;
  return st;
}

void Put(const QString& path, const QByteArray& data, mode_t mode) {
  kes::test::WriteFile(path, data);
  ASSERT_EQ(::chmod(Enc(path).constData(), mode), 0);
}

void Link(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(Enc(target).constData(), Enc(link).constData()), 0) << link.toStdString();
}

// Every hidden file under `dir`: the writer's temporaries are hidden, and
// the cases below make no hidden file of their own.
QStringList HiddenFiles(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (it.fileName().startsWith(u'.')) out << it.filePath();
  }
  return out;
}

QStringList AllIn(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name);
}

// Root passes every permission check. For the cases about permissions this
// thread gives up, while the object lives, the capabilities that let it, so
// that it meets the checks an ordinary user meets.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~AsOrdinaryUser() {
    if (dropped_) ::syscall(SYS_capset, &header_, saved_);
  }
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Both roads of the writer: temporaries without a name (where the file
// system has them, as here) and named ones (where it has not).
class FilesWrite : public ::testing::TestWithParam<bool> {
 public:
  void SetUp() override {
    Fresh();
    kes::files::SetUnnamedTemporaries(GetParam());
  }
  void TearDown() override { kes::files::SetUnnamedTemporaries(true); }
  void Fresh() {
    temp_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(temp_->isValid());
  }
  QString In(const QString& relative) const { return temp_->path() + u'/' + relative; }
  QString In(const char* relative) const { return In(QString::fromUtf8(relative)); }
  QString Dir() const { return temp_->path(); }

 protected:
  std::unique_ptr<QTemporaryDir> temp_;
};

INSTANTIATE_TEST_SUITE_P(Roads, FilesWrite, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& road) {
                           return road.param ? "Unnamed" : "Named";
                         });

TEST_P(FilesWrite, WritesWholeOrRefusesWithTheCause) {
  const QByteArray old("old contents\n");
  const QByteArray data("new contents\nwith a password=hunter2\n");
  const struct Case {
    const char* what;
    std::function<void(FilesWrite&)> setUp;
    const char* path;  // written to, under the test's folder
    IfExists ifExists;
    Failure failure;
    int error;              // of the failure
    const char* landsIn;    // where the data must be afterwards (or nothing)
    const char* keepsLink;  // a link that must still be a link afterwards
    const char* keepsOld;   // a file that must still hold the old contents
    bool asOrdinaryUser;
  } cases[] = {
      {"a new file", {}, "f", IfExists::Replace, Failure::None, 0, "f", nullptr, nullptr, false},
      {"a new file where none may be",
       {},
       "f",
       IfExists::Fail,
       Failure::None,
       0,
       "f",
       nullptr,
       nullptr,
       false},
      {"replacing a file", [&](FilesWrite& t) { Put(t.In("f"), old, 0600); }, "f",
       IfExists::Replace, Failure::None, 0, "f", nullptr, nullptr, false},
      {"replacing a file others could read: it becomes private",
       [&](FilesWrite& t) { Put(t.In("f"), old, 0644); }, "f", IfExists::Replace, Failure::None, 0,
       "f", nullptr, nullptr, false},
      {"a file where none may be", [&](FilesWrite& t) { Put(t.In("f"), old, 0600); }, "f",
       IfExists::Fail, Failure::Exists, EEXIST, nullptr, nullptr, "f", false},
      {"a link to a file elsewhere: the file is replaced, the link stays",
       [&](FilesWrite& t) {
         QDir().mkpath(t.In("real"));
         Put(t.In("real/f"), old, 0600);
         Link(QStringLiteral("real/f"), t.In("f"));
       },
       "f", IfExists::Replace, Failure::None, 0, "real/f", "f", nullptr, false},
      {"a chain of links, absolute and relative",
       [&](FilesWrite& t) {
         QDir().mkpath(t.In("real/deeper"));
         Put(t.In("real/deeper/f"), old, 0600);
         Link(QStringLiteral("deeper/f"), t.In("real/g"));
         Link(t.In("real/g"), t.In("f"));
       },
       "f", IfExists::Replace, Failure::None, 0, "real/deeper/f", "f", nullptr, false},
      {"a link that leads nowhere: the file is made where it points",
       [&](FilesWrite& t) {
         QDir().mkpath(t.In("real"));
         Link(QStringLiteral("real/new"), t.In("f"));
       },
       "f", IfExists::Replace, Failure::None, 0, "real/new", "f", nullptr, false},
      {"a link that leads nowhere, where no file may be: it is none",
       [&](FilesWrite& t) {
         QDir().mkpath(t.In("real"));
         Link(QStringLiteral("real/new"), t.In("f"));
       },
       "f", IfExists::Fail, Failure::None, 0, "real/new", "f", nullptr, false},
      {"a link into a folder that does not exist",
       [&](FilesWrite& t) { Link(QStringLiteral("nowhere/new"), t.In("f")); }, "f",
       IfExists::Replace, Failure::System, ENOENT, nullptr, "f", nullptr, false},
      {"a link to itself", [&](FilesWrite& t) { Link(QStringLiteral("f"), t.In("f")); }, "f",
       IfExists::Replace, Failure::System, ELOOP, nullptr, "f", nullptr, false},
      {"a read-only file", [&](FilesWrite& t) { Put(t.In("f"), old, 0400); }, "f",
       IfExists::Replace, Failure::ReadOnly, EACCES, nullptr, nullptr, "f", false},
      {"a read-only file behind a link",
       [&](FilesWrite& t) {
         QDir().mkpath(t.In("real"));
         Put(t.In("real/f"), old, 0444);
         Link(QStringLiteral("real/f"), t.In("f"));
       },
       "f", IfExists::Replace, Failure::ReadOnly, EACCES, nullptr, "f", "real/f", false},
      {"a folder that does not exist",
       {},
       "missing/f",
       IfExists::Replace,
       Failure::System,
       ENOENT,
       nullptr,
       nullptr,
       nullptr,
       false},
      {"a folder that cannot be written",
       [&](FilesWrite& t) {
         QDir().mkpath(t.In("locked"));
         Put(t.In("locked/f"), old, 0600);
         ASSERT_EQ(::chmod(Enc(t.In("locked")).constData(), 0500), 0);
       },
       "locked/f", IfExists::Replace, Failure::System, EACCES, nullptr, nullptr, "locked/f", true},
      {"a folder at the path", [&](FilesWrite& t) { QDir().mkpath(t.In("f")); }, "f",
       IfExists::Replace, Failure::NotAFile, EISDIR, nullptr, nullptr, nullptr, false},
      {"a named pipe at the path",
       [&](FilesWrite& t) { ASSERT_EQ(::mkfifo(Enc(t.In("f")).constData(), 0600), 0); }, "f",
       IfExists::Replace, Failure::NotAFile, EINVAL, nullptr, nullptr, nullptr, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    if (c.setUp) c.setUp(*this);
    if (HasFatalFailure()) return;
    const QList<QString> before = AllIn(Dir());
    const struct stat pathBefore = LStat(In(c.path));

    WriteResult r;
    {
      std::optional<AsOrdinaryUser> ordinary;
      if (c.asOrdinaryUser) ordinary.emplace();
      r = WriteWhole(In(c.path), data, 0600, c.ifExists);
    }
    ::chmod(Enc(In("locked")).constData(), 0700);  // so that the folder can go

    EXPECT_EQ(r.failure, c.failure) << r.problem.toStdString();
    EXPECT_EQ(r.error, c.error) << r.problem.toStdString();
    if (c.failure != Failure::None) {
      // Which file, and why, in words.
      EXPECT_TRUE(r.problem.contains(QFileInfo(QString::fromUtf8(c.path)).fileName()) ||
                  r.problem.contains(QFileInfo(In(c.path)).absolutePath()))
          << r.problem.toStdString();
      EXPECT_EQ(AllIn(Dir()), before) << "a failed write changed the folder";
      const struct stat pathAfter = LStat(In(c.path));
      EXPECT_EQ(pathAfter.st_ino, pathBefore.st_ino);
      EXPECT_EQ(pathAfter.st_mode, pathBefore.st_mode);
    }
    if (c.landsIn) {
      const QString landed = In(c.landsIn);
      EXPECT_EQ(ReadAll(landed), data);
      const struct stat st = LStat(landed);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(r.written.st_ino, st.st_ino);
    }
    if (c.keepsLink) {
      EXPECT_TRUE(S_ISLNK(LStat(In(c.keepsLink)).st_mode)) << c.keepsLink;
    }
    if (c.keepsOld) {
      EXPECT_EQ(ReadAll(In(c.keepsOld)), old) << c.keepsOld;
    }
    EXPECT_EQ(HiddenFiles(Dir()), QStringList()) << "temporaries left behind";
  }
}

TEST_P(FilesWrite, TheModeIsTheOneAskedForWhateverTheUmask) {
  for (const mode_t umask : {mode_t(0), mode_t(022), mode_t(077)}) {
    for (const mode_t mode : {mode_t(0600), mode_t(0644), mode_t(0640)}) {
      SCOPED_TRACE(testing::Message() << std::oct << "umask " << umask << " mode " << mode);
      const mode_t previous = ::umask(umask);
      const WriteResult r = WriteWhole(In("f"), "x", mode);
      ::umask(previous);
      ASSERT_TRUE(r.Ok()) << r.problem.toStdString();
      EXPECT_EQ(LStat(In("f")).st_mode & 07777, mode);
    }
  }
}

TEST_P(FilesWrite, AWriteThatFailsHalfwayLeavesTheOldFileAndNoTemporary) {
  Put(In("f"), "old", 0600);
  // The system stops the write after 4 KiB, as a full disk would.
  const QByteArray data(64 * 1024, 'x');
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const WriteResult r = WriteWhole(In("f"), data, 0600);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_EQ(r.failure, Failure::System);
  EXPECT_EQ(r.error, EFBIG);
  EXPECT_TRUE(r.problem.contains(QStringLiteral("cannot be written"))) << r.problem.toStdString();
  EXPECT_EQ(ReadAll(In("f")), QByteArray("old"));
  EXPECT_EQ(AllIn(Dir()), QStringList{QStringLiteral("f")});
}

TEST_P(FilesWrite, StaleTemporariesGoAndNothingElse) {
  const QByteArray secret("DialPassword=hunter2\n");
  // A temporary of "f" whose writer died: our pattern, no one holds it.
  Put(In(".f.tmp-Ab3dE6gH"), secret, 0600);
  // One a living writer is still filling: it holds the lock.
  Put(In(".f.tmp-LiveLive"), secret, 0600);
  const int live = ::open(Enc(In(".f.tmp-LiveLive")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // Look-alikes that are not ours to remove.
  const QStringList kept = {
      QStringLiteral(".f.tmp-short"),     QStringLiteral(".f.tmp-Ab3dE6g!"),
      QStringLiteral(".f.tmp-Ab3dE6gHi"), QStringLiteral("f.tmp-Ab3dE6gH"),
      QStringLiteral(".g.tmp-Ab3dE6gH"),  QStringLiteral(".f.tmp-Ab3dE6g"),
      QStringLiteral("f.Ab3dE6"),  // an older writer's pattern, also that of a user's "f.backup"
  };
  for (const QString& name : kept) Put(In(name), secret, 0600);
  // Not regular files, though the names fit.
  QDir().mkpath(In(".f.tmp-Folder00"));
  ASSERT_EQ(::mkfifo(Enc(In(".f.tmp-Pipe0000")).constData(), 0600), 0);
  Put(In("target"), "linked", 0600);
  Link(In("target"), In(".f.tmp-Link0000"));
  QStringList expected = kept;
  expected << QStringLiteral(".f.tmp-LiveLive") << QStringLiteral(".f.tmp-Folder00")
           << QStringLiteral(".f.tmp-Pipe0000") << QStringLiteral(".f.tmp-Link0000")
           << QStringLiteral("target") << QStringLiteral("f");
  // Another user's file of our pattern (only root can make one here).
  if (::geteuid() == 0) {
    Put(In(".f.tmp-Others00"), secret, 0600);
    ASSERT_EQ(::chown(Enc(In(".f.tmp-Others00")).constData(), 65534, 65534), 0);
    expected << QStringLiteral(".f.tmp-Others00");
  }
  expected.sort();

  const WriteResult r = WriteWhole(In("f"), "new", 0600);
  ASSERT_TRUE(r.Ok()) << r.problem.toStdString();
  QStringList now = AllIn(Dir());
  now.sort();
  EXPECT_EQ(now, expected);
  EXPECT_EQ(ReadAll(In("target")), QByteArray("linked"));

  // Its writer gone, the last one goes with the next write.
  ::close(live);
  ASSERT_TRUE(WriteWhole(In("f"), "newer", 0600).Ok());
  EXPECT_FALSE(QFileInfo::exists(In(".f.tmp-LiveLive")));

  // A reader's first look removes the same, and only that, without writing.
  Put(In(".f.tmp-Zz9yX8wV"), secret, 0600);
  kes::files::RemoveStaleTemporaries(In("f"));
  EXPECT_FALSE(QFileInfo::exists(In(".f.tmp-Zz9yX8wV")));
  expected.removeOne(QStringLiteral(".f.tmp-LiveLive"));
  now = AllIn(Dir());
  now.sort();
  EXPECT_EQ(now, expected);
  EXPECT_EQ(ReadAll(In("f")), QByteArray("newer"));
}

TEST_P(FilesWrite, WritersAtOnceNeverTakeEachOthersTemporaryForStale) {
  // Each write looks for stale temporaries beside the target while the others
  // are between naming their temporary and renaming it.
  constexpr int kWriters = 4;
  constexpr int kEach = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  QStringList problems;
  std::mutex problemsLock;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const QByteArray data = QByteArray(200, char('a' + w)) + '\n';
      for (int i = 0; i < kEach; ++i) {
        const WriteResult r = WriteWhole(In("f"), data, 0600);
        if (!r.Ok()) {
          ++failures;
          const std::lock_guard<std::mutex> hold(problemsLock);
          problems << r.problem;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0) << problems.join(u'\n').toStdString();
  const QByteArray last = ReadAll(In("f"));
  ASSERT_EQ(last.size(), 201);
  EXPECT_EQ(last.count(last[0]), 200);
  EXPECT_EQ(AllIn(Dir()), QStringList{QStringLiteral("f")});
}

// ---------------------------------------------------------------------------
// The phonebook on that writer

PhonebookEntry Line(const QString& password) {
  PhonebookEntry e;
  e.name = QStringLiteral("Line");
  e.phoneNumber = QStringLiteral("0800 555 0100");
  e.dialUser = QStringLiteral("user");
  e.dialPassword = password;
  e.passwordSaved = true;
  return e;
}

TEST(PhonebookFile, ALinkIsFollowedAndAReadOnlyFileRefusedWithAClearText) {
  kes::test::TempHive hive;
  const QString real = hive.Dir() + QStringLiteral("/elsewhere/phonebook.ini");
  const QString link = hive.Dir() + QStringLiteral("/config/kestrelon/phonebook.ini");
  QDir().mkpath(QFileInfo(real).absolutePath());
  QDir().mkpath(QFileInfo(link).absolutePath());
  Link(real, link);
  kes::ras::SetPhonebookPath(link);
  kes::ras::SimulatedLineService service;

  // A first start through a link that leads nowhere yet seeds the file it
  // names; a change after that replaces that file, never the link.
  std::vector<RASENTRYNAME> names(10);
  DWORD count = 0;
  ASSERT_EQ(service.EnumEntries(names, count), 0u);
  ASSERT_EQ(count, 3u);
  ASSERT_EQ(service.RenameEntry(names[0].szEntryName, QStringLiteral("Renamed")), 0u);
  EXPECT_TRUE(S_ISLNK(LStat(link).st_mode));
  EXPECT_TRUE(ReadAll(real).contains("[Renamed]"));
  EXPECT_EQ(LStat(real).st_mode & 07777, 0600u);

  // Made read-only by its owner, it is left alone, and the text the user sees
  // says why and where.
  ASSERT_EQ(::chmod(Enc(real).constData(), 0400), 0);
  const QByteArray before = ReadAll(real);
  EXPECT_EQ(service.RenameEntry(QStringLiteral("Renamed"), QStringLiteral("Again")),
            DWORD{ERROR_CANNOT_WRITE_PHONEBOOK});
  EXPECT_EQ(service.DeleteEntry(QStringLiteral("Renamed")), DWORD{ERROR_CANNOT_WRITE_PHONEBOOK});
  Phonebook tool(link);
  EXPECT_EQ(tool.Add(Line(QStringLiteral("x"))), DWORD{ERROR_CANNOT_WRITE_PHONEBOOK});
  EXPECT_EQ(ReadAll(real), before);
  EXPECT_EQ(LStat(real).st_mode & 07777, 0400u);
  EXPECT_TRUE(S_ISLNK(LStat(link).st_mode));
  QString text;
  ASSERT_EQ(service.GetErrorString(ERROR_CANNOT_WRITE_PHONEBOOK, text), 0u);
  EXPECT_TRUE(text.contains(QStringLiteral("read-only"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("phonebook.ini"))) << text.toStdString();
  EXPECT_LE(text.toUtf8().size(), kes::ras::kMaxErrorTextBytes) << text.toStdString();

  // Writable again, it is written again, and the text no longer blames it.
  ASSERT_EQ(::chmod(Enc(real).constData(), 0600), 0);
  EXPECT_EQ(service.RenameEntry(QStringLiteral("Renamed"), QStringLiteral("Again")), 0u);
  ASSERT_EQ(service.GetErrorString(ERROR_CANNOT_WRITE_PHONEBOOK, text), 0u);
  EXPECT_EQ(text, kes::ras::ErrorText(ERROR_CANNOT_WRITE_PHONEBOOK));
  EXPECT_EQ(HiddenFiles(hive.Dir()), QStringList());
  kes::ras::SetPhonebookPath({});
}

// The phonebook tool and the program both write the file; either may be
// killed at any moment (a crash, a logout, kill -9).
TEST(PhonebookFile, AWriterKilledAtAnyMomentLeavesAWholeFileAndNoPasswordBehind) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString book = dir.filePath(QStringLiteral("phonebook.ini"));
  {
    Phonebook seed(book, Phonebook::WhenMissing::Empty);
    ASSERT_EQ(seed.Add(Line(QStringLiteral("secret-seed"))), 0u);
  }
  constexpr int kRounds = 200;
  QRandomGenerator random(20261213);
  int kills = 0, worst = 0;
  QSet<QString> seen, withPassword;  // temporaries found right after a kill
  for (int round = 0; round < kRounds; ++round) {
    QProcess writer;
    writer.start(QStringLiteral(KES_PHONEBOOK_WRITER), {book, QStringLiteral("Line")});
    ASSERT_TRUE(writer.waitForStarted(10000));
    while (!writer.canReadLine())
      ASSERT_TRUE(writer.waitForReadyRead(10000)) << writer.readAllStandardError().constData();
    ASSERT_EQ(writer.readLine().trimmed(), QByteArray("writing"));
    // Somewhere in one of the next writes.
    QThread::usleep(random.bounded(4000));
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
        << writer.readAllStandardError().constData();
    ++kills;

    // The file is always one whole version.
    const Phonebook::ParseResult parsed = Phonebook::Parse(ReadAll(book));
    ASSERT_TRUE(parsed.problem.isEmpty())
        << "round " << round << ": " << parsed.problem.toStdString();
    ASSERT_EQ(parsed.entries.size(), 1u) << "round " << round;
    EXPECT_TRUE(parsed.entries[0].dialPassword.startsWith(QStringLiteral("secret-")));

    int here = 0;
    for (const QString& name : AllIn(dir.path())) {
      if (name == QStringLiteral("phonebook.ini")) continue;
      ++here;
      seen.insert(name);
      if (ReadAll(dir.filePath(name)).contains("secret-")) withPassword.insert(name);
    }
    worst = std::max(worst, here);
    // Each writer's first write removes what the one before left: at most
    // the temporary of the writer just killed (named for an instant before
    // its rename) can be there.
    ASSERT_LE(here, 1) << "round " << round << ": " << AllIn(dir.path()).join(u' ').toStdString();
    // Nor does it wait for a change: the first look of a reader (the program
    // or the phonebook tool starting) removes it.
    if (here > 0) {
      Phonebook reader(book, Phonebook::WhenMissing::Empty);
      ASSERT_EQ(reader.Load(), 0u);
      ASSERT_EQ(AllIn(dir.path()), QStringList{QStringLiteral("phonebook.ini")})
          << "round " << round;
    }
  }
  std::cout << "[ figures  ] " << kills << " kills; " << seen.size()
            << " temporaries found right after a kill, " << withPassword.size()
            << " of them holding a password; at most " << worst << " at once\n";

  // The next change, by whoever makes it, leaves the file alone in its folder.
  Phonebook after(book, Phonebook::WhenMissing::Empty);
  ASSERT_EQ(after.SetDialParams(QStringLiteral("Line"), QStringLiteral("user"),
                                QStringLiteral("final"), true),
            0u);
  EXPECT_EQ(AllIn(dir.path()), QStringList{QStringLiteral("phonebook.ini")});
  EXPECT_EQ(kills, kRounds);
}

}  // namespace
