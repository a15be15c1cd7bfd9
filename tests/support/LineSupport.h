#pragma once

// Small pieces the tests of the simulated line service share.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "Phonebook.h"
#include "Ras.h"

namespace kes::test {

// A phonebook entry on a test line: a fixed number, a 33600 bps modem.
inline kes::ras::PhonebookEntry LineEntry(const QString& name, const QString& behaviour,
                                          const QString& device = QStringLiteral("Test modem")) {
  kes::ras::PhonebookEntry e;
  e.name = name;
  e.phoneNumber = QStringLiteral("555 0100");
  e.deviceName = device;
  e.behaviour = behaviour;
  e.speed = 33600;
  return e;
}

// Replaces `path` with `data`, making its folder when needed.
inline void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Starts a dial through the service in use, not listening to its reports.
inline HRASCONN DialQuietly(const QString& name) {
  RASDIALPARAMS p;
  p.szEntryName = name;
  HRASCONN handle = 0;
  EXPECT_EQ(RasDialA(p, [](unsigned, RASCONNSTATE, DWORD) {}, handle), 0u);
  return handle;
}

}  // namespace kes::test
