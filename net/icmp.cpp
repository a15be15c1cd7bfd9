#include "net/icmp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTime>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "platform/Clock.h"
#include "net/ip_misc.h"

using namespace kes::icmp;

namespace {

FaultInjection faults;
int method = kNoWay;
// Counted by the keep-alive's probe thread as well as the GUI thread.
std::atomic<std::uint16_t> sequence{0};

constexpr unsigned char kEchoReply = 0;
constexpr unsigned char kEchoRequest = 8;
constexpr unsigned char kFill = 0xA7;
constexpr std::size_t kHeaderSize = 8;
// IPv4 header without options (20 bytes) plus the 12 bytes of our request
// that a reply must echo back for it to be read.
constexpr std::size_t kRawReplyMinimum = 32;

int OpenSocket(int type) {
  if (faults.failSocket && faults.failSocket(type)) {
    errno = EPERM;
    return -1;
  }
  return ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
}

// The synchronous way is there when the system lets us open its socket.
bool DatagramAvailable() {
  const int fd = OpenSocket(SOCK_DGRAM);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::set<std::uint16_t>& LiveIdentifiers() {
  // Never freed: a component may outlive the statics at the end of the run.
  static auto* ids = new std::set<std::uint16_t>;
  return *ids;
}

std::uint16_t TakeIdentifier(const void* self) {
  // The low bits of the component's address, as the requests have always
  // carried; but two components 64 KiB apart would then take each other's
  // replies, so a taken value moves on to the next free one.
  auto id = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(self));
  auto& ids = LiveIdentifiers();
  for (int tries = 0; tries < 65536 && ids.count(id) != 0; ++tries) ++id;
  ids.insert(id);
  return id;
}

std::uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

sockaddr_in AddressOf(std::uint32_t address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = 0;
  to.sin_addr.s_addr = address;
  return to;
}

struct Answer {
  std::uint32_t from = 0;
  int roundtime = 0;
};

// One echo on the datagram socket, waiting for its own reply no longer than
// `waitMs` real milliseconds. False when the request could not be sent or
// nothing matching came back in time.
bool EchoAndWait(int fd, std::uint32_t destination, std::uint8_t blocksize, std::uint8_t ttl,
                 int waitMs, Answer* answer) {
  // Replies to an earlier request that came too late may still be queued.
  unsigned char scratch[kHeaderSize + 256];
  for (int stale = 0; stale < 64; ++stale)
    if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) < 0) break;

  // A value the system refuses (0) leaves the previous one in place.
  const int ttlValue = ttl;
  ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttlValue, sizeof ttlValue);

  // The system fills in the identifier and the checksum of this socket's
  // requests and hands it only replies that carry its identifier; the
  // sequence tells this request's reply from a late one.
  const std::uint16_t seq = NextSequence();
  std::vector<unsigned char> request(kHeaderSize + blocksize, kFill);
  std::memset(request.data(), 0, kHeaderSize);
  request[0] = kEchoRequest;
  request[6] = static_cast<unsigned char>(seq & 0xFF);
  request[7] = static_cast<unsigned char>(seq >> 8);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(waitMs);
  const sockaddr_in to = AddressOf(destination);
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0)
    return false;

  std::vector<unsigned char> reply(request.size());
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    // Rounded up, so the wait never ends a little before the deadline.
    const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(leftMs));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;

    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, reply.data(), reply.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    if (static_cast<std::size_t>(n) < kHeaderSize || reply[0] != kEchoReply ||
        reply[6] != request[6] || reply[7] != request[7])
      continue;
    answer->from = from.sin_addr.s_addr;
    answer->roundtime = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    return true;
  }
}

// Decided when the program loads, before anything can ask.
[[maybe_unused]] const int detectedAtLoad = DetectMethod();

}  // namespace

int IcmpMethod() {
  return method;
}

