#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Exceptions.h"

// A small family of blocking TCP clients: a line and block connection with
// an optional trace hook, and on top of it the HTTP/1.0 client the
// keep-alive uses to put traffic on the line. Everything runs on the
// caller's thread (the keep-alive's probe thread, which its caller waits
// for), so every wait has a bound: one time-out covers a whole exchange,
// from the name lookup to the last byte. A component is used by one thread
// at a time and touches nothing of the GUI; its trace hook runs on the
// thread that runs the exchange.

// The parts of a URL as the client understands them; each is empty when the
// URL has none. Port stays text: a wrong one is reported when it is used.
struct TUrl {
  QString Protocol;
  QString User;
  QString Password;
  QString Host;
  QString Port;
  QString Path;  // from the first "/" on, the "/" included
};

// Splits "protocol://user:password@host:port/path", "mailto:user@host" and
// bare "host[:port][/path]". Never fails: text that is no URL ends up as a
// host name that does not resolve.
TUrl ParseUrl(const QString& url);

// The runtime's conversion error: a number that is not one.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A decimal integer, with an optional sign and surrounding blanks; anything
// else raises EConvertError "'<text>' is not a valid integer value".
qint64 StrToInt(const QString& text);

// "Couldn't resolve hostname <host>".
class ETcpIpError : public Exception {
 public:
  using Exception::Exception;
};

// A socket that could not be made or connected, or an exchange that ran out
// of time: "Error creating socket", with the system's error number.
class ESocketError : public ETcpIpError {
 public:
  explicit ESocketError(int errorCode);
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// An error answer of the server, with the server's status text as message.
// The keep-alive client does not raise it: for a probe, an error answer is
// traffic like any other.
class EProtocolError : public ETcpIpError {
 public:
  EProtocolError(const QString& protocol, int statusCode, const QString& statusText);
  const QString& Protocol() const noexcept { return protocol_; }
  int StatusCode() const noexcept { return statusCode_; }

 private:
  QString protocol_;
  int statusCode_;
};

enum TTraceLevel {
  tlSent = 0,      // a request line went out
  tlReceived = 1,  // an answer header line came in
  tlSocket = 2,    // the socket opened, closed, sent or received
};
using TTraceProc = std::function<void(const QString& s, TTraceLevel level)>;

// Base of the components: objects that registered as dependants hear when
// this one goes away.
class T_ZQ_Component : public QObject {
  Q_OBJECT

 public:
  explicit T_ZQ_Component(QObject* parent = nullptr);
  ~T_ZQ_Component() override;

  void AddDependant(T_ZQ_Component* dependant);
  void RemoveDependant(T_ZQ_Component* dependant);
  // Called by a component this one depends on, as that one goes away.
  virtual void Notification(T_ZQ_Component* sender);

 private:
  // Guarded pointers: a dependant that went first is skipped, not called.
  QList<QPointer<T_ZQ_Component>> dependants_;
};

// One TCP connection at a time, with line and block reads and writes.
class T_TcpIp : public T_ZQ_Component {
  Q_OBJECT
  Q_PROPERTY(int Timeout READ Timeout WRITE SetTimeout)

 public:
  static constexpr int kInvalidSocket = -1;
  static constexpr int kReceiveBufferSize = 0x7F00;
  static constexpr int kDefaultTimeoutMs = 30000;
  // A header line longer than this, or a body larger than the limit, ends
  // the exchange where it is: a server must not be able to fill our memory.
  static constexpr int kMaxLineLength = 16 * 1024;
  static constexpr qsizetype kDefaultMaxBodySize = 8 * 1024 * 1024;

  explicit T_TcpIp(QObject* parent = nullptr);
  ~T_TcpIp() override;

  const QString& Host() const { return host_; }
  void SetHost(const QString& host) { host_ = host; }
  std::uint16_t Port() const { return port_; }
  void SetPort(std::uint16_t port) { port_ = port; }
  // The address resolved by the last Open (kAddressNone before).
  std::uint32_t Address() const { return address_; }
  int Socket() const { return socket_; }
  bool IsOpen() const { return open_; }

  // Milliseconds one exchange may take, from the name lookup to the last
  // byte; running out is reported like a failed connection.
  int Timeout() const { return timeoutMs_; }
  void SetTimeout(int ms) { timeoutMs_ = ms; }
  qsizetype MaxBodySize() const { return maxBodySize_; }
  void SetMaxBodySize(qsizetype bytes) { maxBodySize_ = bytes; }

  const TTraceProc& OnTrace() const { return onTrace_; }
  void SetOnTrace(TTraceProc trace) { onTrace_ = std::move(trace); }

  // The body of the last exchange.
  const QByteArray& Data() const { return data_; }

  // Opens the connection, reads until the server closes it into Data() and
  // leaves the connection open.
  virtual void Execute();
  // Resolves Host and connects to Port, closing an open connection first.
  // Raises ETcpIpError when the name does not resolve, ESocketError when no
  // connection comes about within the time.
  virtual void Open();
  virtual void Close();
  // Sends text + CR LF.
  virtual void SendLine(const QString& text);
  // True once a read found the connection closed or failed, or the socket
  // is not connected.
  virtual bool IsEndOfData(int socket);

