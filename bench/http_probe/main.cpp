// One keep-alive HTTP probe against curl doing the same two requests.
//
//   http_probe                  Google Benchmark run; starts its own server
//   http_probe serve            serves on a free loopback port, prints it
//   http_probe probe URL [n]    n probes (default 1) and exits, for strace
//
// The server answers HEAD with the header alone and GET with the header and
// a 1 MB body, then closes the connection, as an HTTP/1.0 server does. It
// runs in a child process so that the figures hold the client's work only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/tcpip.h"

extern char** environ;

namespace {

constexpr int kBodySize = 1024 * 1024;
const char kAgent[] = "Mozilla/3.0 (Win32; I; Emulated by Kestrelon)";

std::string url;
std::string self;

int Listen(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void Serve(int listener) {
  const std::string body(kBodySize, 'k');
  const std::string header =
      "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(kBodySize) + "\r\n\r\n";
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    if (SendAll(fd, header.data(), header.size()) && request.rfind("GET ", 0) == 0)
      SendAll(fd, body.data(), body.size());
    ::close(fd);
  }
}

void Probe(T_HTTP& http) {
  http.Execute();
  if (http.Data().size() != kBodySize) {
    std::fprintf(stderr, "short body: %lld bytes\n", static_cast<long long>(http.Data().size()));
    std::exit(1);
  }
}

// Runs a program to its end; its standard output is returned.
std::string Run(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return output;
}

// HEAD, then GET on a new connection, both HTTP/1.0, the body thrown away:
// what the probe does. -w reports curl's own time for each transfer.
std::vector<std::string> CurlArgs(int probes) {
  std::vector<std::string> args{"curl"};
  for (int i = 0; i < probes; ++i) {
    for (const bool head : {true, false}) {
      if (args.size() > 1) args.emplace_back("--next");
      args.insert(args.end(),
                  {"-s", "-0", "-A", kAgent, "-o", "/dev/null", "-w", "%{time_total} "});
      if (head) args.emplace_back("-I");
      args.push_back(url);
    }
  }
  return args;
}

void BM_KestrelonProbe(benchmark::State& state) {
  T_HTTP http;
  http.SetAgent(QString::fromLatin1(kAgent));
  http.SetURL(QString::fromStdString(url));
  for (auto _ : state) Probe(http);
  state.SetBytesProcessed(state.iterations() * kBodySize);
}
BENCHMARK(BM_KestrelonProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_KestrelonProbeProcess(benchmark::State& state) {
  for (auto _ : state) Run({self, "probe", url});
}
BENCHMARK(BM_KestrelonProbeProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CurlProbe(benchmark::State& state) {
  double transfer = 0;
  for (auto _ : state) {
    const std::string times = Run(CurlArgs(1));
    double head = 0, get = 0;
    std::sscanf(times.c_str(), "%lf %lf", &head, &get);
    transfer += head + get;
  }
  // curl's own time for the two transfers, without starting the process.
  state.counters["transfer_us"] =
      benchmark::Counter(transfer * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CurlProbe)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  self = argv[0];
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
    std::uint16_t port = 0;
    const int listener = Listen(port);
    std::printf("%u\n", port);
    std::fflush(stdout);
    Serve(listener);
  }
  if (argc >= 3 && std::strcmp(argv[1], "probe") == 0) {
    url = argv[2];
    const int n = argc >= 4 ? std::atoi(argv[3]) : 1;
    T_HTTP http;
    http.SetAgent(QString::fromLatin1(kAgent));
    http.SetURL(QString::fromStdString(url));
    for (int i = 0; i < n; ++i) Probe(http);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "curl-args") == 0) {
    // The curl command line of n probes, one argument per line, for scripts.
    url = argv[2];
    for (const std::string& a : CurlArgs(std::atoi(argv[3] ? argv[3] : "1")))
      std::printf("%s\n", a.c_str());
    return 0;
  }

  std::uint16_t port = 0;
  const int listener = Listen(port);
  const pid_t server = ::fork();
  if (server == 0) Serve(listener);
  ::close(listener);
  url = "http://127.0.0.1:" + std::to_string(port) + "/file";

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return 0;
}
