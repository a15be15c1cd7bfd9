// One echo request to a host through the program's probe, timed from Execute
// to the reply.
//
//   kes_icmp_probe [--datagram] [--timeout ms] host
//
// --datagram takes the raw way away, as on a machine without the privilege.
// Prints "rtt_us=<n> way=<raw|datagram>" and exits 0 on a reply, 1 without
// one, 2 on a usage error, 3 when the machine has no way to send ICMP.
#include <sys/socket.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/icmp.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool datagram = false;
  std::uint32_t timeout = 5000;
  const char* host = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--datagram") == 0)
      datagram = true;
    else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
      timeout = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    else
      host = argv[i];
  }
  if (!host) {
    std::fprintf(stderr, "usage: %s [--datagram] [--timeout ms] host\n", argv[0]);
    return 2;
  }
  if (datagram) {
    kes::icmp::SetFaultInjection({[](int type) { return type == SOCK_RAW; }, nullptr});
    kes::icmp::DetectMethod();
  }

  using Clock = std::chrono::steady_clock;
  TPing ping;
  ping.Hostname = QString::fromLocal8Bit(host);
  ping.Timeout = timeout;
  Clock::time_point start;
  long long rttUs = -1;
  ping.OnPing = [&](QObject*, int status, std::uint32_t, int) {
    if (status == IP_SUCCESS)
      rttUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    app.quit();
  };
  // The raw way answers through the event loop; the datagram way has
  // answered before Execute returns.
  QTimer::singleShot(0, &app, [&] {
    start = Clock::now();
    try {
      ping.Execute();
    } catch (const EICMPError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      app.exit(3);
      return;
    }
    if (IcmpMethod() != kes::icmp::kViaDatagram)
      QTimer::singleShot(static_cast<int>(timeout), &app, &QCoreApplication::quit);
  });
  const int code = app.exec();
  if (code != 0) return code;
  if (rttUs < 0) return 1;
  std::printf("rtt_us=%lld way=%s\n", rttUs,
              IcmpMethod() == kes::icmp::kViaDatagram ? "datagram" : "raw");
  return 0;
}
