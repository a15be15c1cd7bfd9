#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>

#include "ras/sim/Phonebook.h"

class QAction;
class QLabel;
class QPushButton;
class TTimer;
class QTreeWidget;

namespace kes::ras {

// The phonebook tool's window: the entries of one phonebook file with their
// number, device and line behaviour, and the commands to make, change,
// rename and delete them. It works on the file directly (the program may be
// running too, or not at all) and follows changes others make to it.
class PhonebookWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit PhonebookWindow(const QString& phonebookPath = PhonebookPath(),
                           QWidget* parent = nullptr);
  ~PhonebookWindow() override;

  // Reads the file again if it changed and shows what it holds; the timer
  // does this every second.
  void Refresh();

  // The commands, on the selected entry where they need one.
  void NewEntry();
  void EditEntry();
  void RenameEntry();
  void DeleteEntry();

  QString SelectedName() const;
  void Select(const QString& name);

  static constexpr std::uint32_t kRefreshMs = 1000;

 private:
  void Show(DWORD loadResult);
  void UpdateActions();
  // Tells the user why a change did not happen, in the service's words.
  void ShowError(DWORD code);
  // Shows the file as it is now and the entry the dialog made or changed.
  void AfterDialog(DWORD result, const QString& entry);

  Phonebook book_;
  bool usable_ = false;
  std::vector<PhonebookEntry> shown_;
  QString shownProblem_;

  QTreeWidget* list_ = nullptr;
  QWidget* problemBar_ = nullptr;
  QLabel* problem_ = nullptr;
  QLabel* status_ = nullptr;
  QAction* new_ = nullptr;
  QAction* edit_ = nullptr;
  QAction* rename_ = nullptr;
  QAction* delete_ = nullptr;
  QAction* close_ = nullptr;
  TTimer* refresh_ = nullptr;
};

}  // namespace kes::ras
