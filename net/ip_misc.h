#pragma once

#include <QString>
#include <cstdint>

// Small helpers around the system's IPv4 sockets, shared by the HTTP client
// and the ICMP echo.

// The address value that stands for "none" (all bits set), as the resolver
// reports a failure.
inline constexpr std::uint32_t kAddressNone = 0xFFFFFFFFu;

// How long a name lookup may take when the caller gives no bound: the
// system resolver retries for much longer when a name server is silent, and
// the keep-alive's caller (and the end of the program) waits for the probe.
inline constexpr int kResolveTimeoutMs = 10000;

// POSIX sockets need no start-up call; what is left of one is the check that
// the system offers IPv4 stream sockets at all. The program calls
// StartSockets once at start (the ICMP detection asks SocketsStarted before
// it picks a way) and StopSockets at its end; both may be called again.
bool StartSockets();
void StopSockets();
bool SocketsStarted();

// A dotted address or a host name to an IPv4 address in network byte order;
// kAddressNone when the text is empty, the name is unknown or the lookup
// takes longer than `timeoutMs`. A dotted address is taken as it is, without
// a lookup.
std::uint32_t ResolveHost(const QString& text, int timeoutMs = kResolveTimeoutMs);

// Dotted decimal notation of an address in network byte order.
QString IpToDotted(std::uint32_t address);

// The 1-based position of an occurrence of `sub` in `text`, 0 when there is
// none (or `sub` is empty): n > 0 counts occurrences from the start, n < 0
// from the end (-1 is the last one).
int FindOccurrence(const QString& sub, const QString& text, int n);
