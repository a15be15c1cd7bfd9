#pragma once

#include "ras/Ras.h"

namespace kes::test {

// A remote access service that can do nothing: an empty phonebook, no
// connections, every other call refused. Test doubles derive from it and
// override only what their test is about.
class StubService : public RasService {
 public:
  DWORD EnumEntries(std::vector<RASENTRYNAME>&, DWORD& count) override {
    count = 0;
    return 0;
  }
  DWORD EnumConnections(std::vector<RASCONN>&, DWORD& count) override {
    count = 0;
    return 0;
  }
  DWORD Dial(const RASDIALPARAMS&, RasDialFunc, HRASCONN&) override { return ERROR_INVALID_PARAMETER; }
  DWORD HangUp(HRASCONN) override { return ERROR_INVALID_HANDLE; }
  DWORD GetErrorString(DWORD code, QString& text) override {
    text = QStringLiteral("Error %1.").arg(code);
    return 0;
  }
  DWORD GetEntryDialParams(RASDIALPARAMS&, bool&) override { return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY; }
  DWORD SetEntryDialParams(const RASDIALPARAMS&, bool) override { return ERROR_INVALID_PARAMETER; }
  DWORD RenameEntry(const QString&, const QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD DeleteEntry(const QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD CreatePhonebookEntry(QWidget*) override { return ERROR_INVALID_PARAMETER; }
  DWORD EditPhonebookEntry(QWidget*, const QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD GetEntryProperties(const QString&, RASENTRY&) override { return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY; }
  DWORD GetProjectionInfo(HRASCONN, DWORD, RASPPPIP&) override { return ERROR_INVALID_HANDLE; }
  DWORD GetConnectionStatistics(HRASCONN, RAS_STATS&) override { return ERROR_INVALID_HANDLE; }
  bool OpenPhonebookWindow() override { return false; }
};

}  // namespace kes::test
