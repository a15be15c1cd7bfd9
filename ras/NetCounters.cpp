/*
 * Reads the Linux kernel's routing table, the interface address list and the per-interface byte
 * counters, and parses them into plain values. DefaultRouteInterface reads /proc/net/route and
 * hands the text to ParseDefaultRoute. ReadInterfaceCounters tries the sysfs statistics files
 * first and falls back to ParseProcNetDev over /proc/net/dev. Every function that takes an
 * interface name first checks it with IsValidInterfaceName. The helpers read a file up to a size
 * bound, split a line on blanks and tabs, and accept a field only when all of it is a number, so a
 * malformed field drops its line or the whole result rather than giving a partial value.
 */
#include "ras/NetCounters.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QList>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace kes::netcounters {

namespace {

// The kernel's tables are small; anything larger is not what we expect.
constexpr qsizetype kMaxTableBytes = 1 << 20;

// /proc files report a size of 0, so read until the end, with a bound.
std::optional<QByteArray> ReadSmallFile(const char* path) {
  // O_CLOEXEC keeps the descriptor from being inherited if the process executes another program
  // while the file is open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QByteArray data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than taken as a failure.
    if (n < 0 && errno == EINTR) continue;
    // An error, or growth past 1 << 20 = 1048576 bytes, closes the file and gives nothing, so a
    // partial table is never parsed.
    if (n < 0 || data.size() + n > kMaxTableBytes) {
      ::close(fd);
      return std::nullopt;
    }
    // Only a read of 0 bytes, the end of the file, leaves the loop with data; an empty file gives
    // an empty array, not nullopt.
    if (n == 0) break;
    data.append(buffer, n);
  }
  ::close(fd);
  return data;
}

// Succeeds only when the whole view is one number in the base: "12ab" in base 10 stops at 'a', so
// ptr != end and the result is nothing; a value too large for T sets ec. from_chars takes no sign,
// no spaces and no "0x" prefix here, so "0001" in base 16 gives 1.
template <typename T>
std::optional<T> ParseNumber(QByteArrayView text, int base) {
  if (text.isEmpty()) return std::nullopt;
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Runs of spaces and tabs separate the fields, and leading, trailing or repeated separators give
// no empty fields: "  eth0\t 0 " gives "eth0" and "0". The views point into `line`, so its bytes
// must outlive the list.
QList<QByteArrayView> Fields(QByteArrayView line) {
  QList<QByteArrayView> fields;
  qsizetype i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const qsizetype start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields << line.sliced(start, i - start);
  }
  return fields;
}

}  // namespace

// IFNAMSIZ counts the terminating NUL, so a name may have at most IFNAMSIZ - 1 characters. "." and
// ".." and any '/' would not stay one path component below /sys/class/net/. A ':' could never
// match in ParseProcNetDev, which cuts each line at its first colon.
bool IsValidInterfaceName(const QString& name) {
  if (name.isEmpty() || name.size() >= IFNAMSIZ) return false;
  if (name == QLatin1StringView(".") || name == QLatin1StringView("..")) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    // u is a UTF-16 unit: controls, the space, DEL and everything above it, surrogates included,
    // are refused, so the name converts to Latin-1 unchanged.
    if (u <= 0x20 || u >= 0x7f || u == '/' || u == ':') return false;
  }
  return true;
}

