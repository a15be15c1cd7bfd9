// The echo probe against the real kernel. Whatever can run in a network
// namespace of the test's own does (only loopback there, so no request can
// leave the machine, and the namespace's ICMP settings are ours to change);
// without one, only loopback echoes run and the rest is skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/icmp.h"

namespace {

using kes::icmp::BuildEchoRequest;

const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// RFC 1071 the textbook way, over big-endian words: the checksum a receiver
// computes, independent of the little-endian shortcut of the code under test.
std::uint16_t ReferenceChecksum(const QByteArray& bytes) {
  std::uint32_t sum = 0;
  for (qsizetype i = 0; i < bytes.size(); i += 2) {
    std::uint32_t word = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 8;
    if (i + 1 < bytes.size()) word |= static_cast<unsigned char>(bytes[i + 1]);
    sum += word;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// A message with a correct checksum sums to all ones, so the reference over
// it (checksum field included) comes out as 0.
bool ChecksumValid(const QByteArray& message) {
  return ReferenceChecksum(message) == 0;
}

QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(hex);
}

std::uint16_t Le16(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t Le32(const QByteArray& b, int at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Handles events until `done` or `ms` have passed; true when done.
bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

int OpenFileCount() {
  return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).count());
}

struct Call {
  QObject* sender;
  int status;
  std::uint32_t ip;
  int roundtime;
};

// Records what reaches a component's OnPing.
struct Recorder {
  std::vector<Call> calls;
  void Attach(TPing& ping) {
    ping.OnPing = [this](QObject* sender, int status, std::uint32_t ip, int roundtime) {
      calls.push_back({sender, status, ip, roundtime});
    };
  }
};

// Moves the calling thread into a new network namespace with loopback up.
// The namespace belongs to this thread alone; sockets opened in it stay in it
// after the thread goes home.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      why_ = "cannot open this thread's network namespace";
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      why_ = std::string("cannot create a network namespace: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING),
                     ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) ::close(fd);
    if (!up) why_ = "cannot bring up loopback in the new namespace";
  }
  ~PrivateNetwork() {
    if (entered_ && ::setns(home_, CLONE_NEWNET) != 0)
      std::abort();  // nothing else may run in here
    if (home_ >= 0) ::close(home_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool Ok() const { return entered_ && why_.empty(); }
  const std::string& Why() const { return why_; }

  // Writes net.ipv4.<name> of this namespace.
  bool Set(const char* name, const char* value) {
    const std::string path = std::string("/proc/sys/net/ipv4/") + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto length = static_cast<ssize_t>(std::strlen(value));
    const bool ok = ::write(fd, value, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    return ok;
  }

 private:
  int home_ = -1;
  bool entered_ = false;
  std::string why_;
};

// Tests that pick a way: in a private network where the ICMP datagram socket
// is allowed for every group, or on this machine's loopback otherwise.
class IcmpEcho : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = std::make_unique<PrivateNetwork>();
    if (!net_->Ok()) {
      whyShared_ = net_->Why();
      net_.reset();
    } else if (!net_->Set("ping_group_range", "0 2147483647")) {
      whyShared_ = "cannot allow ICMP datagram sockets in the private namespace";
    }
  }
  void TearDown() override {
    kes::icmp::SetFaultInjection({});
    net_.reset();
    kes::icmp::DetectMethod();  // back to what this process has at home
  }

  bool Private() const { return net_ != nullptr; }

  // Detection again, here; the raw way can be taken away to leave the
  // datagram way.
  int Detect(bool withoutRaw) {
    kes::icmp::FaultInjection faults;
    if (withoutRaw) faults.failSocket = [](int type) { return type == SOCK_RAW; };
    kes::icmp::SetFaultInjection(faults);
    return kes::icmp::DetectMethod();
  }

  std::string WhyNot(int way) const {
    std::string why = way == kes::icmp::kViaRaw
                          ? "no raw ICMP socket (needs CAP_NET_RAW)"
                          : "ICMP datagram sockets not allowed for this group "
                            "(net.ipv4.ping_group_range)";
    if (!whyShared_.empty()) why += " and " + whyShared_;
    return why;
  }

  std::unique_ptr<PrivateNetwork> net_;
  std::string whyShared_;
};

#define USE_WAY(way)                                                                    \
  do {                                                                                  \
    if (Detect((way) == kes::icmp::kViaDatagram) != (way)) GTEST_SKIP() << WhyNot(way); \
  } while (false)

#define NEED_PRIVATE_NETWORK()                                                      \
  do {                                                                              \
    if (!Private())                                                                 \
      GTEST_SKIP() << "needs a private network namespace (" << whyShared_           \
                   << "): on the machine's own network the request could leave it"; \
  } while (false)

// A raw socket of the test's own, to watch requests and to hand crafted
// replies to the component.
class RawPeer {
 public:
  RawPeer() : fd_(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {}
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // The next ICMP message (without its IP header) that `match` accepts.
  std::optional<QByteArray> Next(const std::function<bool(const QByteArray&)>& match, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 20) continue;
      const int header = (buffer[0] & 0x0F) * 4;
      if (n < header) continue;
      QByteArray message(buffer + header, static_cast<qsizetype>(n - header));
      if (match(message)) return message;
    }
    return std::nullopt;
  }

