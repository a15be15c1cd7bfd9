#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "ras/kes_ras_export.h"

// What the machine's real network interfaces carry. The simulated line
// service takes the byte counts and the address of a "connection" from the
// interface that carries the default route, so that probes and downloads the
// program makes really show on its statistics.
namespace kes::netcounters {

struct InterfaceCounters {
  std::uint64_t txBytes = 0;
  std::uint64_t rxBytes = 0;
};

// The interface of the default route with the lowest metric, from the
// kernel's routing table; empty when there is none.
KES_RAS_EXPORT QString DefaultRouteInterface();
// The same from the text of /proc/net/route.
KES_RAS_EXPORT QString ParseDefaultRoute(const QByteArray& procNetRoute);

// The first IPv4 address of the interface, dotted; empty when it has none.
KES_RAS_EXPORT QString InterfaceIPv4(const QString& interfaceName);

// Bytes sent and received by the interface since it came up (sysfs, else
// /proc/net/dev); nothing when it does not exist or cannot be read.
KES_RAS_EXPORT std::optional<InterfaceCounters> ReadInterfaceCounters(
    const QString& interfaceName);
// The counters of one interface from the text of /proc/net/dev.
KES_RAS_EXPORT std::optional<InterfaceCounters> ParseProcNetDev(const QByteArray& procNetDev,
                                                                     const QString& interfaceName);

// Whether the name can be an interface name (and so be put in a sysfs path).
KES_RAS_EXPORT bool IsValidInterfaceName(const QString& name);

}  // namespace kes::netcounters
