// Child process of the registry tests: a second instance of the program
// writing to the same hive.
//
//   kes_registry_writer <hive file> <value prefix> <count>
//
// Prints "ready", waits for a line on stdin (so that several writers can be
// let go at the same moment), then writes <prefix><i> = i for i = 0..count-1
// under Software\Kestrelon-Test\Writers, one write each, and prints
// "<i> <monotonic ns>" once write i has returned. A damaged hive it moves
// aside is told on stderr as "was damaged, kept as <where>".
#include <time.h>

#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/Registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: kes_registry_writer <hive> <prefix> <count>\n", stderr);
    return 2;
  }
  const QString hive = QString::fromLocal8Bit(argv[1]);
  const QString prefix = QString::fromLocal8Bit(argv[2]);
  const int count = std::atoi(argv[3]);
  kes::registry::SetHivePath(HKEY_CURRENT_USER, hive);
  kes::registry::SetDamageHandler([](const kes::registry::DamageReport& r) {
    std::fprintf(stderr, "was damaged, kept as %s\n", r.movedTo.toLocal8Bit().constData());
  });

  std::puts("ready");
  std::fflush(stdout);
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return 2;

  try {
    TRegistry reg;
    if (!reg.OpenKey(QStringLiteral("\\Software\\Kestrelon-Test\\Writers"), true)) {
      std::fputs("error: cannot open the key\n", stderr);
      return 3;
    }
    for (int i = 0; i < count; ++i) {
      reg.WriteInteger(prefix + QString::number(i), i);
      timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::printf("%d %lld\n", i, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
      std::fflush(stdout);
    }
  } catch (const ERegistryException& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
  return 0;
}
