// The HTTP client against real servers on 127.0.0.1: a small server of our
// own answers each connection from a script and keeps the exact bytes it
// received.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ScriptedServer.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "net/ip_misc.h"
#include "net/tcpip.h"

namespace {

using kes::test::ScriptedServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const QString kAgent = QStringLiteral("Mozilla/3.0 (Win32; I; Emulated by Kestrelon)");
const QByteArray kAgentLine = "User-Agent: Mozilla/3.0 (Win32; I; Emulated by Kestrelon)\r\n";

QByteArray B(const char* text) {
  return QByteArray(text);
}

const QByteArray kHeadOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
const QByteArray kGetOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>hi</html>";

// The probe as the keep-alive module sets it up.
struct Probe {
  T_HTTP http;
  explicit Probe(const QString& url) {
    http.SetAgent(kAgent);
    http.SetURL(url);
  }
};

// Runs `f` and returns the message of the exception of class E it raised;
// fails the test when it raised none or another.
template <class E, class F>
QString Raised(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// --------------------------------------------------------------------------
// The request text

struct RequestCase {
  const char* name;
  const char* path;  // appended to http://127.0.0.1:<port>
  const char* sender;
  const char* reference;
  bool noCache;
  bool agent;
  QByteArray headText;  // what the server must see for HEAD; GET is the same with GET
};

TEST(HttpRequest, ExactBytesOfHeadAndGetOnTwoConnections) {
  const RequestCase cases[] = {
      {"port and path", "/a/b?c=d", "", "", false, true,
       "HEAD /a/b?c=d HTTP/1.0\r\n" + kAgentLine + "\r\n"},
      {"port only", "", "", "", false, true, "HEAD / HTTP/1.0\r\n" + kAgentLine + "\r\n"},
      {"all optional headers", "/x", "ich@example.org", "http://ref.example/", true, true,
       "HEAD /x HTTP/1.0\r\nFrom: ich@example.org\r\nReferer: http://ref.example/\r\n" +
           kAgentLine + "Pragma: no-cache\r\n\r\n"},
      {"no agent", "/", "", "", false, false, "HEAD / HTTP/1.0\r\n\r\n"},
      // A blank or line break in the URL must not end the request line early
      // or smuggle in a header.
      {"blank and line break in path", "/a b\r\nX-Evil: 1", "", "", false, true,
       "HEAD /a%20b%0D%0AX-Evil:%201 HTTP/1.0\r\n" + kAgentLine + "\r\n"},
      {"line break in a header value", "/", "a\r\nX-Evil: 1", "", false, true,
       "HEAD / HTTP/1.0\r\nFrom: a  X-Evil: 1\r\n" + kAgentLine + "\r\n"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{kHeadOk}, {kGetOk}});
    ASSERT_TRUE(server.Listening());
    Probe probe(server.Url("") + QString::fromLatin1(c.path));
    probe.http.SetSender(QString::fromLatin1(c.sender));
    probe.http.SetReference(QString::fromLatin1(c.reference));
    probe.http.SetNoCache(c.noCache);
    if (!c.agent) probe.http.SetAgent({});
    probe.http.Execute();

    const auto requests = server.Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], c.headText);
    EXPECT_EQ(requests[1], "GET" + c.headText.mid(4));
    EXPECT_EQ(probe.http.Data(), "<html>hi</html>");
    EXPECT_FALSE(probe.http.IsOpen());
  }
}

// The server saw a HEAD and then a GET of `target`, each with the agent
// line alone, on two connections.
void ExpectHeadThenGet(ScriptedServer& server, const QByteArray& target) {
  const auto requests = server.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "HEAD " + target + " HTTP/1.0\r\n" + kAgentLine + "\r\n");
  EXPECT_EQ(requests[1], "GET " + target + " HTTP/1.0\r\n" + kAgentLine + "\r\n");
}

