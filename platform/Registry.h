#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "platform/Exceptions.h"
#include "platform/kes_platform_export.h"

// The registry as the program knows it: hives of keys addressed by backslash
// paths, each key holding typed values. Each hive lives in one SQLite file:
//
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/kestrelon/hkcu.sqlite (read and write)
//   HKEY_LOCAL_MACHINE  $KESTRELON_HKLM, else /etc/kestrelon/hklm.sqlite
//                       (opened read-only; a missing file is an empty hive)
//
// Key and value names compare without regard to ASCII case and keep the case
// they were created with, as the system registry does.
//
// The per-user autostart key "Software\Microsoft\Windows\CurrentVersion\Run"
// (kes::registry::kRunKey) is not stored in the hive: each of its values is
// an XDG autostart entry $XDG_CONFIG_HOME/autostart/<value name>.desktop
// whose Exec line runs the value's data, so the desktop session really
// starts what the key lists.
// Only WriteString works there; a value name that is empty, ".", "..", holds
// a '/' or a control character is refused ("Failed to set data"). Reading an
// entry someone else wrote with arguments gives its whole Exec command line.
// An entry the desktop has switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group) is no value:
// the session does not start it. DeleteValue still removes its file, and
// WriteString replaces it with an entry that starts.
// DeleteKey of that key (or above it) leaves the entries alone: the folder
// holds other programs' entries too.
//
// Limits, as the system has them: key names up to 255 characters, value
// names up to 16383, data up to 1 MiB; a write beyond them throws.

enum class HKEY : std::uint32_t {
  HKEY_CLASSES_ROOT = 0x80000000u,
  HKEY_CURRENT_USER = 0x80000001u,
  HKEY_LOCAL_MACHINE = 0x80000002u,
};
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::HKEY_CURRENT_USER;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::HKEY_LOCAL_MACHINE;

// Value types, numbered as the system numbers them (they are stored as such).
enum : std::uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
};

// What GetDataType reports.
enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// Raised by failed reads and writes. The message names the value:
//   "Invalid data type for 'Language'"   (a read of the wrong type)
//   "Failed to get data for 'X'"         (the value cannot be read)
//   "Failed to set data for 'X'"         (the value cannot be written)
class KES_PLATFORM_EXPORT ERegistryException : public Exception {
 public:
  using Exception::Exception;
  ~ERegistryException() override;
};

// The accessor. One instance opens at most one key at a time; OpenKey with a
// path that starts with a backslash starts at the root key, otherwise at the
// key currently open. Every instance of the process shares one connection per
// hive, so instances are cheap.
//
// With no key open, values are read and written at the root key, as the
// system does. A key deleted while an accessor has it open stays deleted for
// that accessor: its reads fail, its writes throw, until it opens the key
// again with creation.
class KES_PLATFORM_EXPORT TRegistry {
 public:
  explicit TRegistry(HKEY root = HKEY_CURRENT_USER);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return root_; }
  void SetRootKey(HKEY root);  // closes the open key

  // Opens `key`; creates it (and every missing key above it) when `canCreate`.
  // Returns false when the key does not exist and may not be created, or when
  // the hive cannot be written. In the read-only machine hive an existing key
  // opens even with `canCreate` (its writes then throw); a missing one fails.
  // On failure the key open before stays open.
  bool OpenKey(const QString& key, bool canCreate);
  bool OpenKeyReadOnly(const QString& key);
  void CloseKey();
  // Full path of the open key, without leading or trailing backslash; empty
  // when the root is open (or nothing).
  QString CurrentPath() const { return current_; }
  bool HasCurrentKey() const { return open_; }

  bool KeyExists(const QString& key) const;
  bool CreateKey(const QString& key);
  // Deletes `key` with every key and value below it; false when it did not
  // exist or could not be deleted.
  bool DeleteKey(const QString& key);
  bool HasSubKeys() const;
  // Subkeys in name order; values in the order they were created (a value
  // written again keeps its place), as the system enumerates them.
  void GetKeyNames(QStringList& names) const;
  void GetValueNames(QStringList& names) const;

  bool ValueExists(const QString& name) const;
  TRegDataType GetDataType(const QString& name) const;
  // Raw registry type (REG_SZ, REG_DWORD, ...) or REG_NONE when absent.
  std::uint32_t GetDataTypeRaw(const QString& name) const;
  // Size of the data in bytes, -1 when the value does not exist: 4 for
  // REG_DWORD, the UTF-8 length (no terminator) for strings.
  int GetDataSize(const QString& name) const;

  // Reads throw ERegistryException when the value is absent or has another
  // type than the read expects.
  int ReadInteger(const QString& name) const;
  // REG_SZ or REG_EXPAND_SZ; like the system, the text ends at the first zero
  // character even if more was written.
  QString ReadString(const QString& name) const;
  bool ReadBool(const QString& name) const;        // REG_DWORD, true when not 0
  QByteArray ReadBinaryData(const QString& name) const;

  // Writes replace the value whatever its former type. Each write lands whole
  // or not at all; a failure throws ERegistryException naming the value.
  void WriteInteger(const QString& name, int value);
  void WriteString(const QString& name, const QString& value);
  void WriteExpandString(const QString& name, const QString& value);
  void WriteBool(const QString& name, bool value);
  void WriteBinaryData(const QString& name, const QByteArray& value);

  // False when the value did not exist (or could not be deleted).
  bool DeleteValue(const QString& name);

 private:
  QString Resolve(const QString& key) const;

  HKEY root_;
  QString current_;
  bool open_ = false;
  bool readOnly_ = false;
};

