#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

#include "platform/Clock.h"
#include "platform/Dialogs.h"

// Readable failure messages for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace kes::test {

// Replaces `path` with `data` (rewriting the file in place), making its
// folder when needed.
inline void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// Manual program time for one test: it stands still until the test (or a
// wait of the program) moves it on, so that what happens at which tick does
// not depend on how busy the machine is.
class ManualClock {
 public:
  ManualClock() : wasManual_(kes::clock::IsManual()) {
    kes::clock::SetManual(true);
    start_ = GetTickCount();
  }
  ~ManualClock() { kes::clock::SetManual(wasManual_); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  // Program milliseconds since this object was made.
  std::uint32_t Elapsed() const { return GetTickCount() - start_; }
  void Advance(std::uint32_t ms) { kes::clock::Advance(ms); }
  // Advances `step` at a time until `done` holds, `limit` at most; true when
  // it held.
  bool AdvanceUntil(const std::function<bool()>& done, std::uint32_t limit,
                    std::uint32_t step = 100) {
    const std::uint32_t from = GetTickCount();
    while (!done()) {
      if (GetTickCount() - from >= limit) return false;
      Advance(step);
    }
    return true;
  }

 private:
  bool wasManual_;
  std::uint32_t start_ = 0;
};

// A private hive folder for one test: HKEY_CURRENT_USER, the autostart
// folder and HKEY_LOCAL_MACHINE all point into a fresh temporary folder, and
// everything goes back when the object ends.
class TempHive {
 public:
  TempHive();
  ~TempHive();
  TempHive(const TempHive&) = delete;
  TempHive& operator=(const TempHive&) = delete;

  QString Dir() const { return dir_.path(); }
  QString UserHive() const;
  QString MachineHive() const;
  QString AutostartDir() const;

 private:
  QTemporaryDir dir_;
};

// Answers message boxes and dialogs from a script and records what was
// asked. Unscripted message boxes get their first button (IDOK or IDYES);
// unscripted dialogs are answered Rejected without running.
class ScriptedResponder : public kes::ModalResponder {
 public:
  using DialogScript = std::function<std::optional<int>(QDialog*)>;

  ScriptedResponder();   // installs itself
  ~ScriptedResponder() override;  // uninstalls itself

  void QueueAnswer(int answer) { answers_.push_back(answer); }
  void QueueDialog(DialogScript script) { dialogs_.push_back(std::move(script)); }
  // Used for every dialog with an empty queue (instead of rejecting).
  void SetDefaultDialog(DialogScript script) { defaultDialog_ = std::move(script); }

  const QList<kes::MessageBoxRecord>& Boxes() const { return boxes_; }
  // Class names of the dialogs shown, in order.
  const QStringList& Dialogs() const { return dialogNames_; }
  QStringList Captions() const;

  int AnswerMessageBox(const kes::MessageBoxRecord& box) override;
  std::optional<int> AnswerDialog(QDialog* dialog) override;

 private:
  std::deque<int> answers_;
  std::deque<DialogScript> dialogs_;
  DialogScript defaultDialog_;
  QList<kes::MessageBoxRecord> boxes_;
  QStringList dialogNames_;
};

// The system's language as the service reads it (LC_ALL, LC_MESSAGES, LANG;
// nullptr = unset) for as long as it lives; the test run itself is English.
class SystemLanguage {
 public:
  SystemLanguage(const char* all, const char* messages, const char* lang) {
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", all}, std::pair{"LC_MESSAGES", messages}, std::pair{"LANG", lang}}) {
      saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
      if (value)
        qputenv(name, value);
      else
        qunsetenv(name);
    }
  }
  // German, as a German desktop sets it.
  static SystemLanguage German() { return {nullptr, nullptr, "de_DE.UTF-8"}; }
  ~SystemLanguage() {
    for (const auto& s : saved_) {
      if (s.set)
        qputenv(s.name, s.value);
      else
        qunsetenv(s.name);
    }
  }
  SystemLanguage(const SystemLanguage&) = delete;
  SystemLanguage& operator=(const SystemLanguage&) = delete;

 private:
  struct Saved {
    const char* name;
    QByteArray value;
    bool set;
  };
  QList<Saved> saved_;
};

}  // namespace kes::test