// A bare host name means port 80 and the path "/". Port 80 may be taken on
// the machine; then the request is checked up to the refused connection.
TEST(HttpRequest, BareHostNameGoesToPort80WithRootPath) {
  ScriptedServer server({{kHeadOk}, {kGetOk}}, 80);
  Probe probe(QStringLiteral("localhost"));
  if (!server.Listening()) {
    try {
      probe.http.Execute();
    } catch (const Exception&) {
    }
    EXPECT_EQ(probe.http.Port(), 80);
    EXPECT_EQ(probe.http.RequestPath(), QStringLiteral("/"));
    GTEST_SKIP() << "port 80 is taken here";
  }
  probe.http.Execute();
  ExpectHeadThenGet(server, "/");
}

// Through a proxy the whole URL is the request path.
TEST(HttpRequest, ProxyGetsTheWholeUrl) {
  ScriptedServer server({{kHeadOk}, {kGetOk}});
  Probe probe(QStringLiteral("www.example.org/a"));
  probe.http.SetProxy(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
  probe.http.Execute();
  ExpectHeadThenGet(server, "http://www.example.org/a");
}

// --------------------------------------------------------------------------
// Redirects

TEST(HttpRedirect, LocationOnHeadMovesTheGet) {
  struct {
    const char* name;
    const char* location;
    QString host;  // expected host of the GET
    QByteArray getLine;
  } cases[] = {
      // Another name of the same machine, no port: the port stays.
      {"other host, no port", "http://localhost/x", QStringLiteral("localhost"),
       "GET /x HTTP/1.0\r\n"},
      {"host without path", "http://localhost", QStringLiteral("localhost"), "GET / HTTP/1.0\r\n"},
      // A path alone stays on the same server.
      {"path only", "/y?z", QStringLiteral("127.0.0.1"), "GET /y?z HTTP/1.0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(
        {{"HTTP/1.0 302 Found\r\nLocation: " + B(c.location) + "\r\n\r\n"}, {kGetOk}});
    Probe probe(server.Url("/start"));
    probe.http.Execute();
    const auto requests = server.Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].startsWith("HEAD /start HTTP/1.0\r\n"));
    EXPECT_EQ(requests[1], c.getLine + kAgentLine + "\r\n");
    EXPECT_EQ(probe.http.Host(), c.host);
    EXPECT_EQ(probe.http.Port(), server.Port());
    EXPECT_EQ(probe.http.Data(), "<html>hi</html>");
  }
}

TEST(HttpRedirect, LocationWithPortMovesToThatPort) {
  ScriptedServer second({{kGetOk}});
  const QByteArray location =
      QStringLiteral("http://localhost:%1/there").arg(second.Port()).toLatin1();
  ScriptedServer first({{"HTTP/1.0 301 Moved\r\nLocation: " + location + "\r\n\r\n"}});
  Probe probe(first.Url("/here"));
  probe.http.Execute();
  EXPECT_EQ(first.Requests(1).size(), 1u);
  const auto moved = second.Requests(1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].startsWith("GET /there HTTP/1.0\r\n"));
  EXPECT_EQ(first.Accepted(), 1u);
}

TEST(HttpRedirect, LocationOnGetIsNotFollowed) {
  ScriptedServer server(
      {{kHeadOk}, {"HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\nmoved"}, {kGetOk}});
  Probe probe(server.Url("/a"));
  probe.http.Execute();
  EXPECT_EQ(server.Requests(2).size(), 2u);
  EXPECT_EQ(probe.http.Data(), "moved");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.Accepted(), 2u);
}

// --------------------------------------------------------------------------
// Reading the answer

struct AnswerCase {
  const char* name;
  QByteArray head;
  QByteArray get;
  int status;
  QString statusText;
  QString contentType;
  qint64 contentLength;
  QStringList challenges;
  QByteArray body;
};

