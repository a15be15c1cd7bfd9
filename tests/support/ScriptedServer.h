#pragma once

// A small HTTP-ish server on 127.0.0.1 for tests of the network code: it
// answers connection n with reply n (the last one for all later ones), in a
// thread of its own, and records the exact bytes each connection sent.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kes::test {

// Answers connection n with reply n (the last reply for all later ones).
class ScriptedServer {
 public:
  enum class Mode {
    Answer,   // send the bytes, then end the connection
    Silent,   // read the request, say nothing
    Endless,  // send the bytes, then the filler for as long as the client reads
    Trickle,  // send the bytes, then one filler byte every 100 ms
  };
  struct Reply {
    QByteArray bytes;
    Mode mode = Mode::Answer;
    QByteArray filler = "a";
    bool waitForRequest = true;  // false: speak first
    bool held = false;           // answer only after Release() (or when stopping)
  };

  explicit ScriptedServer(std::vector<Reply> replies, std::uint16_t port = 0)
      : replies_(std::move(replies)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0 || ::pipe2(release_, O_CLOEXEC) != 0) return;
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 8) != 0) {
      ::close(listen_);
      listen_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  ~ScriptedServer() {
    if (thread_.joinable()) {
      const char x = 0;
      (void)!::write(stop_[1], &x, 1);
      thread_.join();
    }
    if (listen_ >= 0) ::close(listen_);
    for (const int fd : stop_)
      if (fd >= 0) ::close(fd);
    for (const int fd : release_)
      if (fd >= 0) ::close(fd);
  }

  // Lets the held replies go, those waiting and all later ones.
  void Release() {
    const char x = 0;
    (void)!::write(release_[1], &x, 1);
  }
  // Connections that have sent their request and wait for Release().
  int Holding() const { return holding_; }

  bool Listening() const { return listen_ >= 0; }
  std::uint16_t Port() const { return port_; }
  QString Url(const char* path = "/") const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
  }

  // What the finished connections sent, once `count` of them have ended
  // (or after 10 s).
  std::vector<QByteArray> Requests(std::size_t count) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
    return requests_;
  }
  std::size_t Accepted() const { return accepted_; }

 private:
  // Sleeps; false when the server is stopping.
  bool Pause(int ms) const {
    pollfd p{stop_[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

  // Waits for `fd` (or the stop pipe); false when stopping or after 10 s.
  bool Wait(int fd, short events, int ms = 10000) const {
    pollfd p[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN);
  }

  // Reads into `got` until `enough` or end of stream.
  template <class Pred>
  void ReadUntil(int fd, QByteArray& got, Pred enough) const {
    char buf[65536];
    while (!enough() && Wait(fd, POLLIN)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, n);
    }
  }

  bool SendAll(int fd, const QByteArray& bytes) const {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
      if (!Wait(fd, POLLOUT)) return false;
      const ssize_t n =
          ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  void Serve(int fd, const Reply& reply) {
    QByteArray got;
    if (reply.waitForRequest) ReadUntil(fd, got, [&] { return got.contains("\r\n\r\n"); });
    if (reply.held) {
      ++holding_;
      pollfd p[2] = {{release_[0], POLLIN, 0}, {stop_[0], POLLIN, 0}};
      while (::poll(p, 2, -1) < 0 && errno == EINTR) {
      }
      --holding_;
    }
    switch (reply.mode) {
      case Mode::Answer:
        SendAll(fd, reply.bytes);
        ::shutdown(fd, SHUT_WR);
        break;
      case Mode::Silent:
        break;
      case Mode::Endless: {
        const QByteArray chunk =
            reply.filler.repeated(std::max<qsizetype>(1, 8192 / reply.filler.size()));
        if (SendAll(fd, reply.bytes))
          while (SendAll(fd, chunk)) {
          }
        break;
      }
      case Mode::Trickle:
        if (SendAll(fd, reply.bytes))
          while (Pause(100) && SendAll(fd, reply.filler.left(1))) {
          }
        break;
    }
    ReadUntil(fd, got, [] { return false; });
    ::close(fd);
    std::lock_guard lock(mutex_);
    requests_.push_back(got);
    done_.notify_all();
  }

  void Run() {
    for (;;) {
      if (!Wait(listen_, POLLIN, -1)) return;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::size_t n = accepted_++;
      Serve(fd, replies_[std::min(n, replies_.size() - 1)]);
    }
  }

  std::vector<Reply> replies_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  std::atomic<int> holding_{0};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<std::size_t> accepted_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<QByteArray> requests_;
};

}  // namespace kes::test
