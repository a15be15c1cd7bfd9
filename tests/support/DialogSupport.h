#pragma once

// What the tests of the program's dialogs share: a private hive, scripted
// answers to the boxes a dialog shows, the help topics it asks for, the
// settings read as the tray window reads them, and the language put back
// afterwards.

#include <gtest/gtest.h>

#include <QDialog>
#include <QList>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "platform/Application.h"
#include "platform/Registry.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"
#include "support/TestSupport.h"

namespace kes::test {

// The button of `form` named `name`.
inline QPushButton* Button(const QWidget& form, const char* name) {
  return form.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Runs `form` modally, as the program does, calling `step` once it is on
// screen (before its loop turns for the first time); `step` ends it.
inline int RunDialog(QDialog& form, const std::function<void()>& step) {
  QTimer::singleShot(0, &form, [&] {
    if (!form.isVisible()) {
      ADD_FAILURE() << "dialog not shown";
      return;
    }
    step();
    if (!form.isVisible()) return;
    ADD_FAILURE() << "dialog still open";
    form.done(-1);
  });
  return form.exec();
}

class ShownDialog : public ::testing::Test {
 protected:
  TempHive hive;
  ScriptedResponder responder;
  QList<int> help;  // the help contexts asked for, in order

  void SetUp() override {
    Application->OnHelp = [this](int, int context) {
      help << context;
      return true;
    };
  }
  void TearDown() override {
    Application->OnHelp = {};
    SetLanguageOffset(1000);
    TranslateApplication(1000);
  }

  // Stores the language and the tutorial switch and reads them as the tray
  // window does, which makes their language the one in use.
  static void Settings(int language, bool tutorial) {
    TRegistry reg;
    reg.OpenKey(kSettingsKey, true);
    reg.WriteInteger(QStringLiteral("Language"), language);
    reg.WriteBool(QStringLiteral("Tutorial"), tutorial);
    SetLanguageOffset(TKesOption().Language);
  }
};

}  // namespace kes::test