TEST(HttpAnswer, HeaderFieldsAndBody) {
  const AnswerCase cases[] = {
      {"plain",
       kHeadOk,
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc",
       200,
       QStringLiteral("OK"),
       QStringLiteral("text/plain"),
       3,
       {},
       "abc"},
      // Only an HTTP/1.0 status line is read; the 1.1 one passes unseen and
      // the status of the HEAD answer stays.
      {"HTTP/1.1 status line ignored",
       "HTTP/1.0 203 Partial Info\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\nbody",
       203,
       QStringLiteral("Partial Info"),
       QStringLiteral("text/html"),
       0,
       {},
       "body"},
      // One character behind the colon is skipped, blank or not.
      {"no blank after the colon",
       kHeadOk,
       "HTTP/1.0 200 OK\r\nContent-Type:text/plain\r\n\r\n",
       200,
       QStringLiteral("OK"),
       QStringLiteral("ext/plain"),
       0,
       {},
       ""},
      {"two blanks after the colon",
       kHeadOk,
       "HTTP/1.0 200 OK\r\nContent-Type:  x/y\r\n\r\n",
       200,
       QStringLiteral("OK"),
       QStringLiteral(" x/y"),
       0,
       {},
       ""},
      {"names in any case, challenges collected",
       kHeadOk,
       "HTTP/1.0 401 Unauthorized\r\nCONTENT-type: a/b\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
       "www-authenticate: Digest y\r\n\r\ndenied",
       401,
       QStringLiteral("Unauthorized"),
       QStringLiteral("a/b"),
       0,
       {QStringLiteral("Basic realm=\"x\""), QStringLiteral("Digest y")},
       "denied"},
      // The body ends where the server closes, whatever the length says.
      {"length not used to stop",
       kHeadOk,
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef",
       200,
       QStringLiteral("OK"),
       {},
       2,
       {},
       "abcdef"},
      {"bare LF line ends, CR anywhere dropped",
       kHeadOk,
       "HTTP/1.0 200 OK\nContent-\rType: t/u\n\nline1\r\nline2",
       200,
       QStringLiteral("OK"),
       QStringLiteral("t/u"),
       0,
       {},
       "line1\r\nline2"},
      // An error status is recorded; the rest of the header block is read as
      // header and the body as body, and nothing is raised.
      {"error status",
       kHeadOk,
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\n\r\nnot there",
       404,
       QStringLiteral("Not Found"),
       QStringLiteral("text/html"),
       9,
       {},
       "not there"},
      {"server error on HEAD too",
       "HTTP/1.0 500 Oops\r\n\r\n",
       "HTTP/1.0 503 Busy\r\nRetry-After: 5\r\n\r\nlater",
       503,
       QStringLiteral("Busy"),
       {},
       0,
       {},
       "later"},
      // The connection ends inside the header block: no body, no error.
      {"closed inside the header",
       kHeadOk,
       "HTTP/1.0 200 OK\r\nContent-Ty",
       200,
       QStringLiteral("OK"),
       {},
       0,
       {},
       ""},
      {"closed before any answer", "", "", 0, {}, {}, 0, {}, ""},
      {"value with a colon and no name",
       kHeadOk,
       "HTTP/1.0 200 OK\r\n: odd\r\nX:\r\n\r\nz",
       200,
       QStringLiteral("OK"),
       {},
       0,
       {},
       "z"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{c.head}, {c.get}});
    Probe probe(server.Url("/"));
    probe.http.Execute();
    EXPECT_EQ(probe.http.StatusCode(), c.status);
    EXPECT_EQ(probe.http.StatusText(), c.statusText);
    EXPECT_EQ(probe.http.ContentType(), c.contentType);
    EXPECT_EQ(probe.http.ContentLength(), c.contentLength);
    EXPECT_EQ(probe.http.AuthChallenges(), c.challenges);
    EXPECT_EQ(probe.http.Data(), c.body);
    EXPECT_EQ(server.Requests(2).size(), 2u);
  }
}

