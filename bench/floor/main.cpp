// A tray icon with a three-item menu that quits at its first event-loop turn.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setBrush(QColor(0x3d, 0x8f, 0xd6));
    painter.drawRoundedRect(0, 0, 15, 15, 3, 3);
  }

  QMenu menu;
  menu.addAction(QStringLiteral("Connect"));
  menu.addAction(QStringLiteral("Settings"));
  menu.addSeparator();
  menu.addAction(QStringLiteral("Exit"), &app, &QApplication::quit);

  QSystemTrayIcon tray(QIcon(pixmap));
  tray.setContextMenu(&menu);
  tray.setToolTip(QStringLiteral("floor"));
  tray.show();

  QTimer::singleShot(0, &app, &QApplication::quit);
  return app.exec();
}
