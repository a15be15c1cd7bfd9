#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "Exceptions.h"
#include "Ras.h"
#include "Rasext.h"

namespace {

// Only the properties matter here.
class PropertiesService : public RasService {
 public:
  DWORD EnumEntries(std::vector<RASENTRYNAME>&, DWORD&) override { return ERROR_INVALID_PARAMETER; }
  DWORD EnumConnections(std::vector<RASCONN>&, DWORD& count) override { count = 0; return 0; }
  DWORD Dial(const RASDIALPARAMS&, RasDialFunc, HRASCONN&) override { return ERROR_INVALID_PARAMETER; }
  DWORD HangUp(HRASCONN) override { return ERROR_INVALID_HANDLE; }
  DWORD GetErrorString(DWORD, QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD GetEntryDialParams(RASDIALPARAMS&, bool&) override { return ERROR_INVALID_PARAMETER; }
  DWORD SetEntryDialParams(const RASDIALPARAMS&, bool) override { return ERROR_INVALID_PARAMETER; }
  DWORD RenameEntry(const QString&, const QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD DeleteEntry(const QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD CreatePhonebookEntry(QWidget*) override { return ERROR_INVALID_PARAMETER; }
  DWORD EditPhonebookEntry(QWidget*, const QString&) override { return ERROR_INVALID_PARAMETER; }
  DWORD GetEntryProperties(const QString& name, RASENTRY& entry) override {
    if (name != QStringLiteral("Modem line ü")) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    entry.szDeviceName = QStringLiteral("Test modem");
    entry.szDeviceType = QStringLiteral("modem");
    return 0;
  }
  DWORD GetProjectionInfo(HRASCONN, DWORD, RASPPPIP&) override { return ERROR_INVALID_HANDLE; }
  DWORD GetConnectionStatistics(HRASCONN, RAS_STATS&) override { return ERROR_INVALID_HANDLE; }
  bool OpenPhonebookWindow() override { return false; }
};

class Rasext : public ::testing::Test {
 protected:
  PropertiesService service;
  void SetUp() override { kes::ras::SetService(&service); }
  void TearDown() override {
    kes::ras::SetService(nullptr);
    kes::rasext::Reset();
  }
  static QString Platform() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libkes_platform.so"));
  }
};

TEST_F(Rasext, BindsByNameInTheServiceLibrary) {
  RASENTRY entry;
  ASSERT_EQ(RasGetEntryProperties(QStringLiteral("Modem line ü"), entry), 0u);
  EXPECT_EQ(entry.szDeviceName, QStringLiteral("Test modem"));
  EXPECT_EQ(entry.szDeviceType, QStringLiteral("modem"));
  EXPECT_EQ(RasGetEntryProperties(QStringLiteral("missing"), entry), DWORD{ERROR_CANNOT_FIND_PHONEBOOK_ENTRY});
}

TEST_F(Rasext, FallsBackToTheBareNameAndReportsEachFailure) {
  const QString libc = QStringLiteral("libc.so.6");  // loads, has neither name
  struct Case {
    QString service, helper;
    QString error;  // empty: binds
  };
  const Case cases[] = {
      {libc, Platform(), {}},
      {QStringLiteral("/nonexistent/libservice.so"), Platform(), QStringLiteral("Error opening rasapi.dll")},
      {libc, QStringLiteral("/nonexistent/librnaph.so"), QStringLiteral("Error opening rnaph.dll")},
      {libc, libc, QStringLiteral("Function RasGetEntryProperties not found!")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    kes::rasext::SetLibraries(c.service, c.helper);
    RASENTRY entry;
    if (c.error.isEmpty()) {
      EXPECT_EQ(RasGetEntryProperties(QStringLiteral("Modem line ü"), entry), 0u);
      EXPECT_EQ(entry.szDeviceType, QStringLiteral("modem"));
      continue;
    }
    try {
      RasGetEntryProperties(QStringLiteral("Modem line ü"), entry);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

}  // namespace
