// Child process of the shared-line tests: a second program on the simulated
// line service that dials one entry and holds its line.
//
//   kes_line_holder <phonebook file> <lines file> <entry> <speed-up>
//
// Prints "report <state> <error>" for every report of its dial, "handle <n>"
// once dialling, and "gone" when its line stood and then left the table
// (another program hung it up). Exits 0 after its dial ended or its line went,
// 3 when the dial does not start; otherwise runs until it is killed.
#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <cstdio>

#include "platform/Clock.h"
#include "ras/sim/LineTable.h"
#include "ras/sim/Phonebook.h"
#include "ras/sim/SimulatedLine.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: kes_line_holder <phonebook> <lines> <entry> <speed-up>\n", stderr);
    return 2;
  }
  QCoreApplication app(argc, argv);
  kes::ras::SetPhonebookPath(QString::fromLocal8Bit(argv[1]));
  kes::ras::lines::SetTablePath(QString::fromLocal8Bit(argv[2]));
  kes::clock::SetSpeedUp(QString::fromLocal8Bit(argv[4]).toDouble());
  const auto say = [](const QString& line) {
    std::puts(line.toLocal8Bit().constData());
    std::fflush(stdout);
  };

  kes::ras::SimulatedLineService service;
  RASDIALPARAMS params;
  params.szEntryName = QString::fromLocal8Bit(argv[3]);
  HRASCONN handle = 0;
  bool connected = false;
  const DWORD rc = service.Dial(
      params,
      [&](unsigned, RASCONNSTATE state, DWORD error) {
        say(QStringLiteral("report %1 %2").arg(state).arg(error));
        if (state == RASCS_Connected && error == 0) {
          connected = true;
        } else if (error != 0 || state == RASCS_Disconnected) {
          QCoreApplication::exit(0);
        }
      },
      handle);
  if (rc != 0) {
    say(QStringLiteral("refused %1").arg(rc));
    return 3;
  }
  say(QStringLiteral("handle %1").arg(handle));

  // Looks as the program's on-line timer does.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!connected) return;
    std::vector<RASCONN> table(4);
    DWORD count = 0;
    service.EnumConnections(table, count);
    for (DWORD i = 0; i < count && i < table.size(); ++i)
      if (table[i].hrasconn == handle) return;
    say(QStringLiteral("gone"));
    QCoreApplication::exit(0);
  });
  look.start(50);
  return app.exec();
}
