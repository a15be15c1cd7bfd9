#include "Shell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {
kes::shell::Opener opener;

bool DesktopOpen(const QString& file, const QString& directory) {
  // xdg-open hands the document or address to the desktop's associated
  // application; it is started detached so the tray never waits for it.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (tool.isEmpty() || file.isEmpty()) return false;
  const QString dir = directory.isEmpty() ? QDir::currentPath() : directory;
  return QProcess::startDetached(tool, {file}, dir);
}
}  // namespace

bool ShellExecuteOpen(const QString& file, const QString& directory) {
  if (opener) return opener(file, directory);
  return DesktopOpen(file, directory);
}

namespace kes::shell {
void SetOpener(Opener o) { opener = std::move(o); }
}  // namespace kes::shell