// A status left from an earlier probe must not turn a good answer into an
// error, and the fields of one answer do not leak into the next.
TEST(HttpAnswer, EarlierErrorStatusDoesNotFailTheNextProbe) {
  ScriptedServer server({{"HTTP/1.0 404 Not Found\r\nContent-Type: a/b\r\n\r\n"},
                         {"HTTP/1.0 404 Not Found\r\nContent-Type: a/b\r\n\r\n"},
                         {"HTTP/1.1 200 OK\r\n\r\nfine"}});
  Probe probe(server.Url("/"));
  probe.http.Execute();
  EXPECT_EQ(probe.http.StatusCode(), 404);
  EXPECT_NO_THROW(probe.http.Execute());
  EXPECT_EQ(probe.http.StatusCode(), 404);  // the 1.1 line did not replace it
  EXPECT_EQ(probe.http.ContentType(), QString());
  EXPECT_EQ(probe.http.Data(), "fine");
}

TEST(HttpAnswer, NumbersThatAreNoNumbersRaiseTheConversionError) {
  struct {
    const char* name;
    QByteArray head;
    QString message;
  } cases[] = {
      {"content length", "HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n",
       QStringLiteral("'abc' is not a valid integer value")},
      {"content length without blank", "HTTP/1.0 200 OK\r\nContent-Length:12x\r\n\r\n",
       QStringLiteral("'2x' is not a valid integer value")},
      {"status code", "HTTP/1.0 2x0 OK\r\n\r\n",
       QStringLiteral("'2x0' is not a valid integer value")},
      {"status line cut short", "HTTP/1.0\r\n\r\n",
       QStringLiteral("'' is not a valid integer value")},
      {"port of a redirect", "HTTP/1.0 302 Found\r\nLocation: http://localhost:8o/\r\n\r\n",
       QStringLiteral("'8o' is not a valid integer value")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{c.head}, {kGetOk}});
    Probe probe(server.Url("/"));
    EXPECT_EQ(Raised<EConvertError>([&] { probe.http.Execute(); }), c.message);
    // The failed exchange let go of its connection at once.
    EXPECT_FALSE(probe.http.IsOpen());
    EXPECT_EQ(probe.http.Socket(), T_TcpIp::kInvalidSocket);
    EXPECT_EQ(server.Requests(1).size(), 1u);
  }
}

TEST(HttpAnswer, PortOfTheUrlMustBeANumberAndAPort) {
  struct {
    const char* url;
    QString message;
  } cases[] = {
      {"http://127.0.0.1:8o/", QStringLiteral("'8o' is not a valid integer value")},
      {"127.0.0.1:0x50", QStringLiteral("'0x50' is not a valid integer value")},
      {"127.0.0.1:70000/", QStringLiteral("'70000' is not a valid port number")},
      {"127.0.0.1:-1/", QStringLiteral("'-1' is not a valid port number")},
      {"127.0.0.1:0", QStringLiteral("'0' is not a valid port number")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Probe probe(QString::fromLatin1(c.url));
    EXPECT_EQ(Raised<EConvertError>([&] { probe.http.Execute(); }), c.message);
  }
}

// --------------------------------------------------------------------------
// Failures and bounds

TEST(HttpFailure, RefusedConnection) {
  // A port that was just free and has no listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);

  Probe probe(QStringLiteral("127.0.0.1:%1").arg(ntohs(addr.sin_port)));
  try {
    probe.http.Execute();
    FAIL() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Error creating socket"));
    EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
  }
  EXPECT_FALSE(probe.http.IsOpen());
}

TEST(HttpFailure, UnresolvableHost) {
  Probe probe(QStringLiteral("http://no-such-host.kestrelon.invalid/x"));
  try {
    probe.http.Execute();
    FAIL() << "no exception";
  } catch (const ESocketError&) {
    FAIL() << "a name that does not resolve is no socket error";
  } catch (const ETcpIpError& e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("Couldn't resolve hostname no-such-host.kestrelon.invalid"));
  }
  EXPECT_EQ(probe.http.Socket(), T_TcpIp::kInvalidSocket);
}

