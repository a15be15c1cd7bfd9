// The keep-alive module's probe against servers of our own on 127.0.0.1:
// the caller waits for the probe as before, but the GUI thread goes on
// handling its messages meanwhile, and whatever those messages do (another
// tick, an edited or deleted profile, the end of the program, the module
// going) leaves nothing broken behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <typeinfo>

#include "platform/Application.h"
#include "net/Module.h"
#include "support/ScriptedServer.h"
#include "support/TestSupport.h"
#include "net/icmp.h"
#include "profiles/kesconnection.h"
#include "net/tcpip.h"

namespace {

using kes::test::ScriptedServer;
using Mode = ScriptedServer::Mode;

const QByteArray kHeadOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
const QByteArray kGetOk = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nalive";

// Long enough never to end a probe that the test lets go, short enough
// that the code before the fix (which held the GUI thread, so the test could
// not let the server go) fails in seconds instead of hanging.
constexpr int kProbeTimeoutMs = 10000;

// A port on 127.0.0.1 that refuses connections: bound, so no other socket
// takes it meanwhile, but not listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Calls `f` on the GUI thread every millisecond while it lives: the stand-in
// for the program's timers, which must keep running during a probe.
class Ticker {
 public:
  explicit Ticker(std::function<void()> f) {
    QObject::connect(&timer_, &QTimer::timeout, std::move(f));
    timer_.start(1);
  }

 private:
  QTimer timer_;
};

class KeepAliveModule : public ::testing::Test {
 protected:
  kes::test::TempHive hive;
  QPointer<TTCPModule> module = new TTCPModule;
  std::unique_ptr<TKesConnection> profile =
      std::make_unique<TKesConnection>(QStringLiteral("Home"));

  void SetUp() override { module->http->SetTimeout(kProbeTimeoutMs); }
  void TearDown() override {
    delete module.data();
    kes::icmp::SetFaultInjection({});
    kes::icmp::DetectMethod();
  }

  void ProbeHttp(const QString& url) {
    profile->KeepAliveMode = 2;
    profile->KeepAliveServer = url;
  }

  // Posts an event that records whether it was handled inside the probe.
  std::shared_ptr<bool> PostDuringProbe() {
    auto handledDuringProbe = std::make_shared<bool>(false);
    QPointer<TTCPModule> m = module;
    QMetaObject::invokeMethod(
        qApp, [m, handledDuringProbe] { *handledDuringProbe = m && m->Probing(); },
        Qt::QueuedConnection);
    return handledDuringProbe;
  }
};

// A server that keeps its answer until the GUI thread lets it go: the probe
// can only end if timers and posted events run while it waits. The caller
// still gets a finished probe, and the hooks of the component run on the
// GUI thread.
TEST_F(KeepAliveModule, TimersAndPostedEventsRunWhileASlowServerIsProbed) {
  ScriptedServer server({{kHeadOk, Mode::Answer, "a", true, /*held=*/true}, {kGetOk}});
  ASSERT_TRUE(server.Listening());
  ProbeHttp(server.Url("/alive"));
  QStringList traced;
  bool tracedOnGuiThread = true;
  module->http->SetOnTrace([&](const QString& s, TTraceLevel level) {
    tracedOnGuiThread = tracedOnGuiThread && QThread::currentThread() == qApp->thread();
    if (level != tlSocket) traced << s;
  });

  const auto posted = PostDuringProbe();
  int ticksWhileHeld = 0;
  Ticker ticker([&] {
    if (server.Holding() == 0) return;
    if (++ticksWhileHeld == 3) server.Release();
  });
  module->SendKeepAlive(*profile);

  EXPECT_TRUE(*posted);
  EXPECT_GE(ticksWhileHeld, 3);
  EXPECT_FALSE(module->Probing());
  const auto requests = server.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].startsWith("HEAD /alive HTTP/1.0\r\n"));
  EXPECT_TRUE(requests[1].startsWith("GET /alive HTTP/1.0\r\n"));
  EXPECT_EQ(module->http->Data(), "alive");
  // Every trace arrived before the call returned, in order, on this thread.
  EXPECT_TRUE(tracedOnGuiThread);
  EXPECT_EQ(traced.value(0), QStringLiteral("HEAD /alive HTTP/1.0"));
  EXPECT_EQ(traced.value(4), QStringLiteral("GET /alive HTTP/1.0"));
  EXPECT_EQ(traced.size(), 8);
}

