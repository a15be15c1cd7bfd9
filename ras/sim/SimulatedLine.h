#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "ras/Ras.h"
#include "ras/kes_ras_export.h"

// The simulated line service: the remote access service the program uses
// when no real one is configured. Its phonebook is the file of Phonebook.h;
// a dial runs the sequence of connection states a modem goes through, on
// timers in program time (kes::clock), and ends the way the entry's line
// behaviour says.
//
// Reports of one dial, with the program time before each (milliseconds):
//
//   OpenPort 0, PortOpened 300, ConnectDevice 500, then
//     connect:    DeviceConnected 6000 (dialling, ringing, modem training),
//                 AllDevicesConnected 200, Authenticate 300, AuthNotify 800,
//                 Authenticated 700, Connected 500  (9.3 s in all)
//     busy:       ConnectDevice + ERROR_LINE_BUSY after 3500
//     noanswer:   ConnectDevice + ERROR_NO_ANSWER after 30000 of ringing
//     nocarrier:  ConnectDevice + ERROR_NO_CARRIER after 7000 (it rang and
//                 answered, the modems did not agree)
//     nodialtone: ConnectDevice + ERROR_NO_DIALTONE after 1500
//     authfail:   as connect up to Authenticate, then Authenticate +
//                 ERROR_AUTHENTICATION_FAILURE after 1500; also whenever the
//                 dialled user name or password is not the one the entry's
//                 AcceptUser / AcceptPassword asks for
//     drop:N:     as connect; N program seconds after Connected the
//                 connection leaves the table. The progress function hears
//                 nothing more after Connected (the dialler is done with it),
//                 so the next enumeration is how the program finds out.
//
// The next report is timed from the return of the previous one, so a
// progress function that waits (processing events) is never entered again
// for the same dial and the order holds. A failed dial leaves the connection
// table just before its error report is delivered; a connected one is in the
// table as connected when Connected is delivered.
//
// The n-th dial of an entry in this program run takes the n-th word of its
// behaviour (the last repeats); the count lives in the service object, is
// carried along by a rename and forgotten by a delete. A device is one line:
// dialling while another connection of this service, or of another program
// of the user, uses the same device name fails at once with
// ERROR_PORT_ALREADY_OPEN.
//
// The connection table is the user's, not the program's (LineTable.h): the
// enumeration lists the other programs' connections too (statistics and
// projection work on them), and a hang-up of one of them marks it; its owner
// sees the mark within a second of program time (and at every enumeration):
// a line that stood leaves its table as a dropped one does, a dial in
// progress gets RASCS_Disconnected with ERROR_USER_DISCONNECTION as its last
// report. Service objects of one program keep their lines apart.
//
// Dial parameters: the user name is always stored; the password is stored
// (and reported as saved) unless removePassword is set, which clears it. An
// empty password stored this way is a saved empty password: what was set is
// what reads back. Rename to the same name succeeds and changes nothing.
//
// Statistics and the IP projection come from the real interface of the
// default route ("lo" when there is none), counted from the moment the
// connection stood; both give ERROR_PORT_NOT_CONNECTED while it is dialled.
//
// Creating and editing an entry run the dialog of PhonebookDialog.h (Cancel
// gives ERROR_CANCELLED; an edit that renames carries the dial count along);
// the phonebook window is the phonebook tool beside the program, started on
// this service's phonebook file. SetPhonebookDialogs replaces any of them.
namespace kes::ras {

inline constexpr std::uint32_t kPortOpenMs = 300;
inline constexpr std::uint32_t kConnectDeviceMs = 500;
inline constexpr std::uint32_t kDeviceConnectedMs = 6000;
inline constexpr std::uint32_t kAllDevicesMs = 200;
inline constexpr std::uint32_t kAuthenticateMs = 300;
inline constexpr std::uint32_t kAuthNotifyMs = 800;
inline constexpr std::uint32_t kAuthenticatedMs = 700;
inline constexpr std::uint32_t kConnectedMs = 500;
inline constexpr std::uint32_t kBusyMs = 3500;
inline constexpr std::uint32_t kNoAnswerMs = 30000;
inline constexpr std::uint32_t kNoCarrierMs = 7000;
inline constexpr std::uint32_t kNoDialToneMs = 1500;
inline constexpr std::uint32_t kAuthFailMs = 1500;

// Replacements for the service's own dialogs. Each returns what the service
// method returns (0 when the user confirmed).
struct PhonebookDialogs {
  std::function<DWORD(QWidget* owner)> createEntry;
  std::function<DWORD(QWidget* owner, const QString& name)> editEntry;
  std::function<bool()> openWindow;
};
// Process-wide; an empty member means the service's own.
KES_RAS_EXPORT void SetPhonebookDialogs(PhonebookDialogs dialogs);

class KES_RAS_EXPORT SimulatedLineService final : public RasService {
 public:
  SimulatedLineService();
  ~SimulatedLineService() override;
  SimulatedLineService(const SimulatedLineService&) = delete;
  SimulatedLineService& operator=(const SimulatedLineService&) = delete;

  DWORD EnumEntries(std::vector<RASENTRYNAME>& entries, DWORD& count) override;
  DWORD EnumConnections(std::vector<RASCONN>& connections, DWORD& count) override;
  DWORD Dial(const RASDIALPARAMS& params, RasDialFunc notify, HRASCONN& handle) override;
  DWORD HangUp(HRASCONN handle) override;
  // ERROR_CORRUPT_PHONEBOOK also tells where the phonebook file is.
  DWORD GetErrorString(DWORD code, QString& text) override;
  DWORD GetEntryDialParams(RASDIALPARAMS& params, bool& passwordSaved) override;
  DWORD SetEntryDialParams(const RASDIALPARAMS& params, bool removePassword) override;
  DWORD RenameEntry(const QString& oldName, const QString& newName) override;
  DWORD DeleteEntry(const QString& name) override;
  DWORD CreatePhonebookEntry(QWidget* owner) override;
  DWORD EditPhonebookEntry(QWidget* owner, const QString& name) override;
  DWORD GetEntryProperties(const QString& name, RASENTRY& entry) override;
  DWORD GetProjectionInfo(HRASCONN handle, DWORD protocol, RASPPPIP& info) override;
  DWORD GetConnectionStatistics(HRASCONN handle, RAS_STATS& stats) override;
  bool OpenPhonebookWindow() override;

  // Dials of the entry in this program run so far.
  int Attempts(const QString& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace kes::ras
