#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "platform/Exceptions.h"
#include "ras/Ras.h"
#include "support/StubService.h"
#include "dialing/Rasext.h"

namespace {

// Only the properties matter here.
class PropertiesService : public kes::test::StubService {
 public:
  DWORD GetEntryProperties(const QString& name, RASENTRY& entry) override {
    if (name != QStringLiteral("Modem line ü")) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    entry.szDeviceName = QStringLiteral("Test modem");
    entry.szDeviceType = QStringLiteral("modem");
    return 0;
  }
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
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libkes_ras.so"));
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