// A server that never finishes is cut off after the time-out, counted for
// the whole probe (not per read), and reported like a failed connection.
TEST(HttpFailure, TimeOutBoundsTheWholeProbe) {
  using Mode = ScriptedServer::Mode;
  struct {
    const char* name;
    std::vector<ScriptedServer::Reply> replies;
  } cases[] = {
      {"silent on HEAD", {{{}, Mode::Silent}}},
      {"silent on GET", {{kHeadOk}, {{}, Mode::Silent}}},
      {"header trickling in", {{"HTTP/1.0 200 OK\r\nX-Slow: ", Mode::Trickle}}},
      {"body trickling in", {{kHeadOk}, {"HTTP/1.0 200 OK\r\n\r\n", Mode::Trickle}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.replies);
    Probe probe(server.Url("/"));
    probe.http.SetTimeout(1000);
    const auto start = Clock::now();
    try {
      probe.http.Execute();
      ADD_FAILURE() << "no exception";
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("Error creating socket"));
      EXPECT_EQ(e.ErrorCode(), ETIMEDOUT);
    }
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 5s);  // bounded, with room for a loaded machine
    EXPECT_FALSE(probe.http.IsOpen());
    // Of the body, what arrived and nothing else.
    const QByteArray data = probe.http.Data();
    EXPECT_LT(data.size(), 100);
    EXPECT_EQ(data, QByteArray(data.size(), 'a'));
  }
}

// Time running out during the name lookup is a time-out like any other, not
// an unknown name.
TEST(HttpFailure, NoTimeLeftForTheLookupIsATimeOut) {
  Probe probe(QStringLiteral("http://localhost/"));
  probe.http.SetTimeout(0);
  try {
    probe.http.Execute();
    ADD_FAILURE() << "no exception";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode(), ETIMEDOUT);
  } catch (const ETcpIpError& e) {
    ADD_FAILURE() << e.Message().toStdString();
  }
}

// A connect that gets no answer at all (the listener's queue is full, so the
// system drops the handshake) is bounded as well.
TEST(HttpFailure, TimeOutBoundsTheConnect) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(50ms);

  T_TcpIp tcp;
  tcp.SetHost(QStringLiteral("127.0.0.1"));
  tcp.SetPort(ntohs(addr.sin_port));
  tcp.SetTimeout(1000);
  const auto start = Clock::now();
  try {
    tcp.Open();
    ADD_FAILURE() << "connected through a full queue";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode(), ETIMEDOUT);
  }
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 5s);  // bounded, with room for a loaded machine
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}

// Endless answers end the exchange cleanly, long before the time-out, with
// bounded memory; the probe goes on to its GET.
TEST(HttpFailure, EndlessAnswersEndTheExchange) {
  using Mode = ScriptedServer::Mode;
  struct {
    const char* name;
    ScriptedServer::Reply reply;
    qsizetype maxBody;
    QByteArray bodyStart;
    qsizetype bodySize;
  } cases[] = {
      {"endless header line", {"HTTP/1.0 200 OK\r\nX-Long: ", Mode::Endless, "a"}, 1 << 20, {}, 0},
      {"endless status line", {"HTTP/1.0 200 ", Mode::Endless, "b"}, 1 << 20, {}, 0},
      {"endless header lines",
       {"HTTP/1.0 200 OK\r\n", Mode::Endless, "X-More: yes\r\n"},
       1 << 20,
       {},
       0},
      {"endless body", {"HTTP/1.0 200 OK\r\n\r\n", Mode::Endless, "c"}, 100000, "ccc", 100000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.reply});
    Probe probe(server.Url("/"));
    probe.http.SetTimeout(10000);
    probe.http.SetMaxBodySize(c.maxBody);
    const auto start = Clock::now();
    EXPECT_NO_THROW(probe.http.Execute());
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(probe.http.Data().startsWith(c.bodyStart));
    EXPECT_EQ(probe.http.Data().size(), c.bodySize);
    EXPECT_FALSE(probe.http.IsOpen());
    const auto requests = server.Requests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].startsWith("GET / HTTP/1.0\r\n"));
  }
}

