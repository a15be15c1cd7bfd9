/*
 * Maps registry calls onto a hive database, which has a keys table (id, parent, name) and a vals
 * table (key, name, type, data), and onto autostart entries for the Run key path. Each TRegistry
 * keeps a root, an open flag, the open key's path and a read-only flag. Relative key paths are
 * resolved against the open key, and value calls act on that key, or on the root when none is
 * open. Reads go through Locate, Info and ReadValue, and writes go through WriteValue inside
 * WriteTransaction. Database errors become false, an empty result or an ERegistryException with
 * user-facing text.
 */
#include "platform/Registry.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <climits>
#include <optional>

#include "platform/Autostart_p.h"
#include "platform/Files.h"
#include "platform/RegistryHive_p.h"

using namespace kes::registry::detail;

ERegistryException::~ERegistryException() = default;

namespace {

// Limits of the system registry; they also bound what we accept from a file
// that someone else may have written.
constexpr int kMaxValueNameChars = 16383;
// Largest value data accepted, 1 MiB. Larger data fails reads with "Failed to get data" and writes
// with "Failed to set data".
constexpr qsizetype kMaxDataBytes = 1 << 20;

QString SetError(const QString& name) {
  return QStringLiteral("Failed to set data for '%1'").arg(name);
}
QString GetError(const QString& name) {
  return QStringLiteral("Failed to get data for '%1'").arg(name);
}
QString TypeError(const QString& name) {
  return QStringLiteral("Invalid data type for '%1'").arg(name);
}

// Backslash-separated, with empty parts dropped, so "\\A\\\\B\\" gives ["A", "B"]. A leading
// backslash, doubled separators and a trailing one all vanish.
QStringList SplitPath(QStringView path) {
  QStringList out;
  for (auto part : path.split(u'\\', Qt::SkipEmptyParts)) out << part.toString();
  return out;
}

// Sub-key names longer than 255 characters are left out of the listing, which is sorted by name.
const char* const kSqlSubKeys =
    "SELECT name FROM keys WHERE parent = ?1 AND length(name) <= 255 ORDER BY name";
const char* const kSqlHasSubKeys = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
// Ordered by row id, so values list in the order they were first written. This is why the upsert
// below keeps the existing row.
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

// A name must fit the system limit and contain no NUL character.
bool ValidValueName(const QString& name) {
  return name.size() <= kMaxValueNameChars && !name.contains(QChar(0));
}

// ---------------------------------------------------------------------------
// Values

QByteArray EncodeDword(std::uint32_t v) {
  // Little-endian, so 0x01020304 becomes the bytes 04 03 02 01.
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xff);
  return b;
}

std::optional<std::uint32_t> DecodeDword(const QByteArray& b) {
  // Only exactly four bytes decode; any other length gives nullopt, which ReadInteger reports as a
  // get error.
  if (b.size() != 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[i])) << (8 * i);
  return v;
}

// Any stored number outside these four cases, including REG_NONE, is rdUnknown.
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
  // Out-of-range numbers are pinned to UINT32_MAX rather than truncated. Otherwise a stored
  // 4294967297 would wrap to 1.
  return stored >= 0 && stored <= qint64(UINT32_MAX) ? std::uint32_t(stored) : UINT32_MAX;
}

struct StoredValue {
  std::uint32_t type = REG_NONE;
  QByteArray data;
};

}  // namespace

// ---------------------------------------------------------------------------
// TRegistry

TRegistry::TRegistry(HKEY root) : root_(root) {}

TRegistry::~TRegistry() = default;

// The open key's path belongs to the old root, so the key is closed before switching roots.
void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

// A path with no leading backslash extends the open key. With current "Software\\App", "Sub" gives
// "Software\\App\\Sub", while "\\Sub" gives "Sub".
QString TRegistry::Resolve(const QString& key) const {
  QStringList segments;
  if (!key.startsWith(u'\\') && open_) segments = SplitPath(current_);
  segments += SplitPath(key);
  return segments.join(u'\\');
}

// Looks the key up and, only if canCreate is set and the hive is writable, creates it in one
// transaction; a DbError counts as not found. The root (no segments) always opens. The Run key
// path opens even without a row, because its values are autostart entries.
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
  // Creating the Run key makes sure the autostart folder exists, so later writes there have
  // somewhere to go.
  if (IsRunKeyPath(root_, path) && canCreate) kes::files::EnsureDir(kes::registry::AutostartDir());
  current_ = ref->path;
  open_ = true;
  readOnly_ = false;
  return true;
}

// OpenKey clears readOnly_, so the flag can only be set after it succeeds.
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

