#include "shell/Icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

QIcon ProgramIcon() {
  // Qt reads and decodes every file as it is added, so the icon is made once
  // per run and kept as the application's window icon, which all our windows
  // show anyway.
  static qint64 made = 0;
  QIcon icon = QGuiApplication::windowIcon();
  if (made != 0 && icon.cacheKey() == made) return icon;
  icon = QIcon();
  for (int size : {16, 22, 24, 32, 48, 64, 128})
    icon.addFile(QStringLiteral(":/kestrelon/icons/kestrelon-%1.png").arg(size), QSize(size, size));
  QGuiApplication::setWindowIcon(icon);
  made = QGuiApplication::windowIcon().cacheKey();
  return icon;
}

QIcon OnlineIcon() {
  // Drawn over each size of the program icon: a green dot with a light rim
  // in the lower right corner, where it hides the least of the picture and
  // still shows on dark and light panels alike.
  static qint64 madeFrom = 0;
  static QIcon marked;
  const QIcon plain = ProgramIcon();
  if (madeFrom == plain.cacheKey()) return marked;
  marked = QIcon();
  for (const QSize& size : plain.availableSizes()) {
    QPixmap pixmap = plain.pixmap(size);
    pixmap.setDevicePixelRatio(1.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = size.width();
    const qreal dot = std::max<qreal>(side * 0.45, 7.0);
    const qreal rim = std::max<qreal>(side / 16.0, 1.0);
    const QRectF where(side - dot + rim / 2, side - dot + rim / 2, dot - rim, dot - rim);
    painter.setPen(QPen(QColor(0xF4, 0xF4, 0xF4), rim));
    painter.setBrush(QColor(0x1E, 0xB4, 0x3C));
    painter.drawEllipse(where);
    painter.end();
    marked.addPixmap(pixmap);
  }
  madeFrom = plain.cacheKey();
  return marked;
}