namespace kes::icmp {

int DetectMethod() {
  // Without sockets there is no raw socket either; the synchronous way is
  // then the only one left to try.
  const int raw = SocketsStarted() ? OpenSocket(SOCK_RAW) : -1;
  if (raw < 0) {
    method = DatagramAvailable() ? kViaDatagram : kNoWay;
    return method;
  }
  const int ttl = 64;
  const bool ttlSet = !(faults.failTtl && faults.failTtl()) &&
                      ::setsockopt(raw, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0;
  if (ttlSet)
    method = kViaRaw;
  else
    method = DatagramAvailable() ? kViaRawTtlFailed : kViaRawTtlFailedAlone;
  ::close(raw);
  return method;
}

void SetFaultInjection(FaultInjection f) {
  faults = std::move(f);
}

std::uint16_t InternetChecksum(const unsigned char* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; i += 2) {
    sum += data[i];
    if (i + 1 < length) sum += static_cast<std::uint32_t>(data[i + 1]) << 8;
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum);
}

QByteArray BuildEchoRequest(std::uint16_t identifier, std::uint16_t seq, std::uint32_t sendTime,
                            std::uint8_t blocksize) {
  QByteArray request(static_cast<qsizetype>(12 + blocksize), static_cast<char>(kFill));
  auto* p = reinterpret_cast<unsigned char*>(request.data());
  p[0] = kEchoRequest;
  p[1] = 0;
  p[2] = p[3] = 0;
  p[4] = static_cast<unsigned char>(identifier & 0xFF);
  p[5] = static_cast<unsigned char>(identifier >> 8);
  p[6] = static_cast<unsigned char>(seq & 0xFF);
  p[7] = static_cast<unsigned char>(seq >> 8);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<unsigned char>(sendTime >> (8 * i));
  const std::uint16_t checksum = InternetChecksum(p, static_cast<std::size_t>(request.size()));
  p[2] = static_cast<unsigned char>(checksum & 0xFF);
  p[3] = static_cast<unsigned char>(checksum >> 8);
  return request;
}

std::uint16_t NextSequence() {
  return sequence++;
}

std::uint32_t MillisecondOfHour() {
  return static_cast<std::uint32_t>(QTime::currentTime().msecsSinceStartOfDay()) % 3600000u;
}

int ElapsedWithinHour(std::uint32_t sent, std::uint32_t now) {
  constexpr std::int64_t kHour = 3600000;
  std::int64_t elapsed = (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(sent)) % kHour;
  if (elapsed < 0) elapsed += kHour;
  return static_cast<int>(elapsed);
}

}  // namespace kes::icmp

TICMP::TICMP(QObject* owner) : QObject(owner), identifier_(TakeIdentifier(this)) {}

TICMP::~TICMP() {
  delete notifier_;  // before its socket goes
  if (rawSocket_ >= 0) ::close(rawSocket_);
  if (echoHandle_ >= 0) ::close(echoHandle_);
  LiveIdentifiers().erase(identifier_);
}

TPing::TPing(QObject* owner) : TICMP(owner) {}

TPing::~TPing() = default;

void TPing::Execute() {
  ExecuteTo(ResolveHost(Hostname));
}

void TPing::ExecuteTo(std::uint32_t destination) {
  destination_ = destination;
  switch (IcmpMethod()) {
    case kViaDatagram:
      ExecuteDatagram();
      break;
    case kViaRaw:
    case kViaRawTtlFailed:
    case kViaRawTtlFailedAlone:
      ExecuteRaw();
      break;
    default:
      throw EICMPError(QStringLiteral("No ICMP available"));
  }
}

void TPing::ExecuteDatagram() {
  // Opened once and kept; if the system refuses it now, the echo counts as
  // unanswered and the next one tries again.
  if (echoHandle_ < 0) echoHandle_ = OpenSocket(SOCK_DGRAM);
  Answer answer;
  const bool answered =
      echoHandle_ >= 0 && EchoAndWait(echoHandle_, destination_, Blocksize, TimeToLive,
                                      kes::clock::RealMs(Timeout), &answer);
  if (!OnPing) return;
  // A copy: the handler may replace OnPing or end this component.
  const TPingEvent handler = OnPing;
  if (answered)
    handler(this, IP_SUCCESS, answer.from, answer.roundtime);
  else
    handler(this, IP_REQ_TIMED_OUT, destination_, 0);
}

bool TPing::OpenRawSocket() {
  const int fd = OpenSocket(SOCK_RAW);
  if (fd < 0) return false;
  rawSocket_ = fd;
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { SocketReadable(); });
  return true;
}

void TPing::ExecuteRaw() {
  // Without a socket the request is lost like any other send error; the next
  // Execute tries again.
  if (rawSocket_ < 0 && !OpenRawSocket()) return;
  replySize_ = Blocksize + static_cast<int>(kRawReplyMinimum);
  const QByteArray request =
      BuildEchoRequest(Identifier(), NextSequence(), MillisecondOfHour(), Blocksize);
  const sockaddr_in to = AddressOf(destination_);
  // Send errors are dropped: the probe only has to put traffic on the line.
  if (::sendto(rawSocket_, request.constData(), static_cast<std::size_t>(request.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
  }
}

void TPing::SocketReadable() {
  // Every ICMP datagram the machine receives lands here, from anyone: read
  // one and check it before believing any of it.
  std::vector<unsigned char> buffer(static_cast<std::size_t>(replySize_));
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = ::recvfrom(rawSocket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0 || static_cast<std::size_t>(n) < kRawReplyMinimum) return;
  const unsigned char* ip = buffer.data();
  const unsigned char* icmp = ip + 20;
  // Only echo replies: our own request to a local address comes by as well,
  // carrying our identifier.
  if (ip[0] != 0x45 || icmp[0] != kEchoReply) return;
  const auto id = static_cast<std::uint16_t>(icmp[4] | icmp[5] << 8);
  if (id != Identifier() || !OnPing) return;
  std::uint32_t sender = 0;
  std::memcpy(&sender, ip + 12, sizeof sender);
  const int roundtime = ElapsedWithinHour(ReadLe32(icmp + 8), MillisecondOfHour());
  const TPingEvent handler = OnPing;
  handler(this, IP_SUCCESS, sender, roundtime);
}
