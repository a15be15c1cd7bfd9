#include "net/ip_misc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Zero before any start-up code runs, so a unit that asks during its own
// start-up finds the sockets started on demand, whatever the order.
enum class SocketsState { Unknown, Started, Unavailable, Stopped };
SocketsState state = SocketsState::Unknown;

// One name lookup, shared between the caller and the thread that asks the
// system resolver. The caller may give up waiting; the thread then finishes
// on its own and the last owner frees the record.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::uint32_t address = kAddressNone;
  std::string name;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  std::uint32_t address = kAddressNone;
  if (getaddrinfo(lookup->name.c_str(), nullptr, &hints, &result) == 0) {
    for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sin{};
        std::memcpy(&sin, ai->ai_addr, sizeof sin);
        address = sin.sin_addr.s_addr;
        break;
      }
    }
    freeaddrinfo(result);
  }
  std::lock_guard lock(lookup->mutex);
  lookup->address = address;
  lookup->done = true;
  lookup->finished.notify_all();
}

}  // namespace

bool StartSockets() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) ::close(probe);
  state = probe >= 0 ? SocketsState::Started : SocketsState::Unavailable;
  return state == SocketsState::Started;
}

void StopSockets() {
  state = SocketsState::Stopped;
}

bool SocketsStarted() {
  if (state == SocketsState::Unknown) StartSockets();
  return state == SocketsState::Started;
}

std::uint32_t ResolveHost(const QString& text, int timeoutMs) {
  if (text.isEmpty()) return kAddressNone;
  const QByteArray name = text.toUtf8();
  // A name with a NUL in it would be cut short by the resolver and name
  // another host than the one the user wrote.
  if (name.contains('\0')) return kAddressNone;

  in_addr dotted{};
  if (inet_pton(AF_INET, name.constData(), &dotted) == 1) return dotted.s_addr;
  if (timeoutMs <= 0) return kAddressNone;  // no time to look it up

  try {
    auto lookup = std::make_shared<Lookup>();
    lookup->name = name.toStdString();
    // The system resolver has no time-out of its own that the caller can
    // set, so it runs beside the caller, which waits no longer than asked.
    std::thread(RunLookup, lookup).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return lookup->done; }))
      return kAddressNone;
    return lookup->address;
  } catch (...) {
    // No thread to spare, no memory: the name counts as unknown.
    return kAddressNone;
  }
}

QString IpToDotted(std::uint32_t address) {
  const auto* octets = reinterpret_cast<const unsigned char*>(&address);
  return QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
}

int FindOccurrence(const QString& sub, const QString& text, int n) {
  if (sub.isEmpty() || n == 0) return 0;
  qsizetype pos = -1;
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      pos = text.indexOf(sub, pos + 1);
      if (pos < 0) return 0;
    }
  } else {
    qsizetype from = text.size();
    for (int i = 0; i < -n; ++i) {
      if (from < 0) return 0;
      pos = text.lastIndexOf(sub, from);
      if (pos < 0) return 0;
      from = pos - 1;
    }
  }
  return static_cast<int>(pos) + 1;
}