// --------------------------------------------------------------------------
// The connection layer

// Large sends are finished, not cut where the system's buffer was full.
TEST(TcpIp, SendDataDeliversEveryByte) {
  ScriptedServer server({{"ok"}});
  T_TcpIp tcp;
  tcp.SetHost(QStringLiteral("127.0.0.1"));
  tcp.SetPort(server.Port());
  tcp.Open();
  QByteArray big(4 * 1024 * 1024, 'x');
  big += "\r\n\r\n";
  EXPECT_EQ(tcp.SendData(tcp.Socket(), big.constData(), static_cast<int>(big.size())), big.size());
  char reply[8];
  EXPECT_EQ(tcp.ReceiveData(tcp.Socket(), reply, sizeof reply), 2);
  EXPECT_EQ(tcp.ReceiveData(tcp.Socket(), reply, sizeof reply), 0);
  EXPECT_TRUE(tcp.IsEndOfData(tcp.Socket()));
  tcp.Close();
  const auto requests = server.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], big);
}

// Lines read ahead in one piece reach the caller as they would byte by
// byte: the lines, then the rest as data; Execute reads to the end and
// leaves the connection open.
TEST(TcpIp, LinesThenDataFromOneSegment) {
  ScriptedServer server({{"one\r\ntwo\n\r\nrest of it"}});
  T_TcpIp tcp;
  tcp.SetHost(QStringLiteral("127.0.0.1"));
  tcp.SetPort(server.Port());
  tcp.Open();
  tcp.SendLine(QStringLiteral("hello"));
  tcp.SendData(tcp.Socket(), "\r\n", 2);
  EXPECT_EQ(tcp.ReadLine(tcp.Socket()), QStringLiteral("one"));
  EXPECT_EQ(tcp.ReadLine(tcp.Socket()), QStringLiteral("two"));
  EXPECT_EQ(tcp.ReadLine(tcp.Socket()), QString());
  EXPECT_FALSE(tcp.IsEndOfData(tcp.Socket()));
  char buf[64];
  const int n = tcp.ReceiveData(tcp.Socket(), buf, sizeof buf);
  EXPECT_EQ(QByteArray(buf, n), "rest of it");
  EXPECT_EQ(tcp.ReadLine(tcp.Socket()), QString());  // end of data, no line
  EXPECT_TRUE(tcp.IsEndOfData(tcp.Socket()));
  EXPECT_EQ(T_TcpIp::SocketState(tcp.Socket()), 2);  // closed by the peer, still ours
  tcp.Close();
  EXPECT_EQ(T_TcpIp::SocketState(tcp.Socket()), 0);
  EXPECT_EQ(server.Requests(1).at(0), "hello\r\n\r\n");
}

TEST(TcpIp, ExecuteReadsToTheEndAndStaysOpen) {
  ScriptedServer server({{"all of it", ScriptedServer::Mode::Answer, "a", false}});
  T_TcpIp tcp;
  tcp.SetHost(QStringLiteral("localhost"));
  tcp.SetPort(server.Port());
  tcp.Execute();
  EXPECT_EQ(tcp.Data(), "all of it");
  EXPECT_TRUE(tcp.IsOpen());
  EXPECT_NE(tcp.Socket(), T_TcpIp::kInvalidSocket);
  tcp.Close();
  EXPECT_EQ(server.Requests(1).at(0), QByteArray());
}