// The empty path is the root and always exists. The Run key also exists whenever the autostart
// folder does, even with no row in the hive.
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

// Creates every missing segment in one transaction; the open key stays as it was.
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

// Refuses the root. Returns false when the key is absent, as well as when the hive cannot be
// written.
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
      // Values go first, while the key rows still link the subtree that the recursive query walks.
      // Both deletes share one transaction, so they stand or fall together.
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

// With no open key, the target is the root KeyRef{}. An open key deleted since it was opened gives
// an empty key, and a missing hive leaves both empty.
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
    // True as soon as one child row exists.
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
  // Values of the Run key are the autostart entry names, not rows of vals.
  if (open_ && IsRunKeyPath(root_, current_)) {
    names = AutostartNames();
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
  // A Run key entry that exists but cannot be read reports REG_SZ with size 0. Otherwise the size
  // is the program path's length in UTF-8 bytes.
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
  // Asked directly, so an unreadable autostart entry still counts as present.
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
  // -1 for an absent value; sizes past INT_MAX are clamped.
  return int(std::min<qint64>(info->size, INT_MAX));
}

namespace {

// Reads a value, throwing the registry's errors: absent or unreadable ->
// "Failed to get data", a type the read does not take -> "Invalid data type".
StoredValue ReadValue(HKEY root, bool open, const QString& current, const QString& name,
                      bool (*accepts)(std::uint32_t)) {
  // A Run key entry always reads as REG_SZ holding the program path in UTF-8.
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
      // The type is checked before the blob is copied out of the query.
      if (!accepts(v.type)) throw ERegistryException(TypeError(name));
      v.data = q.Blob(1);
    } catch (const DbError&) {
      throw ERegistryException(GetError(name));
    }
  }
  // Repeated here so that the Run key branch gets the same type check.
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
  // Reinterprets the unsigned number, so 0xFFFFFFFF reads as -1.
  return static_cast<int>(*dword);
}

QString TRegistry::ReadString(const QString& name) const {
  KES_LOCK;
  const StoredValue v = ReadValue(root_, open_, current_, name, IsString);
  // The system hands back the text up to the first zero character.
  const qsizetype nul = v.data.indexOf('\0');
  // For example, stored "ab\0cd" reads as "ab".
  return QString::fromUtf8(nul < 0 ? v.data : v.data.left(nul));
}

bool TRegistry::ReadBool(const QString& name) const {
  // Any nonzero DWORD is true; a missing or non-DWORD value throws like ReadInteger.
  return ReadInteger(name) != 0;
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  KES_LOCK;
  // REG_BINARY data, or any type DataTypeOf does not name, is returned raw.
  return ReadValue(root_, open_, current_, name, IsBinaryLike).data;
}

namespace {

void WriteValue(HKEY root, bool open, bool readOnly, const QString& current, const QString& name,
                std::uint32_t type, const QByteArray& data) {
  // These checks come before any storage is touched, so a rejected write changes nothing.
  if (readOnly || !ValidValueName(name) || data.size() > kMaxDataBytes)
    throw ERegistryException(SetError(name));
  if (open && IsRunKeyPath(root, current)) {
    // Only a program path can become an autostart entry.
    if (type != REG_SZ || !WriteAutostart(name, data)) throw ERegistryException(SetError(name));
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
    // The key vanished between open and write, so nothing was stored.
    if (!written) throw ERegistryException(SetError(name));
  } catch (const DbError&) {
    throw ERegistryException(SetError(name));
  }
}

}  // namespace

void TRegistry::WriteInteger(const QString& name, int value) {
  KES_LOCK;
  // -1 is stored as the bytes FF FF FF FF and reads back as -1.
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
  // Stored as a DWORD of 1 or 0.
  WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
  KES_LOCK;
  WriteValue(root_, open_, readOnly_, current_, name, REG_BINARY, value);
}

bool TRegistry::DeleteValue(const QString& name) {
  KES_LOCK;
  // A read-only key refuses deletion before any storage is checked.
  if (readOnly_) return false;
  if (open_ && IsRunKeyPath(root_, current_)) {
    return DeleteAutostart(name);
  }
  Hive* hive = AcquireWritable(root_);
  if (!hive) return false;
  try {
    bool deleted = false;
    WriteTransaction(*hive, [&] {
      const auto key = open_ ? FindKey(*hive, SplitPath(current_)) : KeyRef{};
      if (!key) return;
      Query(*hive, kSqlDeleteValue).Bind(1, key->id).Bind(2, name).Run();
      // Deleting a name that is not there changes no rows and returns false.
      deleted = sqlite3_changes(hive->db) > 0;
    });
    return deleted;
  } catch (const DbError&) {
    return false;
  }
}
