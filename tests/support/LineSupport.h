#pragma once

// Small pieces the tests of the simulated line service share.

#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "support/TestSupport.h"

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

// The connections a service lists now (room for more than any test makes).
template <class Service>
std::vector<RASCONN> ConnectionsOf(Service& service) {
  std::vector<RASCONN> table(100);
  DWORD count = 0;
  EXPECT_EQ(service.EnumConnections(table, count), 0u);
  table.resize(count);
  return table;
}

}  // namespace kes::test