  void SendTo(std::uint32_t address, const QByteArray& message) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    ASSERT_EQ(::sendto(fd_, message.constData(), static_cast<std::size_t>(message.size()), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              message.size());
  }

 private:
  int fd_;
};

// An ICMP message of the given type with identifier and send time written
// little-endian, as our requests carry them. Raw sockets see a message before
// the kernel checks its checksum; a wrong one keeps the kernel from answering.
QByteArray Crafted(unsigned char type, std::uint16_t id, std::optional<std::uint32_t> time,
                   int fill = 16, bool validChecksum = true) {
  QByteArray m(8, '\0');
  m[0] = static_cast<char>(type);
  m[4] = static_cast<char>(id & 0xFF);
  m[5] = static_cast<char>(id >> 8);
  if (time) {
    for (int i = 0; i < 4; ++i) m.append(static_cast<char>(*time >> (8 * i)));
    m.append(QByteArray(fill, static_cast<char>(0xA7)));
  }
  const std::uint16_t c = ReferenceChecksum(m) ^ (validChecksum ? 0 : 0x5555);
  m[2] = static_cast<char>(c >> 8);
  m[3] = static_cast<char>(c & 0xFF);
  return m;
}

// --- The request itself ---------------------------------------------------

TEST(IcmpRequest, MatchesHandBuiltBytes) {
  // Checksums by hand over big-endian words:
  //   0800 + 3412 + 0100 = 3D12 -> ~ = C2ED
  //   0800 + EFBE + FFFF + 7FEE + 3600 + A7A7 = 3_5552 -> 5555 -> ~ = AAAA
  struct Case {
    std::uint16_t id, seq;
    std::uint32_t time;
    std::uint8_t blocksize;
    QByteArray bytes;
  };
  const Case cases[] = {
      {0x1234, 1, 0, 0,
       Hex("0800c2ed341201000000"
           "0000")},
      {0xBEEF, 0xFFFF, 3599999, 2, Hex("0800aaaaefbeffff7fee3600a7a7")},
  };
  for (const auto& c : cases) {
    const QByteArray request = BuildEchoRequest(c.id, c.seq, c.time, c.blocksize);
    EXPECT_EQ(request.toHex(), c.bytes.toHex());
    EXPECT_TRUE(ChecksumValid(request));
  }
}

TEST(IcmpRequest, EveryBlocksizeGivesTheLayoutAndAValidChecksum) {
  // 64 is the size the keep-alive sends; odd sizes end in a lone byte that
  // the checksum must count as padded.
  for (int blocksize : {64, 0, 1, 63, 255}) {
    SCOPED_TRACE(blocksize);
    const QByteArray r =
        BuildEchoRequest(0xA55A, 0x0102, 0x00ABCDEF, static_cast<std::uint8_t>(blocksize));
    ASSERT_EQ(r.size(), blocksize + 12);
    EXPECT_EQ(r.left(2).toHex(), "0800");
    EXPECT_EQ(Le16(r, 4), 0xA55A);
    EXPECT_EQ(Le16(r, 6), 0x0102);
    EXPECT_EQ(Le32(r, 8), 0x00ABCDEFu);
    EXPECT_EQ(r.mid(12), QByteArray(blocksize, static_cast<char>(0xA7)));
    EXPECT_TRUE(ChecksumValid(r));
  }
}

TEST(IcmpRequest, SequenceCountsOnAndWrapsAt65536) {
  std::uint16_t previous = kes::icmp::NextSequence();
  bool wrapped = false;
  for (int i = 0; i < 65536; ++i) {
    const std::uint16_t s = kes::icmp::NextSequence();
    ASSERT_EQ(s, static_cast<std::uint16_t>(previous + 1)) << "after " << previous;
    if (previous == 65535) wrapped = s == 0;
    previous = s;
  }
  EXPECT_TRUE(wrapped);
}

