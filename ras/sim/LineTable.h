#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ras/Ras.h"
#include "ras/kes_ras_export.h"

// The simulated line service's connection table as every running instance
// of this user sees it: the system's dial-up service it stands for is one
// per machine, so two programs share one set of lines, and either can hang
// up what the other dialled.
//
// A small text file, private to the user (0600), replaced whole at each
// change and read under a lock (flock on "<file>.lock" beside it):
//
//   kestrelon-lines 1
//   next 17
//   line <pid> <start> <service> <handle> dialling|connected|hungup <speed>
//        <entry> <device name> <device type> <interface> <tx> <rx> <connected ms>
//
// (one line per connection; texts percent-encoded, so a blank never splits
// one). <pid> and <start> name the owning process (its start time guards
// against a reused process id), <service> the service object in it. A line
// whose owner has ended is dropped when read. "hungup" is another process's
// hang-up that the owner has not seen yet: it no longer counts as a
// connection anywhere, and the owner ends its dial when it next looks.
// Anything that is not exactly this format (damage, another program's file)
// reads as an empty table and is replaced at the next write.
namespace kes::ras::lines {

enum class LineState { Dialling, Connected, HungUp };

struct Owner {
  qint64 pid = 0;
  quint64 start = 0;  // the process's start time, in clock ticks after boot
  quint32 service = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

struct Line {
  Owner owner;
  HRASCONN handle = 0;
  LineState state = LineState::Dialling;
  DWORD speed = 0;
  QString entryName;
  QString deviceName;
  QString deviceType;
  // Where the connection's statistics come from, once it stands.
  QString interfaceName;
  quint64 txBaseline = 0;
  quint64 rxBaseline = 0;
  quint64 connectedMs = 0;  // CLOCK_MONOTONIC milliseconds, the same in every process
  friend bool operator==(const Line&, const Line&) = default;
};

struct Table {
  HRASCONN next = 1;  // the next handle to give out
  std::vector<Line> lines;
  friend bool operator==(const Table&, const Table&) = default;
};

// $XDG_RUNTIME_DIR/kestrelon/lines, or "lines" beside the phonebook when
// that variable is unset, unless set here (an empty path goes back).
KES_RAS_EXPORT QString TablePath();
KES_RAS_EXPORT void SetTablePath(const QString& path);

KES_RAS_EXPORT QByteArray Serialize(const Table& table);
// Nothing for anything but a well-formed table.
KES_RAS_EXPORT std::optional<Table> Parse(const QByteArray& data);

// This process, with `service` for the service object.
KES_RAS_EXPORT Owner Self(quint32 service);
// Whether the process that `owner` names is still the one running.
KES_RAS_EXPORT bool Alive(const Owner& owner);

// Reads the table under the lock, drops the lines of ended owners, lets
// `change` look at it and change it (it returns true when it did), and
// writes it back when anything changed. False when the table could not be
// had (no folder, no lock within a second, a write that failed); `change`
// has then not run, or what it changed is not stored.
KES_RAS_EXPORT bool Update(const std::function<bool(Table&)>& change);

inline constexpr qint64 kMaxTableBytes = 1 << 20;

}  // namespace kes::ras::lines
