#include "net/tcpip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "net/ip_misc.h"

namespace {

QString Quoted(const QString& text) {
  return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// A port as the URL writes it; 0 and anything beyond 16 bits cannot be
// connected to and would otherwise wrap to another port.
std::uint16_t PortNumber(const QString& text) {
  const qint64 port = StrToInt(text);
  if (port < 1 || port > 65535)
    throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid port number"));
  return static_cast<std::uint16_t>(port);
}

bool IsBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The request line carries the path between two blanks: a blank or a line
// break in it would end the line early or start a header of the URL's
// making, so those go out escaped as a browser would.
QString RequestLinePath(const QString& path) {
  QString out;
  out.reserve(path.size());
  for (const QChar c : path) {
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
      out += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    else
      out += c;
  }
  return out;
}

// A header value must stay on its line.
QString HeaderValue(QString value) {
  for (QChar& c : value)
    if (c.unicode() < 0x20 && c != QLatin1Char('\t')) c = QLatin1Char(' ');
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------

TUrl ParseUrl(const QString& url) {
  TUrl parts;
  QString rest = url;
  const qsizetype scheme = url.indexOf(QLatin1String("://"));
  // Only a scheme ahead of the first "/" counts: "host/go?to=http://x" names
  // the host in front, not "x".
  if (scheme >= 0 && !url.left(scheme).contains(QLatin1Char('/'))) {
    parts.Protocol = url.left(scheme);
    rest = url.mid(scheme + 3);
  } else if (url.left(7).toLower() == QLatin1String("mailto:")) {
    parts.Protocol = QStringLiteral("mailto");
    rest = url.mid(url.indexOf(QLatin1Char(':')) + 1);
  }

  QString authority = rest;
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  if (slash >= 0) {
    parts.Path = rest.mid(slash);
    authority = rest.left(slash);
  }

  // 1-based positions, 0 when missing.
  const int b = FindOccurrence(QStringLiteral(":"), authority, -1);
  const int c = FindOccurrence(QStringLiteral("@"), authority, -1);
  if (b == 0 && c == 0) {
    parts.Host = authority;
    return parts;
  }
  if (b > c) {
    parts.Port = authority.mid(b);
    parts.Host = authority.mid(c, b - c - 1);
    if (c == 0) return parts;
  } else {
    parts.Host = authority.mid(c);
  }
  const QString user = authority.left(c - 1);
  const qsizetype colon = user.indexOf(QLatin1Char(':'));
  if (colon >= 0) {
    parts.User = user.left(colon);
    parts.Password = user.mid(colon + 1);
  } else {
    parts.User = user;
  }
  return parts;
}

qint64 StrToInt(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  qsizetype i = begin;
  bool negative = false;
  if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  if (i == end) throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid integer value"));
  // Accumulated as a negative number, which reaches one further than the
  // positive range.
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  qint64 value = 0;
  for (; i < end; ++i) {
    const char16_t ch = text[i].unicode();
    if (ch < u'0' || ch > u'9' || value < (kMin + (ch - u'0')) / 10)
      throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid integer value"));
    value = value * 10 - (ch - u'0');
  }
  if (!negative) {
    if (value == kMin)
      throw EConvertError(Quoted(text) + QStringLiteral(" is not a valid integer value"));
    value = -value;
  }
  return value;
}

ESocketError::ESocketError(int errorCode)
    : ETcpIpError(QStringLiteral("Error creating socket")), errorCode_(errorCode) {}

EProtocolError::EProtocolError(const QString& protocol, int statusCode, const QString& statusText)
    : ETcpIpError(statusText), protocol_(protocol), statusCode_(statusCode) {}

// ---------------------------------------------------------------------------

T_ZQ_Component::T_ZQ_Component(QObject* parent) : QObject(parent) {}

T_ZQ_Component::~T_ZQ_Component() {
  const auto dependants = dependants_;
  for (const QPointer<T_ZQ_Component>& dependant : dependants)
    if (dependant) dependant->Notification(this);
}

void T_ZQ_Component::AddDependant(T_ZQ_Component* dependant) {
  if (dependant && !dependants_.contains(dependant)) dependants_.append(dependant);
}

void T_ZQ_Component::RemoveDependant(T_ZQ_Component* dependant) {
  dependants_.removeAll(dependant);
}

void T_ZQ_Component::Notification(T_ZQ_Component* /*sender*/) {}

// ---------------------------------------------------------------------------

T_TcpIp::T_TcpIp(QObject* parent) : T_ZQ_Component(parent), address_(kAddressNone) {}

T_TcpIp::~T_TcpIp() {
  onTrace_ = nullptr;
  T_TcpIp::Close();
}

void T_TcpIp::Trace(const QString& text, TTraceLevel level) const {
  if (onTrace_) onTrace_(text, level);
}

int T_TcpIp::RemainingMs() const {
  if (!deadline_) return std::max(timeoutMs_, 0);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

void T_TcpIp::TimedOut() {
  Close();
  throw ESocketError(ETIMEDOUT);
}

void T_TcpIp::WaitReady(int socket, short events) {
  for (;;) {
    const int wait = RemainingMs();
    if (wait <= 0) TimedOut();
    pollfd pfd{socket, events, 0};
    const int rc = ::poll(&pfd, 1, wait);
    if (rc > 0) return;
    if (rc == 0) TimedOut();
    if (errno != EINTR) return;  // the read or write that follows reports it
  }
}

int T_TcpIp::AwaitConnect(int socket) {
  for (;;) {
    const int wait = RemainingMs();
    if (wait <= 0) return ETIMEDOUT;
    pollfd pfd{socket, POLLOUT, 0};
    const int rc = ::poll(&pfd, 1, wait);
    if (rc == 0) return ETIMEDOUT;
    if (rc < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

void T_TcpIp::ConnectStep() {
  if (socket_ != kInvalidSocket) {
    ::close(socket_);
    socket_ = kInvalidSocket;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port_);
    peer.sin_addr.s_addr = address_;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      error = errno;
      if (error == EINPROGRESS || error == EINTR) error = AwaitConnect(fd);
    }
    if (error != 0) ::close(fd);
  }
  const auto target = [this] {
    return QString::number(port_) + QStringLiteral(" to host ") + IpToDotted(address_);
  };
  if (error != 0) {
    connectError_ = error;
    if (onTrace_) Trace(QStringLiteral("Failed to open output socket ") + target(), tlSocket);
    return;
  }
  socket_ = fd;
  if (onTrace_)
    Trace(QStringLiteral("Opened output socket ") + target() +
              QStringLiteral(" successfully; ID ") + QString::number(fd),
          tlSocket);
}

void T_TcpIp::Open() {
  if (open_) Close();
  deadline_ = runDeadline_ ? *runDeadline_ : Clock::now() + std::chrono::milliseconds(timeoutMs_);
  address_ = ResolveHost(host_, RemainingMs());
  if (address_ == kAddressNone) {
    // A lookup cut short by the time-out says nothing about the name.
    if (RemainingMs() == 0) TimedOut();
    throw ETcpIpError(QStringLiteral("Couldn't resolve hostname ") + host_);
  }
  connectError_ = 0;
  ConnectStep();
  if (socket_ == kInvalidSocket) throw ESocketError(connectError_);
  pending_.clear();
  pendingPos_ = 0;
  endOfData_ = false;
  open_ = true;
}

void T_TcpIp::Close() {
  if (socket_ != kInvalidSocket) {
    ::close(socket_);
    if (onTrace_) Trace(QStringLiteral("Closed socket ID ") + QString::number(socket_), tlSocket);
    socket_ = kInvalidSocket;
  }
  pending_.clear();
  pendingPos_ = 0;
  open_ = false;
}

void T_TcpIp::EndData() {
  endOfData_ = true;
  pending_.clear();
  pendingPos_ = 0;
}

int T_TcpIp::SendData(int socket, const char* bytes, int length) {
  int sent = 0;
  // The socket was the caller's to give, so the wait never depends on
  // how it was made: every call returns at once and the poll bounds the wait.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows_ ? MSG_MORE : 0);
  while (socket >= 0 && sent < length) {
    const ssize_t n = ::send(socket, bytes + sent, static_cast<size_t>(length - sent), flags);
    if (n > 0) {
      sent += static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitReady(socket, POLLOUT);
    } else {
      break;  // the reads that follow find the connection gone
    }
  }
  if (onTrace_)
    Trace(QStringLiteral("Sent ") + QString::number(sent) + QStringLiteral(" bytes on socket ID ") +
              QString::number(socket),
          tlSocket);
  return sent;
}

void T_TcpIp::SendLine(const QString& text) {
  const QByteArray line = text.toUtf8() + "\r\n";
  SendData(socket_, line.constData(), static_cast<int>(line.size()));
  Trace(text, tlSent);
}

int T_TcpIp::ReceiveSome(int socket, char* buffer, int size) {
  if (size <= 0) return 0;
  for (;;) {
    if (socket < 0) {
      endOfData_ = true;
      return 0;
    }
    const ssize_t n = ::recv(socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) {
      if (onTrace_)
        Trace(QStringLiteral("Received ") + QString::number(n) +
                  QStringLiteral(" bytes on socket ID ") + QString::number(socket),
              tlSocket);
      return static_cast<int>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitReady(socket, POLLIN);
      continue;
    }
    endOfData_ = true;
    return 0;
  }
}

int T_TcpIp::ReceiveData(int socket, char* buffer, int size) {
  if (socket == socket_ && pendingPos_ < pending_.size() && size > 0) {
    const int n = static_cast<int>(std::min<qsizetype>(size, pending_.size() - pendingPos_));
    std::memcpy(buffer, pending_.constData() + pendingPos_, static_cast<size_t>(n));
    pendingPos_ += n;
    return n;
  }
  return ReceiveSome(socket, buffer, size);
}

QString T_TcpIp::ReadLine(int socket) {
  QByteArray line;
  const bool own = socket == socket_ && socket_ != kInvalidSocket;
  for (;;) {
    if (own) {
      if (pendingPos_ >= pending_.size()) {
        // Read ahead: what lies beyond the line stays for the next reads.
        pending_.resize(kReceiveBufferSize);
        pendingPos_ = 0;
        const int n = ReceiveSome(socket, pending_.data(), kReceiveBufferSize);
        pending_.resize(n);
        if (n == 0) return {};
      }
      const char* begin = pending_.constData() + pendingPos_;
      const qsizetype available = pending_.size() - pendingPos_;
      const auto* lf =
          static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(available)));
      const qsizetype take = lf ? lf - begin : available;
      for (qsizetype i = 0; i < take; ++i)
        if (begin[i] != '\r') line += begin[i];
      pendingPos_ += take + (lf ? 1 : 0);
      if (line.size() > kMaxLineLength) {
        EndData();
        return {};
      }
      if (lf) return QString::fromUtf8(line);
    } else {
      char c = 0;
      if (ReceiveSome(socket, &c, 1) == 0) return {};
      if (c == '\n') return QString::fromUtf8(line);
      if (c != '\r') line += c;
      if (line.size() > kMaxLineLength) {
        EndData();
        return {};
      }
    }
  }
}

bool T_TcpIp::IsEndOfData(int socket) {
  return endOfData_ || SocketState(socket) != 2;
}

int T_TcpIp::SocketState(int socket) {
  if (socket < 0) return 0;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return 2;
  return errno == ENOTCONN ? 1 : 3;
}

void T_TcpIp::ReadToEnd() {
  data_.resize(0);
  while (!IsEndOfData(socket_)) {
    const qsizetype room = maxBodySize_ - data_.size();
    if (room <= 0) {
      EndData();
      break;
    }
    // Straight into the stream, in blocks of the receive buffer's size.
    const qsizetype filled = data_.size();
    const int block = static_cast<int>(std::min<qsizetype>(room, kReceiveBufferSize));
    data_.resize(filled + block);
    int got = 0;
    try {
      got = ReceiveData(socket_, data_.data() + filled, block);
    } catch (...) {
      data_.resize(filled);  // what arrived, without the unfilled room
      throw;
    }
    data_.resize(filled + got);
  }
}

void T_TcpIp::Execute() {
  Open();
  ReadToEnd();
}

// ---------------------------------------------------------------------------

T_HTTP::T_HTTP(QObject* parent) : T_TcpIp(parent) {}

T_HTTP::~T_HTTP() = default;

void T_HTTP::Execute() {
  QString host;
  QString port;
  if (!proxy_.isEmpty()) {
    requestPath_ = ParseUrl(url_).Protocol.isEmpty() ? QStringLiteral("http://") + url_ : url_;
    const TUrl proxy = ParseUrl(proxy_);
    host = proxy.Host;
    port = proxy.Port.isEmpty() ? QStringLiteral("8080") : proxy.Port;
  } else {
    const TUrl url = ParseUrl(url_);
    host = url.Host;
    port = url.Port.isEmpty() ? QStringLiteral("80") : url.Port;
    requestPath_ = url.Path;
  }
  if (requestPath_.isEmpty()) requestPath_ = QStringLiteral("/");
  SetHost(host);
  SetPort(PortNumber(port));

  // One bound for the whole probe: the caller waits for both exchanges.
  SetRunDeadline(Clock::now() + std::chrono::milliseconds(Timeout()));
  try {
    Head();
    Get();
  } catch (...) {
    SetRunDeadline(std::nullopt);
    throw;
  }
  SetRunDeadline(std::nullopt);
}

void T_HTTP::Head() {
  Open();
  try {
    SendRequest(QStringLiteral("HEAD"), QStringLiteral("1.0"));
    ReadResponseHeader();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void T_HTTP::Get() {
  Open();
  try {
    SendRequest(QStringLiteral("GET"), QStringLiteral("1.0"));
    ReadResponseHeader();
    ReadToEnd();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void T_HTTP::SendRequest(const QString& method, const QString& version) {
  SetMoreFollows(true);
  try {
    SendLine(method + QLatin1Char(' ') + RequestLinePath(requestPath_) + QStringLiteral(" HTTP/") +
             version);
    if (!sender_.isEmpty()) SendLine(QStringLiteral("From: ") + HeaderValue(sender_));
    if (!reference_.isEmpty()) SendLine(QStringLiteral("Referer: ") + HeaderValue(reference_));
    if (!agent_.isEmpty()) SendLine(QStringLiteral("User-Agent: ") + HeaderValue(agent_));
    if (noCache_) SendLine(QStringLiteral("Pragma: no-cache"));
  } catch (...) {
    SetMoreFollows(false);
    throw;
  }
  SetMoreFollows(false);
  SendData(Socket(), "\r\n", 2);
}

void T_HTTP::ReadResponseHeader() {
  authChallenges_.clear();
  contentType_.clear();
  contentLength_ = 0;
  for (int lines = 0;; ++lines) {
    if (lines == kMaxHeaderLines) {
      EndData();
      return;
    }
    const QString line = ReadLine(Socket());
    if (line.isEmpty()) return;
    Trace(line, tlReceived);

    // Only HTTP/1.0 status lines are understood; any other has no colon
    // and passes unseen, so the previous status stays.
    if (line.startsWith(QLatin1String("HTTP/1.0"))) {
      statusCode_ = static_cast<int>(StrToInt(line.mid(9, 3)));
      statusText_ = line.mid(13);
      continue;
    }
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    const QString name = line.left(colon).toLower();
    // The one character behind the colon is taken to be the blank.
    const QString value = line.mid(colon + 2);
    if (name == QLatin1String("location")) {
      if (!proxy_.isEmpty()) {
        requestPath_ = value;
      } else {
        const TUrl target = ParseUrl(value);
        requestPath_ = target.Path.isEmpty() ? QStringLiteral("/") : target.Path;
        // "/x" moves only the path, on the same server.
        if (!target.Host.isEmpty()) SetHost(target.Host);
        if (!target.Port.isEmpty()) SetPort(PortNumber(target.Port));
      }
    } else if (name == QLatin1String("content-length")) {
      contentLength_ = StrToInt(value);
    } else if (name == QLatin1String("content-type")) {
      contentType_ = value;
    } else if (name == QLatin1String("www-authenticate")) {
      authChallenges_.append(value);
    }
  }
}
