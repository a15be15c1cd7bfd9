#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/Exceptions.h"

class QSocketNotifier;

// One ICMP echo request ("ping") to a host, to put a little traffic on the
// line. Two ways exist and the process picks one when it loads:
//   - the raw way: a raw ICMP socket (needs CAP_NET_RAW); the request is
//     built here, Execute returns at once and a reply arrives later through
//     a socket notifier on the GUI thread;
//   - the synchronous way: an unprivileged ICMP datagram socket (allowed by
//     net.ipv4.ping_group_range); Execute waits for the answer, at most
//     Timeout ms, and reports it before returning. It touches nothing of
//     the GUI, so it may run on a thread of its own (the keep-alive's).

class EICMPError : public Exception {
 public:
  using Exception::Exception;
};

// Reply status values passed to OnPing.
inline constexpr int IP_SUCCESS = 0;
inline constexpr int IP_REQ_TIMED_OUT = 11010;

// status: IP_SUCCESS or IP_REQ_TIMED_OUT; ip: the replying address as it
// sits in a sockaddr_in (network byte order); roundtime: milliseconds.
using TPingEvent =
    std::function<void(QObject* sender, int status, std::uint32_t ip, int roundtime)>;

// The way Execute sends its request, fixed for the whole process.
namespace kes::icmp {
enum Method : int {
  kViaDatagram = 0,           // no raw socket; the datagram socket works
  kViaRaw = 1,                // raw socket, IP_TTL can be set on it
  kViaRawTtlFailed = 2,       // raw socket without IP_TTL; datagram socket works too
  kViaRawTtlFailedAlone = 3,  // raw socket without IP_TTL; no datagram socket
  kNoWay = 4,                 // neither: Execute raises "No ICMP available"
};
}  // namespace kes::icmp

int IcmpMethod();

class TICMP : public QObject {
  Q_OBJECT

 public:
  explicit TICMP(QObject* owner = nullptr);
  ~TICMP() override;

  virtual void Execute() {}

  // Carried in every raw request and compared with every raw reply; unique
  // among the live instances of the process.
  std::uint16_t Identifier() const { return identifier_; }
  // Address resolved by the last Execute, network byte order; all bits set
  // before the first and when the name did not resolve.
  std::uint32_t Destination() const { return destination_; }

 protected:
  // A datagram is waiting on the raw socket.
  virtual void SocketReadable() {}

  // Both open on the first Execute that needs them and stay open until the
  // component goes; -1 while closed.
  int echoHandle_ = -1;  // the datagram socket of the synchronous way
  int rawSocket_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::uint32_t destination_ = 0xFFFFFFFFu;
  int replySize_ = 0;

 private:
  std::uint16_t identifier_;
};

class TPing : public TICMP {
  Q_OBJECT

 public:
  explicit TPing(QObject* owner = nullptr);
  ~TPing() override;

  std::uint32_t Timeout = 5000;   // ms to wait for the answer (synchronous way only)
  std::uint8_t Blocksize = 64;    // bytes of echo data
  std::uint8_t TimeToLive = 255;  // synchronous way only
  QString Hostname;               // dotted IPv4 address or host name
  TPingEvent OnPing;

  // Sends one echo request to Hostname. A name that does not resolve is not
  // an error: the request then goes to 255.255.255.255, which the system
  // refuses, so nothing leaves the machine. Raises EICMPError when the
  // process has no way to send ICMP.
  void Execute() override;
  // Execute for an address looked up already (ResolveHost of Hostname): a
  // caller that must not wait for the lookup does it elsewhere first.
  void ExecuteTo(std::uint32_t destination);

 protected:
  void SocketReadable() override;

 private:
  void ExecuteDatagram();
  void ExecuteRaw();
  bool OpenRawSocket();
};

namespace kes::icmp {

// Runs the detection (again) and fixes IcmpMethod() for the process. It runs
// once when the program loads; tests run it again.
int DetectMethod();

// Test seam: makes a way fail as on a machine without the privilege or the
// kernel support. Each hook is asked before the real call, so a test also
// learns which steps were tried. An empty hook fails nothing.
struct FaultInjection {
  // SOCK_RAW or SOCK_DGRAM; true makes the socket creation fail.
  std::function<bool(int type)> failSocket;
  // true makes setting IP_TTL on the detection's raw socket fail.
  std::function<bool()> failTtl;
};
void SetFaultInjection(FaultInjection faults);

// The raw echo request: type 8, code 0, checksum, identifier, sequence and
// send time (those three little-endian), then `blocksize` bytes of 0xA7.
QByteArray BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                            std::uint32_t sendTime, std::uint8_t blocksize);
// The Internet checksum as it is stored at offset 2 when read back as a
// little-endian word; an odd last byte counts as padded with a zero.
std::uint16_t InternetChecksum(const unsigned char* data, std::size_t length);
// The process-wide echo sequence: returns the current value, then counts on
// (65535 is followed by 0).
std::uint16_t NextSequence();
// Local time within the hour in ms (0 .. 3,599,999): the send time carried
// by a raw request.
std::uint32_t MillisecondOfHour();
// Round trip from two MillisecondOfHour values; a reply read after the hour
// turned over still gives the time that passed, never a negative one.
int ElapsedWithinHour(std::uint32_t sent, std::uint32_t now);

}  // namespace kes::icmp
