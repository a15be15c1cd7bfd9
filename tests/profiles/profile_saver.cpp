// Child process of the profile kill test: the program saving profiles and
// settings over and over, to be killed at any moment.
//
//   kes_profile_saver <hive file>
//
// Round n saves, each with contents that tell the round apart:
//   - the profile "Steady": AskForName n % 2, AskForPassword n / 2 % 2, an
//     own password "pw-<n>", 3 + n % 5 programs "prog-<n>-<i>", keep-alive
//     on with server "host-<n>", method http for odd n, BeginAfter n;
//   - the profile "Moving-A" or "Moving-B" the same way, renamed to the
//     other name first (in the same Save);
//   - the settings: retBusy n, ConnectSc "sc-<n>", ConnectDc "dc-<n>",
//     Language n, the click actions n % 256 and the switches by n's bits.
// Prints "ready" before the first round and "<n>" after each one.
#include <QCoreApplication>
#include <QString>
#include <cstdio>

#include "profiles/EncryptIt.h"
#include "platform/Exceptions.h"
#include "ras/Ras.h"
#include "platform/Registry.h"
#include "support/StubService.h"
#include "profiles/kesconnection.h"
#include "shell/kesoptions.h"

namespace {

// Keeps whatever it is given; a rename always succeeds.
class KeepingService : public kes::test::StubService {
 public:
  DWORD GetEntryDialParams(RASDIALPARAMS& p, bool& saved) override {
    p.szUserName = QStringLiteral("user");
    saved = false;
    return 0;
  }
  DWORD SetEntryDialParams(const RASDIALPARAMS&, bool) override { return 0; }
  DWORD RenameEntry(const QString&, const QString&) override { return 0; }
};

void Fill(TKesConnection& c, int n) {
  c.AskForName = n % 2 != 0;
  c.AskForPassword = (n / 2) % 2 != 0;
  c.SetPassword(QStringLiteral("pw-%1").arg(n));
  c.OwnPassword = true;
  c.Programs.clear();
  for (int i = 0; i < 3 + n % 5; ++i) c.Programs << QStringLiteral("prog-%1-%2").arg(n).arg(i);
  c.SetKeepAlive(n % 2 != 0 ? 2 : 1, QStringLiteral("host-%1").arg(n), n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kes_profile_saver <hive>\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  kes::registry::SetHivePath(HKEY_CURRENT_USER, QString::fromLocal8Bit(argv[1]));
  KeepingService service;
  kes::ras::SetService(&service);

  try {
    const QString movingA = QStringLiteral("Moving-A");
    const QString movingB = QStringLiteral("Moving-B");
    QString moving = TRegistry().KeyExists(TKesConnection::KeyOf(movingB)) ? movingB : movingA;
    std::puts("ready");
    std::fflush(stdout);
    for (int n = 1;; ++n) {
      TKesConnection steady(QStringLiteral("Steady"));
      Fill(steady, n);
      steady.Save();

      TKesConnection move(moving);
      Fill(move, n);
      moving = moving == movingA ? movingB : movingA;
      move.Rename(moving);
      move.Save();

      TKesOption options(false);
      options.SetretBusy(n);
      options.SetConnectSc(QStringLiteral("sc-%1").arg(n));
      options.SetConnectDc(QStringLiteral("dc-%1").arg(n));
      options.SetLanguage(n);
      options.SetSingleClick(static_cast<std::uint8_t>(n % 256));
      options.SetDoubleClick(static_cast<std::uint8_t>(n % 256));
      options.SetProgRun(n % 2 != 0);
      options.SetMultiDial((n / 2) % 2 != 0);
      options.SetAnimation((n / 4) % 2 != 0);
      options.SetTutorial((n / 8) % 2 != 0);
      options.Save();

      std::printf("%d\n", n);
      std::fflush(stdout);
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
}