// Columns of /proc/net/route: Iface, Destination, Gateway, Flags, RefCnt, Use, Metric, Mask. Only
// a route that is up, with destination 0 and mask 0, counts. The lowest metric wins, and a tie
// keeps the line seen first, since the comparison is strict: eth0 with metric 100 beats wlan0 with
// 600.
QString ParseDefaultRoute(const QByteArray& procNetRoute) {
  constexpr std::uint32_t kRouteUp = 0x0001;  // RTF_UP
  QString best;
  std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
  bool first = true;
  for (const QByteArray& line : procNetRoute.split('\n')) {
    if (first) {  // the column headings
      first = false;
      continue;
    }
    const auto f = Fields(line);
    // Also skips the empty last piece that split() leaves after the final newline.
    if (f.size() < 8) continue;
    const auto destination = ParseNumber<std::uint32_t>(f[1], 16);
    const auto flags = ParseNumber<std::uint32_t>(f[3], 16);
    const auto metric = ParseNumber<std::uint32_t>(f[6], 10);
    const auto mask = ParseNumber<std::uint32_t>(f[7], 16);
    if (!destination || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    const QString name = QString::fromLatin1(f[0]);
    if (!IsValidInterfaceName(name)) continue;
    // best.isEmpty() takes the first candidate even at metric 4294967295, which the strict
    // comparison against the starting maximum would reject.
    if (best.isEmpty() || *metric < bestMetric) {
      best = name;
      bestMetric = *metric;
    }
  }
  return best;
}

QString DefaultRouteInterface() {
  const auto table = ReadSmallFile("/proc/net/route");
  // A missing or unreadable table gives an empty name, the same as no default route.
  return table ? ParseDefaultRoute(*table) : QString();
}

// Walks the getifaddrs list and takes the first IPv4 entry of that exact name that inet_ntop can
// format. Once getifaddrs has succeeded, the list is freed on every path.
QString InterfaceIPv4(const QString& interfaceName) {
  if (!IsValidInterfaceName(interfaceName)) return {};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  const QByteArray wanted = interfaceName.toLatin1();
  QString address;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    if (wanted != a->ifa_name) continue;
    sockaddr_in in{};
    // Copying into a typed local avoids reading the generic sockaddr through a sockaddr_in
    // pointer.
    std::memcpy(&in, a->ifa_addr, sizeof in);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) {
      address = QString::fromLatin1(text);
      break;
    }
  }
  ::freeifaddrs(list);
  return address;
}

// The heading lines have no colon and are skipped. The first line whose trimmed name matches
// decides: a malformed one gives nothing and no later line is tried. Field 0 after the colon is
// the bytes received; field 8 is the bytes sent.
std::optional<InterfaceCounters> ParseProcNetDev(const QByteArray& procNetDev,
                                                 const QString& interfaceName) {
  if (!IsValidInterfaceName(interfaceName)) return std::nullopt;
  const QByteArray wanted = interfaceName.toLatin1();
  for (const QByteArray& line : procNetDev.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    // The numbers may touch the colon with no blank between them, so the name is cut at the colon
    // and trimmed rather than taken from Fields.
    if (QByteArrayView(line).first(colon).trimmed() != QByteArrayView(wanted)) continue;
    // Receive: bytes packets errs drop fifo frame compressed multicast;
    // then transmit, bytes first.
    const QByteArrayView numbers = QByteArrayView(line).sliced(colon + 1);
    const auto f = Fields(numbers);
    if (f.size() < 16) return std::nullopt;
    const auto rx = ParseNumber<std::uint64_t>(f[0], 10);
    const auto tx = ParseNumber<std::uint64_t>(f[8], 10);
    if (!rx || !tx) return std::nullopt;
    // The order {tx, rx} follows the struct's fields, txBytes then rxBytes.
    return InterfaceCounters{*tx, *rx};
  }
  return std::nullopt;
}

std::optional<InterfaceCounters> ReadInterfaceCounters(const QString& interfaceName) {
  if (!IsValidInterfaceName(interfaceName)) return std::nullopt;
  // The name has been checked above, so the path has one component between the fixed parts.
  const QByteArray base = "/sys/class/net/" + interfaceName.toLatin1() + "/statistics/";
  const auto counter = [&](const char* name) -> std::optional<std::uint64_t> {
    const auto text = ReadSmallFile((base + name).constData());
    if (!text) return std::nullopt;
    return ParseNumber<std::uint64_t>(QByteArrayView(*text).trimmed(), 10);
  };
  const auto tx = counter("tx_bytes");
  const auto rx = counter("rx_bytes");
  // Both sysfs values must parse; if either fails, both come from /proc/net/dev, so the pair is
  // never mixed from two sources.
  if (tx && rx) return InterfaceCounters{*tx, *rx};
  // Without sysfs (some containers) the same numbers are in /proc.
  const auto dev = ReadSmallFile("/proc/net/dev");
  return dev ? ParseProcNetDev(*dev, interfaceName) : std::nullopt;
}

}  // namespace kes::netcounters