// What a failing probe raises reaches the caller unchanged: the same class
// and text as when the probe ran on the caller's thread.
TEST_F(KeepAliveModule, TheExceptionOfAFailingProbeReachesTheCaller) {
  const RefusingPort refusing;
  const std::uint16_t closed = refusing.Port();
  ASSERT_NE(closed, 0);
  struct Case {
    const char* name;
    std::vector<ScriptedServer::Reply> replies;
    QString path;  // behind the server's address; empty: `url` as it is
    QString url;
    int mode;
    const std::type_info& type;
    QString message;
    int socketError;  // for ESocketError
  };
  const Case cases[] = {
      {"a held answer with a length that is no number",
       {{"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", Mode::Answer, "a", true, true}},
       QStringLiteral("/"),
       {},
       2,
       typeid(EConvertError),
       QStringLiteral("'abc' is not a valid integer value"),
       0},
      {"moved to a port where nobody listens",
       {{"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(closed) +
             "/x\r\n\r\n",
         Mode::Answer, "a", true, true}},
       QStringLiteral("/"),
       {},
       2,
       typeid(ESocketError),
       QStringLiteral("Error creating socket"),
       ECONNREFUSED},
      {"a port that is no number",
       {{kHeadOk}},
       {},
       QStringLiteral("127.0.0.1:x"),
       2,
       typeid(EConvertError),
       QStringLiteral("'x' is not a valid integer value"),
       0},
      {"refused at once",
       {{kHeadOk}},
       {},
       QStringLiteral("http://127.0.0.1:%1/").arg(closed),
       2,
       typeid(ESocketError),
       QStringLiteral("Error creating socket"),
       ECONNREFUSED},
      {"an echo without a way to send it",
       {{kHeadOk}},
       {},
       QStringLiteral("127.0.0.1"),
       1,
       typeid(EICMPError),
       QStringLiteral("No ICMP available"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.replies);
    ASSERT_TRUE(server.Listening());
    profile->KeepAliveMode = static_cast<std::uint8_t>(c.mode);
    profile->KeepAliveServer = c.path.isEmpty() ? c.url : server.Url("") + c.path;
    if (c.mode == 1) {
      kes::icmp::SetFaultInjection({[](int) { return true; }, nullptr});
      ASSERT_EQ(kes::icmp::DetectMethod(), kes::icmp::kNoWay);
    }

    const auto posted = PostDuringProbe();
    Ticker ticker([&] {
      if (server.Holding() > 0) server.Release();
    });
    bool raised = false;
    try {
      module->SendKeepAlive(*profile);
    } catch (const Exception& e) {
      raised = true;
      EXPECT_EQ(typeid(e), c.type);
      EXPECT_EQ(e.Message(), c.message);
      if (const auto* socket = dynamic_cast<const ESocketError*>(&e)) {
        EXPECT_EQ(socket->ErrorCode(), c.socketError);
      }
    }
    EXPECT_TRUE(raised);
    EXPECT_TRUE(*posted);
    EXPECT_FALSE(module->Probing());
  }
}

// The raw echo sends at once and hears its reply through the GUI thread's
// messages: only the name lookup waits aside, and the echo goes to the
// address it found.
TEST_F(KeepAliveModule, AnEchoLooksItsNameUpAsideAndSendsFromTheGuiThread) {
  if (kes::icmp::DetectMethod() != kes::icmp::kViaRaw)
    GTEST_SKIP() << "no raw ICMP socket (needs CAP_NET_RAW)";
  profile->KeepAliveMode = 1;
  profile->KeepAliveServer = QStringLiteral("127.0.0.1");
  const auto posted = PostDuringProbe();
  module->SendKeepAlive(*profile);
  EXPECT_TRUE(*posted);
  EXPECT_EQ(module->Ping->Destination(), htonl(INADDR_LOOPBACK));
}

// A tick inside the wait wants a probe too: it gets none, and the one
// running is not disturbed. The profile handed over may be edited or go
// meanwhile; the probe keeps what it was given.
TEST_F(KeepAliveModule, ACallDuringAProbeStartsNoSecondAndTheProfileMayGo) {
  ScriptedServer server({{kHeadOk, Mode::Answer, "a", true, /*held=*/true}, {kGetOk}});
  ScriptedServer other({{kHeadOk}, {kGetOk}});
  ASSERT_TRUE(server.Listening() && other.Listening());
  ProbeHttp(server.Url("/alive"));
  TKesConnection second(QStringLiteral("Work"));
  second.KeepAliveMode = 2;
  second.KeepAliveServer = other.Url("/other");

  bool nestedReturned = false;
  bool heldAfterNested = false;
  Ticker ticker([&] {
    if (server.Holding() == 0 || nestedReturned) return;
    profile->KeepAliveServer = other.Url("/edited");
    profile.reset();
    module->SendKeepAlive(second);
    nestedReturned = true;
    heldAfterNested = server.Holding() > 0;
    server.Release();
  });
  module->SendKeepAlive(*profile);

  EXPECT_TRUE(nestedReturned);
  EXPECT_TRUE(heldAfterNested);
  EXPECT_EQ(other.Accepted(), 0u);
  const auto requests = server.Requests(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].startsWith("GET /alive HTTP/1.0\r\n"));
  // The next probe is a new one.
  module->SendKeepAlive(second);
  EXPECT_EQ(other.Requests(2).size(), 2u);
}