TEST(IcmpRequest, RoundTripNeverRunsBackwardsOverTheHour) {
  struct Case {
    std::uint32_t sent, now;
    int elapsed;
  };
  const Case cases[] = {
      {1000, 1250, 250},
      {5, 5, 0},
      {3599900, 100, 200},  // sent at 59:59.900, read at 00:00.100
      {0, 3599999, 3599999},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kes::icmp::ElapsedWithinHour(c.sent, c.now), c.elapsed) << c.sent << " -> " << c.now;
  // A reply can echo any time at all; the result stays within the hour.
  for (std::uint32_t garbage : {3600000u, 0xFFFFFFFFu, 0x80000000u}) {
    const int e = kes::icmp::ElapsedWithinHour(garbage, 0);
    EXPECT_GE(e, 0);
    EXPECT_LT(e, 3600000);
  }
  EXPECT_LT(kes::icmp::MillisecondOfHour(), 3600000u);
}

// --- Choosing the way -----------------------------------------------------

TEST_F(IcmpEcho, NoWayRaisesNoIcmpAvailable) {
  kes::icmp::SetFaultInjection({[](int) { return true; }, nullptr});
  ASSERT_EQ(kes::icmp::DetectMethod(), kes::icmp::kNoWay);
  ASSERT_EQ(IcmpMethod(), kes::icmp::kNoWay);
  TPing ping;
  Recorder rec;
  rec.Attach(ping);
  ping.Hostname = QStringLiteral("127.0.0.1");
  try {
    ping.Execute();
    FAIL() << "no exception";
  } catch (const EICMPError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No ICMP available"));
  }
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(IcmpEcho, DetectionTableAndTheWayExecuteTakes) {
  if (Detect(false) != kes::icmp::kViaRaw) GTEST_SKIP() << WhyNot(kes::icmp::kViaRaw);
  if (Detect(true) != kes::icmp::kViaDatagram) GTEST_SKIP() << WhyNot(kes::icmp::kViaDatagram);

  struct Case {
    bool failRaw, failTtl, failDatagram;
    int method;
    std::vector<std::string> detectionSteps;
    std::vector<std::string> executeSteps;  // sockets Execute opens
  };
  const Case cases[] = {
      {false, false, false, kes::icmp::kViaRaw, {"raw", "ttl"}, {"raw"}},
      {false, true, false, kes::icmp::kViaRawTtlFailed, {"raw", "ttl", "dgram"}, {"raw"}},
      {false, true, true, kes::icmp::kViaRawTtlFailedAlone, {"raw", "ttl", "dgram"}, {"raw"}},
      {true, false, false, kes::icmp::kViaDatagram, {"raw", "dgram"}, {"dgram"}},
      {true, false, true, kes::icmp::kNoWay, {"raw", "dgram"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<std::string> steps;
    kes::icmp::FaultInjection faults;
    faults.failSocket = [&](int type) {
      steps.push_back(type == SOCK_RAW ? "raw" : "dgram");
      return type == SOCK_RAW ? c.failRaw : c.failDatagram;
    };
    faults.failTtl = [&] {
      steps.push_back("ttl");
      return c.failTtl;
    };
    kes::icmp::SetFaultInjection(faults);
    EXPECT_EQ(kes::icmp::DetectMethod(), c.method);
    EXPECT_EQ(steps, c.detectionSteps);

    steps.clear();
    TPing ping;
    Recorder rec;
    rec.Attach(ping);
    ping.Hostname = QStringLiteral("127.0.0.1");
    ping.Timeout = 2000;
    if (c.method == kes::icmp::kNoWay) {
      EXPECT_THROW(ping.Execute(), EICMPError);
      EXPECT_TRUE(rec.calls.empty());
    } else if (c.method == kes::icmp::kViaDatagram) {
      ping.Execute();  // waits for the answer
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0].status, IP_SUCCESS);
    } else {
      ping.Execute();  // returns at once, the answer comes as an event
      EXPECT_TRUE(rec.calls.empty());
      EXPECT_TRUE(PumpUntil([&] { return !rec.calls.empty(); }, 2000));
    }
    EXPECT_EQ(steps, c.executeSteps);
  }
}

// --- Echoes on loopback ---------------------------------------------------

TEST_F(IcmpEcho, RawEchoSendsTheRequestAndReportsItsReplyOnce) {
  USE_WAY(kes::icmp::kViaRaw);
  RawPeer watcher;
  ASSERT_TRUE(watcher.Ok());
  for (int blocksize : {64, 0, 1, 63, 255}) {
    SCOPED_TRACE(blocksize);
    TPing ping;
    Recorder rec;
    rec.Attach(ping);
    ping.Hostname = QStringLiteral("127.0.0.1");
    ping.Blocksize = static_cast<std::uint8_t>(blocksize);
    const auto sequence = static_cast<std::uint16_t>(kes::icmp::NextSequence() + 1);
    ping.Execute();
    EXPECT_TRUE(rec.calls.empty()) << "the raw way must not wait for the reply";
    EXPECT_EQ(ping.Destination(), kLoopback);

    const auto request = watcher.Next(
        [&](const QByteArray& m) {
          return m.size() >= 8 && m[0] == 8 && Le16(m, 4) == ping.Identifier();
        },
        2000);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->size(), blocksize + 12);
    EXPECT_EQ(Le16(*request, 6), sequence);
    EXPECT_LT(kes::icmp::ElapsedWithinHour(Le32(*request, 8), kes::icmp::MillisecondOfHour()),
              1000);
    EXPECT_EQ(request->mid(12), QByteArray(blocksize, static_cast<char>(0xA7)));
    EXPECT_TRUE(ChecksumValid(*request));

    // The kernel answers only a request whose checksum holds. Our own
    // request passes the raw socket too and must not count as the answer.
    ASSERT_TRUE(PumpUntil([&] { return !rec.calls.empty(); }, 2000));
    Pump(100);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].sender, &ping);
    EXPECT_EQ(rec.calls[0].status, IP_SUCCESS);
    EXPECT_EQ(rec.calls[0].ip, kLoopback);
    EXPECT_GE(rec.calls[0].roundtime, 0);
    EXPECT_LT(rec.calls[0].roundtime, 1000);
  }
}

