#pragma once

#include <QIcon>

// The program icon in every size the tray may ask for.
QIcon ProgramIcon();
// The program icon with the mark of a standing connection.
QIcon OnlineIcon();