  // Sends all bytes unless the connection fails; returns how many went out.
  int SendData(int socket, const char* bytes, int length);
  // One line without its CR and LF. Empty when the connection ends before
  // the line does, or when the line outgrows kMaxLineLength (which also ends
  // the data, so the exchange stops there).
  QString ReadLine(int socket);
  // Waits for at least one byte; returns how many came (0 at end of data).
  int ReceiveData(int socket, char* buffer, int size);
  // 0 no socket, 1 not connected, 2 connected, 3 broken.
  static int SocketState(int socket);

 protected:
  using Clock = std::chrono::steady_clock;

  // Creates the socket and connects it to Address() and Port(); leaves
  // Socket() invalid and the error in ConnectError() when that fails.
  virtual void ConnectStep();
  // For a connect step of a derived component: hands it the connected
  // socket, or the reason there is none.
  void AdoptSocket(int socket) { socket_ = socket; }
  void SetConnectError(int error) { connectError_ = error; }
  int ConnectError() const { return connectError_; }

  // Stops reading: the rest of what the server sends is not wanted.
  void EndData();
  void ReadToEnd();
  void Trace(const QString& text, TTraceLevel level) const;
  // While set, Open gives each exchange this deadline instead of one of its
  // own, so that a run of exchanges has one bound.
  void SetRunDeadline(std::optional<Clock::time_point> deadline) { runDeadline_ = deadline; }
  // While set, sends tell the system that more data follows at once, so a
  // request of several lines leaves in one piece.
  void SetMoreFollows(bool more) { moreFollows_ = more; }

 private:
  int ReceiveSome(int socket, char* buffer, int size);
  // Waits until `socket` is ready for `events`; closes and raises
  // ESocketError(ETIMEDOUT) when the exchange runs out of time.
  void WaitReady(int socket, short events);
  // Milliseconds left of the exchange, at least 0.
  int RemainingMs() const;
  int AwaitConnect(int socket);
  [[noreturn]] void TimedOut();

  QString host_;
  std::uint16_t port_ = 0;
  std::uint32_t address_;
  int socket_ = kInvalidSocket;
  int connectError_ = 0;
  bool endOfData_ = false;
  bool open_ = false;
  bool moreFollows_ = false;
  int timeoutMs_ = kDefaultTimeoutMs;
  qsizetype maxBodySize_ = kDefaultMaxBodySize;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> runDeadline_;
  QByteArray data_;
  // The receive buffer: bytes of the own socket read ahead by ReadLine;
  // ReceiveData hands them out before it reads again.
  QByteArray pending_;
  qsizetype pendingPos_ = 0;
  TTraceProc onTrace_;
};

// HTTP/1.0 client: Execute sends a HEAD and then a GET for URL, each on a
// connection of its own; a Location in the HEAD answer moves the GET.
class T_HTTP : public T_TcpIp {
  Q_OBJECT
  Q_PROPERTY(QString URL READ URL WRITE SetURL)
  Q_PROPERTY(QString Proxy READ Proxy WRITE SetProxy)
  Q_PROPERTY(QString Sender READ Sender WRITE SetSender)
  Q_PROPERTY(QString Agent READ Agent WRITE SetAgent)
  Q_PROPERTY(QString Reference READ Reference WRITE SetReference)
  Q_PROPERTY(bool NoCache READ NoCache WRITE SetNoCache)
  Q_PROPERTY(QString ContentTypePost READ ContentTypePost WRITE SetContentTypePost)

 public:
  // More answer header lines than this end the exchange where it is.
  static constexpr int kMaxHeaderLines = 100;

  explicit T_HTTP(QObject* parent = nullptr);
  ~T_HTTP() override;

  const QString& URL() const { return url_; }
  void SetURL(const QString& url) { url_ = url; }
  const QString& Proxy() const { return proxy_; }
  void SetProxy(const QString& proxy) { proxy_ = proxy; }
  const QString& Sender() const { return sender_; }
  void SetSender(const QString& sender) { sender_ = sender; }
  const QString& Agent() const { return agent_; }
  void SetAgent(const QString& agent) { agent_ = agent; }
  const QString& Reference() const { return reference_; }
  void SetReference(const QString& reference) { reference_ = reference; }
  bool NoCache() const { return noCache_; }
  void SetNoCache(bool noCache) { noCache_ = noCache; }
  const QString& ContentTypePost() const { return contentTypePost_; }
  void SetContentTypePost(const QString& type) { contentTypePost_ = type; }

  const QString& RequestPath() const { return requestPath_; }
  void SetRequestPath(const QString& path) { requestPath_ = path; }
  // Kept from answer to answer until a status line this client understands
  // replaces them.
  int StatusCode() const { return statusCode_; }
  const QString& StatusText() const { return statusText_; }
  qint64 ContentLength() const { return contentLength_; }
  const QString& ContentType() const { return contentType_; }
  const QStringList& AuthChallenges() const { return authChallenges_; }

  // HEAD, then GET. Raises EConvertError for a port that is no number,
  // ETcpIpError and ESocketError as Open does. The whole run shares one
  // time-out.
  void Execute() override;
  void Head();
  // After it, Data() holds the body (up to MaxBodySize()).
  void Get();
  void SendRequest(const QString& method, const QString& version);
  void ReadResponseHeader();

 private:
  QString url_;
  QString proxy_;
  QString sender_;
  QString agent_;
  QString reference_;
  bool noCache_ = false;
  QString contentTypePost_ = QStringLiteral("application/x-www-form-urlencoded");
  QString requestPath_;
  int statusCode_ = 0;
  QString statusText_;
  qint64 contentLength_ = 0;
  QString contentType_;
  QStringList authChallenges_;
};