TEST_F(IcmpEcho, DatagramEchoReportsItsReplyBeforeReturning) {
  USE_WAY(kes::icmp::kViaDatagram);
  struct Case {
    int blocksize, ttl;
  };
  // TTL 0 is refused by the system; the echo still goes with the default.
  for (const Case c : {Case{64, 255}, Case{0, 1}, Case{255, 64}, Case{63, 0}}) {
    SCOPED_TRACE(c.blocksize);
    TPing ping;
    Recorder rec;
    rec.Attach(ping);
    ping.Hostname = QStringLiteral("127.0.0.1");
    ping.Blocksize = static_cast<std::uint8_t>(c.blocksize);
    ping.TimeToLive = static_cast<std::uint8_t>(c.ttl);
    ping.Timeout = 2000;
    ping.Execute();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].sender, &ping);
    EXPECT_EQ(rec.calls[0].status, IP_SUCCESS);
    EXPECT_EQ(rec.calls[0].ip, kLoopback);
    EXPECT_GE(rec.calls[0].roundtime, 0);
    EXPECT_LT(rec.calls[0].roundtime, 2000);
    // and again on the socket kept open
    ping.Execute();
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[1].status, IP_SUCCESS);
  }
}

TEST_F(IcmpEcho, UnansweredOrUnreachableEchoEndsWithinTimeout) {
  NEED_PRIVATE_NETWORK();
  ASSERT_TRUE(net_->Set("icmp_echo_ignore_all", "1"));
  struct Case {
    const char* host;
    std::uint32_t destination;
    bool waitsFullTimeout;  // the request went out and nobody answers
  };
  const Case cases[] = {
      {"127.0.0.1", kLoopback, true},
      {"192.0.2.1", htonl(0xC0000201), false},  // no route in the private network
      {"", 0xFFFFFFFFu, false},                 // refused: broadcast
      {"http://www.example.invalid/", 0xFFFFFFFFu, false},
  };
  constexpr std::uint32_t kTimeout = 300;

  for (int way : {kes::icmp::kViaDatagram, kes::icmp::kViaRaw}) {
    SCOPED_TRACE(way);
    if (Detect(way == kes::icmp::kViaDatagram) != way) {
      if (way == kes::icmp::kViaDatagram)
        ADD_FAILURE() << "the private network should allow the datagram way";
      continue;
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host);
      TPing ping;
      Recorder rec;
      rec.Attach(ping);
      ping.Hostname = QString::fromLatin1(c.host);
      ping.Timeout = kTimeout;
      QElapsedTimer clock;
      clock.start();
      ping.Execute();
      const qint64 elapsed = clock.elapsed();
      EXPECT_EQ(ping.Destination(), c.destination);
      if (way == kes::icmp::kViaRaw) {
        // Returns at once; a reply that never comes produces no call.
        EXPECT_LT(elapsed, kTimeout);
        Pump(static_cast<int>(kTimeout));
        EXPECT_TRUE(rec.calls.empty());
        continue;
      }
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0].status, IP_REQ_TIMED_OUT);
      EXPECT_EQ(rec.calls[0].ip, c.destination);
      EXPECT_EQ(rec.calls[0].roundtime, 0);
      // Bounds, not a benchmark: the wait must be neither skipped nor unbounded.
      if (c.waitsFullTimeout) {
        EXPECT_GE(elapsed, kTimeout - 5);
      }
      EXPECT_LT(elapsed, kTimeout + 2000);
    }
  }
}

