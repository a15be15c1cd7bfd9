#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "ras/sim/Phonebook.h"
#include "ras/Ras.h"
#include "ras/kes_ras_export.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;

// The simulated line service's own dialog for creating and editing a
// phonebook entry, and the small functions that run it over a phonebook.
// The service, the program and the phonebook tool all use these, so an entry
// looks and is checked the same wherever it is made.
namespace kes::ras {

// What the user sees when an entry name cannot be used, or empty when it
// can. The same words in the entry dialog and in the tool's rename.
KES_RAS_EXPORT QString EntryNameProblem(const QString& name);
// What the user sees when another entry already has the name.
KES_RAS_EXPORT QString EntryNameTakenProblem(const QString& name);
// A name or word the user typed, in quotes and cut short to fit a message.
KES_RAS_EXPORT QString QuotedForMessage(const QString& text);

class KES_RAS_EXPORT PhonebookEntryDialog : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { Create, Edit };

  explicit PhonebookEntryDialog(Mode mode, QWidget* parent = nullptr);
  ~PhonebookEntryDialog() override;

  // Fills the fields. In Edit mode the entry's name is the one it may keep.
  void SetEntry(const PhonebookEntry& entry);
  // What the fields hold; meaningful once Problem() is empty.
  PhonebookEntry Entry() const;

  // Asked on OK whether another entry already has the name.
  void SetNameTaken(std::function<bool(const QString& name)> taken) {
    nameTaken_ = std::move(taken);
  }

  // The first thing that keeps OK from closing, and the field it is in.
  QString Problem(QWidget** field = nullptr) const;

  // Closes only with an entry that can be written; otherwise tells the user
  // what is wrong and stays open at that field.
  void accept() override;

 private:
  void BuildForm();

  Mode mode_;
  QString originalName_;
  std::function<bool(const QString&)> nameTaken_;

  QLineEdit* name_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* deviceName_ = nullptr;
  QComboBox* deviceType_ = nullptr;
  QComboBox* speed_ = nullptr;
  QComboBox* behaviour_ = nullptr;
  QLineEdit* acceptUser_ = nullptr;
  QLineEdit* acceptPassword_ = nullptr;
  QCheckBox* showAcceptPassword_ = nullptr;
  QLineEdit* dialUser_ = nullptr;
  QLineEdit* dialPassword_ = nullptr;
  QCheckBox* showDialPassword_ = nullptr;
  QCheckBox* savePassword_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

// Runs the entry dialog empty (the defaults of a new entry) and adds what the
// user confirmed to `book`. 0, ERROR_CANCELLED, or the error of the write.
// `created` receives the new entry's name.
KES_RAS_EXPORT DWORD CreateEntryWithDialog(QWidget* owner, Phonebook& book,
                                                QString* created = nullptr);
// Runs it filled with the entry `name` and replaces the entry with what the
// user confirmed, a new name included, in one write. 0, ERROR_CANCELLED,
// ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, or the error of the read or write.
// `newName` receives the name the entry has afterwards.
KES_RAS_EXPORT DWORD EditEntryWithDialog(QWidget* owner, Phonebook& book, const QString& name,
                                              QString* newName = nullptr);

// The phonebook tool's file name, and starting it (detached) from `dir` on the
// phonebook at `phonebookPath`. False when it is not there or cannot start.
inline constexpr char kPhonebookToolName[] = "kesphonebook";
KES_RAS_EXPORT bool StartPhonebookTool(const QString& phonebookPath, const QString& dir = {});

}  // namespace kes::ras
