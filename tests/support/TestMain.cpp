// Test entry: a headless application object for the whole run, and Qt
// warnings that point at broken wiring turned into failures.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>

#include "platform/Application.h"
#include "platform/Widgets.h"

namespace {

QtMessageHandler previousHandler = nullptr;

void FailOnBrokenWiring(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  if (msg.contains(QStringLiteral("No such slot")) || msg.contains(QStringLiteral("No such signal"))) {
    // A tray without a host complains about a signal of its own; that one is harmless.
    if (!msg.contains(QStringLiteral("systemTrayWindowChanged")))
      ADD_FAILURE() << "Qt: " << msg.toStdString();
  }
  if (previousHandler) previousHandler(type, context, msg);
}

// Each test starts as a fresh program run does, whatever order the tests run
// in (CTest runs one per process; gtest's shuffle runs them all in one): no
// window frame seen yet, the window system's own frames.
class FreshRun : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { SetFrameSource(nullptr); }
};

}  // namespace

int main(int argc, char** argv) {
  // gtest_discover_tests runs the binary outside ctest's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Nothing a test does may touch the user's own configuration.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  // The service speaks the system's language; the tests read its English
  // texts whatever the machine's language is (a test sets its own).
  qputenv("LC_ALL", "C.UTF-8");
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshRun);
  previousHandler = qInstallMessageHandler(FailOnBrokenWiring);
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
