// libFuzzer target: the URL parser and the answer-header reader on arbitrary
// bytes. The same input is read as a URL and, through a socket pair, as what
// a server answered to a GET.
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/tcpip.h"

namespace {

// A GET whose "connection" is one end of a socket pair; the other end has
// sent the fuzz input and closed, so every read ends without waiting.
class CannedHttp : public T_HTTP {
 public:
  explicit CannedHttp(const QByteArray& answer) : answer_(answer) {}

 protected:
  void ConnectStep() override {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      SetConnectError(errno);
      return;
    }
    const int size = 1 << 20;
    ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    qsizetype sent = 0;
    while (sent < answer_.size()) {
      const ssize_t n = ::send(ends[1], answer_.constData() + sent, answer_.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;  // what did not fit is left out
      sent += n;
    }
    ::close(ends[1]);
    AdoptSocket(ends[0]);
  }

 private:
  QByteArray answer_;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const QString url = QString::fromUtf8(bytes);
  const TUrl parts = ParseUrl(url);
  Check(parts.Path.isEmpty() || parts.Path.startsWith(QLatin1Char('/')));
  Check(!parts.Host.contains(QLatin1Char('/')) && !parts.Host.contains(QLatin1Char('@')));
  Check(!parts.Port.contains(QLatin1Char(':')) && !parts.Port.contains(QLatin1Char('/')));
  Check(parts.Host.size() + parts.Port.size() + parts.Path.size() <= url.size());
  try {
    StrToInt(url);
  } catch (const EConvertError&) {
  }

  CannedHttp http(bytes);
  http.SetHost(QStringLiteral("127.0.0.1"));
  http.SetPort(80);
  http.SetRequestPath(QStringLiteral("/"));
  http.SetTimeout(2000);
  http.SetMaxBodySize(1 << 16);
  try {
    http.Get();
  } catch (const EConvertError&) {
    // a number in the header that is none: the error the user would see
  }
  Check(!http.IsOpen() && http.Socket() == T_TcpIp::kInvalidSocket);
  Check(http.Data().size() <= http.MaxBodySize());
  Check(http.ContentType().size() <= T_TcpIp::kMaxLineLength);
  Check(http.AuthChallenges().size() <= T_HTTP::kMaxHeaderLines);
  return 0;
}