TEST_F(IcmpEcho, TwoRawInstancesTakeOnlyTheirOwnReplies) {
  USE_WAY(kes::icmp::kViaRaw);
  TPing a, b;
  ASSERT_NE(a.Identifier(), b.Identifier());
  Recorder ra, rb;
  ra.Attach(a);
  rb.Attach(b);
  a.Hostname = b.Hostname = QStringLiteral("127.0.0.1");
  a.Execute();
  b.Execute();
  b.Execute();
  ASSERT_TRUE(PumpUntil([&] { return ra.calls.size() >= 1 && rb.calls.size() >= 2; }, 2000));
  Pump(100);
  EXPECT_EQ(ra.calls.size(), 1u);
  EXPECT_EQ(rb.calls.size(), 2u);
  for (const auto& c : ra.calls) EXPECT_EQ(c.sender, &a);
  for (const auto& c : rb.calls) EXPECT_EQ(c.sender, &b);
}

TEST_F(IcmpEcho, RawRepliesAreCheckedBeforeTheyAreBelieved) {
  USE_WAY(kes::icmp::kViaRaw);
  RawPeer peer;
  ASSERT_TRUE(peer.Ok());
  TPing ping;
  Recorder rec;
  rec.Attach(ping);
  ping.Execute();  // no host: nothing goes out, but the socket is open
  ASSERT_TRUE(rec.calls.empty());

  const std::uint16_t id = ping.Identifier();
  const std::uint32_t now = kes::icmp::MillisecondOfHour();
  const std::uint32_t sent25Ago = (now + 3600000 - 25) % 3600000;
  // Dropped ones first; the accepted ones after them show that everything
  // sent before was read and judged.
  peer.SendTo(kLoopback, Crafted(0, static_cast<std::uint16_t>(id ^ 0x8001), sent25Ago));
  peer.SendTo(kLoopback, Crafted(8, id, sent25Ago, 16, false));  // a request, not a reply
  peer.SendTo(kLoopback, Crafted(0, id, std::nullopt));          // too short to hold a time
  peer.SendTo(kLoopback, Crafted(3, id, sent25Ago));             // unreachable, not a reply
  peer.SendTo(kLoopback, Crafted(0, id, sent25Ago, 200));  // longer than our buffer: still ours
  peer.SendTo(kLoopback, Crafted(0, id, 0xFFFFFFFFu));     // nonsense time
  ASSERT_TRUE(PumpUntil([&] { return rec.calls.size() >= 2; }, 2000));
  Pump(100);
  ASSERT_EQ(rec.calls.size(), 2u);
  EXPECT_EQ(rec.calls[0].ip, kLoopback);
  EXPECT_GE(rec.calls[0].roundtime, 25);
  EXPECT_LT(rec.calls[0].roundtime, 1025);
  EXPECT_GE(rec.calls[1].roundtime, 0);
  EXPECT_LT(rec.calls[1].roundtime, 3600000);
}

TEST_F(IcmpEcho, SocketsCloseWithTheComponent) {
  int ways = 0;
  for (int way : {kes::icmp::kViaRaw, kes::icmp::kViaDatagram}) {
    SCOPED_TRACE(way);
    if (Detect(way == kes::icmp::kViaDatagram) != way) continue;
    ++ways;
    const int before = OpenFileCount();
    {
      TPing ping;
      ping.Hostname = QStringLiteral("127.0.0.1");
      ping.Timeout = 1000;
      ping.Execute();
      ping.Execute();
      EXPECT_EQ(OpenFileCount(), before + 1);
      Pump(50);
    }
    EXPECT_EQ(OpenFileCount(), before);
  }
  if (ways == 0)
    GTEST_SKIP() << WhyNot(kes::icmp::kViaRaw) << "; " << WhyNot(kes::icmp::kViaDatagram);
}

}  // namespace