TEST(TcpIp, TraceTellsTheExchange) {
  ScriptedServer server({{kHeadOk}, {kGetOk}});
  Probe probe(server.Url("/t"));
  QStringList trace;
  probe.http.SetOnTrace([&](const QString& s, TTraceLevel level) {
    trace << QString::number(level) + QLatin1Char(' ') + s;
  });
  probe.http.Execute();
  ASSERT_GE(trace.size(), 8);
  const QString port = QString::number(server.Port());
  EXPECT_TRUE(trace[0].startsWith(QStringLiteral("2 Opened output socket ") + port +
                                  QStringLiteral(" to host 127.0.0.1 successfully; ID ")));
  const QString id = trace[0].section(QLatin1Char(' '), -1);
  const QString sent = QStringLiteral("2 Sent %1 bytes on socket ID ") + id;
  EXPECT_EQ(trace[1], sent.arg(18));
  EXPECT_EQ(trace[2], QStringLiteral("0 HEAD /t HTTP/1.0"));
  EXPECT_EQ(trace[3], sent.arg(kAgentLine.size()));
  EXPECT_EQ(trace[4], QStringLiteral("0 User-Agent: ") + kAgent);
  EXPECT_EQ(trace[5], sent.arg(2));
  EXPECT_TRUE(trace.contains(QStringLiteral("1 HTTP/1.0 200 OK")));
  EXPECT_TRUE(trace.contains(QStringLiteral("1 Content-Type: text/html")));
  EXPECT_TRUE(trace.contains(QStringLiteral("2 Closed socket ID ") + id));
  EXPECT_TRUE(trace.filter(QStringLiteral("2 Received ")).size() >= 2);
  EXPECT_EQ(trace.filter(QStringLiteral("Opened output socket")).size(), 2);
}

TEST(TcpIp, DependantsHearTheEndUnlessGoneFirst) {
  struct Listener : T_ZQ_Component {
    std::vector<T_ZQ_Component*>* heard;
    explicit Listener(std::vector<T_ZQ_Component*>* h) : heard(h) {}
    void Notification(T_ZQ_Component* sender) override { heard->push_back(sender); }
  };
  std::vector<T_ZQ_Component*> heard;
  auto* component = new T_HTTP;
  const void* const componentAddress = component;
  Listener stays(&heard);
  auto* goes = new Listener(&heard);
  component->AddDependant(&stays);
  component->AddDependant(goes);
  delete goes;
  delete component;
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(static_cast<const void*>(heard[0]), componentAddress);
}

// --------------------------------------------------------------------------
// URLs and helpers

