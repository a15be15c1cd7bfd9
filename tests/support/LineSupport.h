#pragma once

// Small pieces the tests of the simulated line service share.

#include <gtest/gtest.h>

#include <QString>

#include "Phonebook.h"
#include "Ras.h"
#include "TestSupport.h"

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

// Starts a dial through the service in use, not listening to its reports.
inline HRASCONN DialQuietly(const QString& name) {
  RASDIALPARAMS p;
  p.szEntryName = name;
  HRASCONN handle = 0;
  EXPECT_EQ(RasDialA(p, [](unsigned, RASCONNSTATE, DWORD) {}, handle), 0u);
  return handle;
}

}  // namespace kes::test
