#pragma once

#include <QString>
#include <cstdint>

#include "platform/Registry.h"
#include "shell/sprache.h"

class QWidget;

// Where the program keeps its state (per user).
inline const QString kKesKey = QStringLiteral("\\Software\\Norvale\\Kestrelon");
inline const QString kSettingsKey = QStringLiteral("\\Software\\Norvale\\Kestrelon\\Settings\\");
inline const QString kHintsKey = QStringLiteral("\\Software\\Norvale\\Kestrelon\\Hints\\");
using kes::registry::kRunKey;
inline const QString kRunValue = QStringLiteral("Kestrelon");

// The global settings. Fields are read directly; every change goes through
// its setter, which clears `Saved`, so the options dialog knows what changed.
class TKesOption {
 public:
  // Defaults, then Load unless told not to.
  explicit TKesOption(bool load = true);

  // Reads what is stored, creating nothing; an absent value (or key) leaves
  // its field as it is. A value of the wrong type (or of a size its type
  // cannot have) stops the read there with the registry's error.
  void Load();
  // Writes everything, the settings in one transaction: a value that cannot
  // be written stops the write with the registry's error and none of the
  // settings are changed (Saved stays false). The autostart entry is written
  // after them.
  void Save();

  void SetAutorun(bool value);
  void SetTutorial(bool value);
  void SetAnimation(bool value);
  void SetretBusy(int value);
  void SetLanguage(int value);
  void SetConnectSc(const QString& value);
  void SetSingleClick(std::uint8_t value);
  void SetConnectDc(const QString& value);
  void SetDoubleClick(std::uint8_t value);
  void SetMultiDial(bool value);
  void SetProgRun(bool value);

  bool Autorun = false;     // start with the desktop session (the Run value exists)
  bool Tutorial = true;     // show hint boxes
  bool Animation = true;    // animated statistics (second icon on the NT family)
  int retBusy = 1;          // redials after a failed dial
  int Language = 1000;      // catalogue offset: 0 German, 1000 English
  QString ConnectSc;        // entry dialled by a plain left click
  std::uint8_t SingleClick = 3;  // 1 connect, 2 options, 3 menu, other: nothing
  QString ConnectDc;        // entry dialled by Shift + left click
  std::uint8_t DoubleClick = 2;  // 1 connect, 2 options, other: nothing
  bool MultiDial = false;   // on failure dial further entries
  bool Saved = true;        // equals what is stored
  bool ProgRun = true;      // MultiDial: use the programs of the entry first dialled

 private:
  void ReadAutorun();
};

// Hint boxes: the value name of a catalogue hint in a language.
QString HintValueName(int id, int offset);
inline QString HintValueName(TextId id, int offset) {
  return HintValueName(static_cast<int>(id), offset);
}
// Shows every hint box again.
void ResetHints();

// Windows that remember their outer size keep it under Dialogs\<name>.
QString DialogKey(const QString& name);
void ReadDialogSize(QWidget* window, const QString& name);
void WriteDialogSize(const QWidget* window, const QString& name);