TEST(ParseUrl, Table) {
  struct {
    const char* url;
    TUrl want;
  } cases[] = {
      {"www.example.org", {{}, {}, {}, QStringLiteral("www.example.org"), {}, {}}},
      {"http://user:pass@host.example:8080/a/b",
       {QStringLiteral("http"), QStringLiteral("user"), QStringLiteral("pass"),
        QStringLiteral("host.example"), QStringLiteral("8080"), QStringLiteral("/a/b")}},
      {"host.example:81", {{}, {}, {}, QStringLiteral("host.example"), QStringLiteral("81"), {}}},
      {"mailto:joe@mail.example",
       {QStringLiteral("mailto"),
        QStringLiteral("joe"),
        {},
        QStringLiteral("mail.example"),
        {},
        {}}},
      {"MailTo:joe@mail.example",
       {QStringLiteral("mailto"),
        QStringLiteral("joe"),
        {},
        QStringLiteral("mail.example"),
        {},
        {}}},
      // The password is split at the first colon, the host at the last "@".
      {"ftp://a:b:c@d@host/x",
       {QStringLiteral("ftp"),
        QStringLiteral("a"),
        QStringLiteral("b:c@d"),
        QStringLiteral("host"),
        {},
        QStringLiteral("/x")}},
      {"http://user@host:1/",
       {QStringLiteral("http"),
        QStringLiteral("user"),
        {},
        QStringLiteral("host"),
        QStringLiteral("1"),
        QStringLiteral("/")}},
      {"http://host:/p",
       {QStringLiteral("http"), {}, {}, QStringLiteral("host"), {}, QStringLiteral("/p")}},
      {"http://[::1]:80/",
       {QStringLiteral("http"),
        {},
        {},
        QStringLiteral("[::1]"),
        QStringLiteral("80"),
        QStringLiteral("/")}},
      {"/only/a/path", {{}, {}, {}, {}, {}, QStringLiteral("/only/a/path")}},
      // A "://" behind the first "/" belongs to the path.
      {"host.example/go?to=http://evil.example/",
       {{},
        {},
        {},
        QStringLiteral("host.example"),
        {},
        QStringLiteral("/go?to=http://evil.example/")}},
      {"://", {}},
      {"", {}},
      {":", {{}, {}, {}, {}, {}, {}}},
      {"@", {{}, {}, {}, {}, {}, {}}},
      {"@:", {{}, {}, {}, {}, {}, {}}},
      {":@", {{}, {}, {}, {}, {}, {}}},
      {"http://ä.example:8ä/ö",
       {QStringLiteral("http"),
        {},
        {},
        QStringLiteral("ä.example"),
        QStringLiteral("8ä"),
        QStringLiteral("/ö")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const TUrl got = ParseUrl(QString::fromUtf8(c.url));
    EXPECT_EQ(got.Protocol, c.want.Protocol);
    EXPECT_EQ(got.User, c.want.User);
    EXPECT_EQ(got.Password, c.want.Password);
    EXPECT_EQ(got.Host, c.want.Host);
    EXPECT_EQ(got.Port, c.want.Port);
    EXPECT_EQ(got.Path, c.want.Path);
  }
}

TEST(IpMisc, StrToInt) {
  struct {
    const char* text;
    std::optional<qint64> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {" 42\t", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<qint64>::max()},
      {"-9223372036854775808", std::numeric_limits<qint64>::min()},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"1 2", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"$10", std::nullopt},
      {"١٢", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    if (c.want) {
      EXPECT_EQ(StrToInt(text), *c.want);
    } else {
      EXPECT_EQ(Raised<EConvertError>([&] { StrToInt(text); }),
                QLatin1Char('\'') + text + QStringLiteral("' is not a valid integer value"));
    }
  }
}

TEST(IpMisc, FindOccurrence) {
  EXPECT_EQ(FindOccurrence(QStringLiteral(":"), QStringLiteral("a:b:c"), -1), 4);
  EXPECT_EQ(FindOccurrence(QStringLiteral(":"), QStringLiteral("a:b:c"), -2), 2);
  EXPECT_EQ(FindOccurrence(QStringLiteral(":"), QStringLiteral("a:b:c"), -3), 0);
  EXPECT_EQ(FindOccurrence(QStringLiteral(":"), QStringLiteral(":"), -1), 1);
  EXPECT_EQ(FindOccurrence(QStringLiteral(":"), QStringLiteral("abc"), -1), 0);
  EXPECT_EQ(FindOccurrence(QStringLiteral("aa"), QStringLiteral("aaa"), -1), 2);
  EXPECT_EQ(FindOccurrence(QStringLiteral("b"), QStringLiteral("abcb"), 2), 4);
  EXPECT_EQ(FindOccurrence(QString(), QStringLiteral("abc"), -1), 0);
  EXPECT_EQ(FindOccurrence(QStringLiteral(":"), QString(), -1), 0);
}

TEST(IpMisc, ResolveAndPrint) {
  EXPECT_EQ(IpToDotted(htonl(0x7F000001)), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(IpToDotted(htonl(0xC0A80AFE)), QStringLiteral("192.168.10.254"));
  EXPECT_EQ(ResolveHost(QStringLiteral("127.0.0.1")), htonl(0x7F000001));
  EXPECT_EQ(ResolveHost(QStringLiteral("10.1.2.3")), htonl(0x0A010203));
  EXPECT_EQ(ResolveHost(QStringLiteral("localhost")), htonl(0x7F000001));
  EXPECT_EQ(ResolveHost(QString()), kAddressNone);
  EXPECT_EQ(ResolveHost(QStringLiteral("no-such-host.kestrelon.invalid")), kAddressNone);
  EXPECT_EQ(ResolveHost(QStringLiteral("localhost") + QChar(0) + QStringLiteral(".invalid")),
            kAddressNone);
  EXPECT_TRUE(SocketsStarted());
}

}  // namespace
