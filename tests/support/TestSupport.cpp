/*
 * Points each registry hive, the autostart folder and the simulated line table into a temporary
 * folder per test, and undoes that on destruction. ScriptedResponder installs itself as the modal
 * responder. It answers each message box from a queue, or by default IDYES or IDOK, and records a
 * copy of every box with its answer. Dialogs are answered by queued scripts first, then by the
 * default script, otherwise Rejected.
 */
#include "support/TestSupport.h"

#include <QDir>

#include "ras/sim/LineTable.h"
#include "platform/Registry.h"

namespace kes::test {

TempHive::TempHive() {
  QDir(dir_.path()).mkpath(QStringLiteral("config/autostart"));
  kes::registry::SetHivePath(HKEY_CURRENT_USER, UserHive());
  kes::registry::SetHivePath(HKEY_LOCAL_MACHINE, MachineHive());
  kes::registry::SetAutostartDir(AutostartDir());
  // The simulated lines every instance shares: private to the test too, also
  // where the desktop session gives a runtime folder.
  kes::ras::lines::SetTablePath(dir_.filePath(QStringLiteral("run/kestrelon/lines")));
}

TempHive::~TempHive() {
  kes::ras::lines::SetTablePath(QString());
  kes::registry::Reset();
}

QString TempHive::UserHive() const { return dir_.filePath(QStringLiteral("config/kestrelon/hkcu.sqlite")); }
QString TempHive::MachineHive() const { return dir_.filePath(QStringLiteral("hklm.sqlite")); }
QString TempHive::AutostartDir() const { return dir_.filePath(QStringLiteral("config/autostart")); }

ScriptedResponder::ScriptedResponder() { kes::SetModalResponder(this); }

ScriptedResponder::~ScriptedResponder() {
  // Only uninstalls if still current, so a responder installed later is not removed by this one
  // ending.
  if (kes::CurrentModalResponder() == this) kes::SetModalResponder(nullptr);
}

QStringList ScriptedResponder::Captions() const {
  QStringList out;
  for (const auto& b : boxes_) out << b.caption;
  return out;
}

int ScriptedResponder::AnswerMessageBox(const kes::MessageBoxRecord& box) {
  int answer;
  if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  } else {
    const unsigned buttons = box.Buttons();
    // E.g. MB_YESNOCANCEL gets IDYES, while MB_OKCANCEL falls through to IDOK.
    answer = (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? IDYES : IDOK;
  }
  auto rec = box;
  rec.answer = answer;
  boxes_ << rec;
  return answer;
}

std::optional<int> ScriptedResponder::AnswerDialog(QDialog* dialog) {
  // Recorded before answering, so Dialogs() lists every dialog, scripted or not.
  dialogNames_ << QString::fromLatin1(dialog->metaObject()->className());
  if (!dialogs_.empty()) {
    // Each queued script answers exactly one dialog, in order, ahead of the default.
    auto script = std::move(dialogs_.front());
    dialogs_.pop_front();
    return script(dialog);
  }
  if (defaultDialog_) return defaultDialog_(dialog);
  return QDialog::Rejected;
}

}  // namespace kes::test
