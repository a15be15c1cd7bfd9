#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A text of the program's catalogue (shell/sprache.h).
enum class TextId : int;

class TRegistry;

// The key of the fixed scrambling of a stored password copy.
inline constexpr std::uint16_t kPasswordKey = 7354;
// Where a new profile sends its keep-alive probes until the user says.
inline const QString kDefaultKeepAliveServer = QStringLiteral("www.debian.org");

// What the program keeps beside one phonebook entry: the credentials (the
// service holds them; an own scrambled copy of the password on request),
// whether to ask for them at dial time, the programs started after
// connecting and the keep-alive settings. Stored under
// Connections\<entry name> in the product key.
class TKesConnection {
 public:
  // Raises "Parameter 'name' not correct!" for an empty name; loads.
  explicit TKesConnection(const QString& name);
  TKesConnection(const TKesConnection&) = delete;
  TKesConnection& operator=(const TKesConnection&) = delete;

  void Load();
  // Undoes edits: back to a new profile's values (those given below), the
  // own copy switch to its value at the last Load or Save, then Load; the
  // user name and password are left to Load, which keeps them when the
  // service cannot be read.
  void Reload();
  // Renames the entry when asked to (raises "Cannot rename RAS-Entry" when
  // the service refuses, before anything is written), then writes all.
  void Save();
  // Removes what the program stored for the entry (after the entry is gone).
  void DeleteStored();

  // Each clears Saved, changed or not.
  void SetUserName(const QString& value);
  void SetPassword(const QString& value);
  void Rename(const QString& newName);  // applied by Save
  void SetKeepAlive(std::uint8_t mode, const QString& server, int minutes);
  // On: stays on only when a test write of the credentials to the service
  // succeeds (TestPasswordStore). Off, when it was on: the password is no
  // longer kept; Save removes the own copy and the service's.
  void SetOwnPassword(bool on);

  // Inner steps, public for the options dialog. ReadStoredPassword is true
  // when it found an own copy (and took it as the password).
  void ReadDialParams();
  bool ReadStoredPassword();
  void SaveCredentials();
  bool TestPasswordStore();

  // The registry key of the profile of an entry: one of its own, never
  // another entry's (the rule is told in kesconnection.cpp). It depends on
  // the keys stored, so it is asked again whenever needed.
  static QString KeyOf(const QString& name);
  QString Key() const { return KeyOf(Name); }

  // What the last Load found stored but could not read (a value of another
  // type, or of a size its type cannot have), one line each, naming the
  // entry and the value; such a value counted as absent.
  QStringList Unreadable;

  QStringList Programs;
  bool OwnPassword = false;
  QString Name;
  QString UserName;
  QString Password;  // plain, in memory only
  std::uint8_t KeepAliveMode = 0;  // 0 off, 1 ping, 2 HTTP
  QString KeepAliveServer = kDefaultKeepAliveServer;
  int BeginAfter = 10;  // minutes
  bool Saved = true;
  bool AskForName = false;
  bool AskForPassword = false;
  QString NewName;

 private:
  void WriteOwnCopy(TRegistry& reg) const;
  // The dial parameters to the service; a refusal is told in a message box.
  void StoreDialParams(bool forgetPassword);

  bool forgetPassword_ = false;  // SetOwnPassword(false) since the last Load or Save
  bool storedOwnPassword_ = false;  // OwnPassword as of the last Load or Save
};

// The profiles of the phonebook's entries, in phonebook order.
using TKesConnections = std::vector<std::unique_ptr<TKesConnection>>;

// The index of the profile named exactly `name` (the last one when several
// are, as a list being refreshed may briefly hold), -1 when there is none.
int FindConnection(const TKesConnections& profiles, const QString& name);

// Starts the programs, documents and addresses of the profile's Programs, in
// their order, without taking the focus; the started programs are not
// tracked. Each line that cannot be started gets its own error box, then the
// next line is tried. `text` gives a text of the shell's catalogue in the
// language in use, for the box.
void LaunchPrograms(const TKesConnection& profile,
                    const std::function<QString(TextId id)>& text);