namespace kes::registry {

// Where the hives live. Tests point them at a temporary folder; the change
// takes effect for every accessor at once (open connections are closed). An
// empty path goes back to the default. HivePath of another root is empty
// (that root is an empty hive that cannot be written).
KES_PLATFORM_EXPORT QString HivePath(HKEY root);
KES_PLATFORM_EXPORT void SetHivePath(HKEY root, const QString& path);
// The per-user autostart key, from the root as the program opens it: the
// one spelling of it in the program.
inline const QString kRunKey =
    QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");
// Folder of the autostart entries that back the Run key
// ($XDG_CONFIG_HOME/autostart by default).
KES_PLATFORM_EXPORT QString AutostartDir();
KES_PLATFORM_EXPORT void SetAutostartDir(const QString& dir);
// Forget every override and close every connection (back to the environment);
// also drops the damage handler and the reports kept for TakeDamageReports.
KES_PLATFORM_EXPORT void Reset();

// A hive file that is not a valid database is moved aside (never overwritten)
// and a fresh hive is started. The handler hears of it; the shell tells the
// user. Without a handler the report is kept until TakeDamageReports.
// The handler runs inside the registry call that found the damage, after the
// fresh hive is in place and before that call goes on (or, for what a call
// meets on its way, as it ends); it may use the registry. A damaged
// read-only machine hive is left where it is, reported once with an empty
// `movedTo`, and read as empty. Damage SQLite meets after the hive was
// opened is handled the same way.
//
// The same road carries the other troubles of the user's hive:
// - InUse: another program held the hive's write lock (or the lock file
//   beside it, which instances hold while they open or move the hive) for
//   longer than a change waits, a few seconds. That change failed; the
//   program goes on. Told once, until a change goes through again; while it
//   lasts, changes try only briefly.
// - Unreadable: the hive is there but cannot be opened or read (no right to
//   read it, a read-only folder, a full disk, a FIFO or a link to nothing at
//   its path). Nothing is read from it or written over it: reads find
//   nothing, writes throw. `cause` holds the system's words. Told once for
//   each cause, until it opens.
enum class StoreProblem { Damaged, InUse, Unreadable };
struct DamageReport {
  QString hiveFile;  // the path the hive is read from
  QString movedTo;   // where the damaged file now lies (a journal beside it
                     // went along, to the same name + "-wal")
  StoreProblem problem = StoreProblem::Damaged;
  QString cause;  // Unreadable: why, e.g. "Permission denied"
};
using DamageHandler = std::function<void(const DamageReport&)>;
KES_PLATFORM_EXPORT void SetDamageHandler(DamageHandler handler);
// Why the hive of `root` cannot be used now (as in an Unreadable or InUse
// report), empty when it can; a missing hive can, it is made on first use.
// Tries to open it.
KES_PLATFORM_EXPORT QString HiveError(HKEY root);
KES_PLATFORM_EXPORT QList<DamageReport> TakeDamageReports();

// Gathers the changes made to the user's hive while it lives into one
// transaction, committed when the outermost batch ends: a first start
// creates a dozen keys for the price of one commit. Each change still
// succeeds or fails on its own. Other instances wait to write meanwhile, so
// every modal window (MessageBox, ShowModal) commits what was gathered
// before it shows and gathers nothing while it runs (see GatheringPause):
// what the user confirms in a window is written at once, and no window
// holds the hive. Changes after the window gather anew. A commit that fails
// loses what was gathered, so gather only what is made again when missing
// (keys that are opened with creation, defaults).
class KES_PLATFORM_EXPORT WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
};
// Commits what the open batches gathered so far; they go on gathering.
// Returns false when gathered changes were lost: the commit failed, or the
// transaction holding them was gone before it (its connection closed, or
// SQLite rolled it back after a failed change).
KES_PLATFORM_EXPORT bool CommitGathered();

// One change made of several (a whole profile, the settings): what is
// written while it lives lands whole or not at all. Unlike a batch it gathers
// also while a window runs, since a window's own code saves what the user
// confirmed; so no window may show while it lives (it would commit the part
// gathered so far). Inside an open batch outside a window its changes join
// that batch's transaction. Commit ends it: false when its changes were lost
// (the commit failed). Ended without Commit (an exception on the way), it
// rolls back what it wrote.
class KES_PLATFORM_EXPORT Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool Commit();

 private:
  void End();
  bool ended_ = false;
  bool savepoint_ = false;  // begun inside a transaction already open
};

// While one lives (a modal window runs), nothing is gathered: each change is
// committed on its own, even inside open batches. Made, it commits what was
// gathered; pauses nest.
class KES_PLATFORM_EXPORT GatheringPause {
 public:
  GatheringPause();
  ~GatheringPause();
  GatheringPause(const GatheringPause&) = delete;
  GatheringPause& operator=(const GatheringPause&) = delete;
};

}  // namespace kes::registry
