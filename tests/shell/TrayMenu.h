#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

#include "shell/Main.h"

namespace kes::test {

// The fixed part of the tray menu: the separator and what follows it; its
// presence says the start got to its end.
inline QStringList TrayMenuTail() {
  QStringList out;
  for (QAction* a : MainForm->pmenu->actions()) {
    if (a->isSeparator()) out.clear();
    out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  }
  return out;
}

}  // namespace kes::test