// The program ends while a probe waits: the message loop stops, the probe
// ends by its answer or its own time-out, nothing is used after it went.
TEST_F(KeepAliveModule, EndingTheProgramDuringAProbeEndsCleanly) {
  struct Case {
    const char* name;
    bool releaseAtExit;  // false: only the probe's time-out ends it
  };
  for (const Case c : {Case{"the server answers", true}, Case{"the server stays silent", false}}) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{kHeadOk, Mode::Answer, "a", true, /*held=*/true}, {kGetOk}});
    ASSERT_TRUE(server.Listening());
    ProbeHttp(server.Url("/alive"));
    if (!c.releaseAtExit) module->http->SetTimeout(2000);

    bool terminatedDuringProbe = false;
    bool finished = false;
    QString raised;
    Ticker ticker([&] {
      if (!module->Probing() || terminatedDuringProbe) return;
      terminatedDuringProbe = true;
      Application->Terminate();
      if (c.releaseAtExit) server.Release();
    });
    QTimer::singleShot(0, [&] {
      try {
        module->SendKeepAlive(*profile);
      } catch (const Exception& e) {
        raised = e.Message();
      }
      finished = true;
      // Without a wait that handles messages nothing ended the run yet.
      if (!terminatedDuringProbe) Application->Terminate();
    });
    const auto started = std::chrono::steady_clock::now();
    Application->Run();
    const auto took = std::chrono::steady_clock::now() - started;
    Application->ResetTerminated();

    EXPECT_TRUE(terminatedDuringProbe);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(module->Probing());
    if (c.releaseAtExit) {
      EXPECT_EQ(raised, QString());
      EXPECT_EQ(server.Requests(2).size(), 2u);
    } else {
      EXPECT_EQ(raised, QStringLiteral("Error creating socket"));
    }
    // Bounded by the probe's own time-out, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(kProbeTimeoutMs / 1000 + 10));
    module->http->SetTimeout(kProbeTimeoutMs);
  }
}

// The module goes (the end of the run frees it) while its probe waits: the
// components stay until the probe has ended, and the waiting call returns
// without touching what went.
TEST_F(KeepAliveModule, TheModuleMayGoWhileItsProbeWaits) {
  ScriptedServer server({{kHeadOk, Mode::Answer, "a", true, /*held=*/true}, {kGetOk}});
  ASSERT_TRUE(server.Listening());
  ProbeHttp(server.Url("/alive"));
  bool deletedDuringProbe = false;
  Ticker ticker([&] {
    if (server.Holding() == 0 || !module) return;
    server.Release();
    delete module.data();
    deletedDuringProbe = true;
  });
  TTCPModule* const probing = module.data();
  probing->SendKeepAlive(*profile);
  EXPECT_TRUE(deletedDuringProbe);
  EXPECT_TRUE(module.isNull());
  EXPECT_EQ(server.Requests(2).size(), 2u);
}

}  // namespace
