// A tray icon with a three-item menu that quits at its first event-loop turn.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  // The program's own icon files, so both pay for decoding the same pictures.
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128})
    icon.addFile(QStringLiteral(KES_ICON_DIR "/kestrelon-%1.png").arg(size), QSize(size, size));

  QMenu menu;
  menu.addAction(QStringLiteral("Connect"));
  menu.addAction(QStringLiteral("Settings"));
  menu.addAction(QStringLiteral("Exit"), &app, &QApplication::quit);

  QSystemTrayIcon tray{icon};
  tray.setContextMenu(&menu);
  tray.setToolTip(QStringLiteral("floor"));
  tray.show();

  QTimer::singleShot(0, &app, [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "first-turn-ns %lld\n",
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    QApplication::quit();
  });
  return app.exec();
}
