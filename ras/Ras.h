#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ras/kes_ras_export.h"

class QWidget;

// The remote access service as the program uses it: a phonebook of entries,
// dialing with progress reports, the table of active connections, hang-up,
// error texts, the dial parameters kept per entry, and the service's own
// dialogs. The records and numbers are those of the system's dial-up API, so
// the program reads as it was written; the work is done by a service behind
// RasService (the simulated line service unless KESTRELON_RAS says
// otherwise). Every call and every progress report happens on the GUI thread.

using DWORD = std::uint32_t;
using HRASCONN = std::uint32_t;  // 0 is never a connection

inline constexpr int RAS_MaxEntryName = 256;
inline constexpr int RAS_MaxDeviceName = 128;
inline constexpr int RAS_MaxDeviceType = 16;
inline constexpr int RAS_MaxPhoneNumber = 128;
inline constexpr int UNLEN = 256;
inline constexpr int PWLEN = 256;

// Result codes (0 is success).
enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_HANDLE = 6,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_INVALID_NAME = 123,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_INVALID_PORT_HANDLE = 601,
  ERROR_PORT_ALREADY_OPEN = 602,
  ERROR_BUFFER_TOO_SMALL = 603,
  ERROR_CANNOT_OPEN_PHONEBOOK = 621,
  ERROR_CANNOT_LOAD_PHONEBOOK = 622,
  ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623,
  ERROR_CANNOT_WRITE_PHONEBOOK = 624,
  ERROR_CORRUPT_PHONEBOOK = 625,
  ERROR_PORT_DISCONNECTED = 628,
  ERROR_REMOTE_DISCONNECTION = 629,
  ERROR_HARDWARE_FAILURE = 630,
  ERROR_USER_DISCONNECTION = 631,
  ERROR_INVALID_SIZE = 632,
  ERROR_PORT_NOT_AVAILABLE = 633,
  ERROR_NO_CONNECTION = 668,
  ERROR_PPP_TIMEOUT = 718,
  ERROR_PPP_REMOTE_TERMINATED = 719,
  ERROR_PPP_NO_RESPONSE = 721,
  ERROR_PORT_NOT_CONNECTED = 620,
  ERROR_LINE_BUSY = 676,
  ERROR_VOICE_ANSWER = 677,
  ERROR_NO_ANSWER = 678,
  ERROR_NO_CARRIER = 679,
  ERROR_NO_DIALTONE = 680,
  ERROR_AUTHENTICATION_FAILURE = 691,
  ERROR_CANNOT_GET_LANA = 641,  // the retry list of the dial engine names these too
  ERROR_SERVER_NOT_RESPONDING = 650,
  ERROR_FROM_DEVICE = 652,
  ERROR_DEVICE_NOT_READY = 660,
  ERROR_UNRECOGNIZED_RESPONSE = 674,
  ERROR_DEVICE_DOES_NOT_EXIST = 675,
  ERROR_RASAPI_NOT_BOUND = 711,  // no service at all
  ERROR_CANCELLED = 1223,        // the user cancelled a dialog of the service
};

// States of a dial, as reported to the progress function.
enum RASCONNSTATE : DWORD {
  RASCS_OpenPort = 0,
  RASCS_PortOpened = 1,
  RASCS_ConnectDevice = 2,
  RASCS_DeviceConnected = 3,
  RASCS_AllDevicesConnected = 4,
  RASCS_Authenticate = 5,
  RASCS_AuthNotify = 6,
  RASCS_AuthRetry = 7,
  RASCS_AuthCallback = 8,
  RASCS_AuthChangePassword = 9,
  RASCS_AuthProject = 10,
  RASCS_AuthLinkSpeed = 11,
  RASCS_AuthAck = 12,
  RASCS_ReAuthenticate = 13,
  RASCS_Authenticated = 14,
  RASCS_PrepareForCallback = 15,
  RASCS_WaitForModemReset = 16,
  RASCS_WaitForCallback = 17,
  RASCS_Projected = 18,
  RASCS_StartAuthentication = 19,
  RASCS_CallbackComplete = 20,
  RASCS_LogonNetwork = 21,
  RASCS_Interactive = 4096,
  RASCS_RetryAuthentication = 4097,
  RASCS_CallbackSetByCaller = 4098,
  RASCS_PasswordExpired = 4099,
  RASCS_Connected = 8192,
  RASCS_Disconnected = 8193,
};

struct RASENTRYNAME {
  QString szEntryName;
};

struct RASCONN {
  HRASCONN hrasconn = 0;
  QString szEntryName;
  QString szDeviceType;
  QString szDeviceName;
};

struct RASDIALPARAMS {
  QString szEntryName;
  QString szPhoneNumber;
  QString szCallbackNumber;
  QString szUserName;
  QString szPassword;
  QString szDomain;
};

// The entry's properties the program reads: its device.
struct RASENTRY {
  QString szLocalPhoneNumber;
  QString szDeviceType;  // "modem", "isdn", ...
  QString szDeviceName;
};

struct RASPPPIP {
  DWORD dwError = 0;
  QString szIpAddress;  // dotted IPv4, at most 15 characters
};

// Counters of a connection (for the statistics): what the line carries.
struct RAS_STATS {
  std::uint64_t dwBytesXmited = 0;
  std::uint64_t dwBytesRcved = 0;
  DWORD dwBps = 0;              // line speed, bits per second
  DWORD dwConnectDuration = 0;  // milliseconds since connected
};

inline constexpr DWORD RASP_PppIp = 0x8021;

// The progress function: (message, state, error), the message is always 0.
using RasDialFunc = std::function<void(unsigned message, RASCONNSTATE state, DWORD error)>;

// A remote access service. Implementations: the simulated line service
// (embedded), and services over a real network manager.
class KES_RAS_EXPORT RasService {
 public:
  virtual ~RasService();

  // Fills `entries` up to its size; with more entries than that, returns
  // ERROR_BUFFER_TOO_SMALL and sets `count` to the number needed.
  virtual DWORD EnumEntries(std::vector<RASENTRYNAME>& entries, DWORD& count) = 0;
  // The same for the active connections (including those being dialled).
  virtual DWORD EnumConnections(std::vector<RASCONN>& connections, DWORD& count) = 0;
  // Starts a dial; 0 when started, then progress reports through `notify`,
  // queued to the GUI thread, in order, never from inside Dial itself. The
  // connection is in the table from the start. A dial that fails with an
  // error ends its connection with that report (it has left the table when
  // the report arrives). RASCS_Connected is the last report: a line that
  // drops later is not reported here, it just leaves the table.
  virtual DWORD Dial(const RASDIALPARAMS& params, RasDialFunc notify, HRASCONN& handle) = 0;
  // Ends a connection or a dial in progress (no more reports after it, also
  // when called from inside its own progress function). 0, or
  // ERROR_INVALID_HANDLE for a handle that is not (or no longer) in the
  // table; handles are never reused.
  virtual DWORD HangUp(HRASCONN handle) = 0;
  virtual DWORD GetErrorString(DWORD code, QString& text) = 0;
  // `passwordSaved` tells whether szPassword holds a stored password.
  virtual DWORD GetEntryDialParams(RASDIALPARAMS& params, bool& passwordSaved) = 0;
  virtual DWORD SetEntryDialParams(const RASDIALPARAMS& params, bool removePassword) = 0;
  virtual DWORD RenameEntry(const QString& oldName, const QString& newName) = 0;
  virtual DWORD DeleteEntry(const QString& name) = 0;
  // The service's own dialogs; 0 when the user confirmed.
  virtual DWORD CreatePhonebookEntry(QWidget* owner) = 0;
  virtual DWORD EditPhonebookEntry(QWidget* owner, const QString& name) = 0;
  virtual DWORD GetEntryProperties(const QString& name, RASENTRY& entry) = 0;
  virtual DWORD GetProjectionInfo(HRASCONN handle, DWORD protocol, RASPPPIP& info) = 0;
  virtual DWORD GetConnectionStatistics(HRASCONN handle, RAS_STATS& stats) = 0;
  // The service's own window listing its entries (the phonebook tool);
  // false when it could not be started.
  virtual bool OpenPhonebookWindow() = 0;
};

// The system-shaped entry points, over the service in use.
KES_RAS_EXPORT DWORD RasEnumEntriesA(std::vector<RASENTRYNAME>& entries, DWORD& count);
KES_RAS_EXPORT DWORD RasEnumConnectionsA(std::vector<RASCONN>& connections, DWORD& count);
KES_RAS_EXPORT DWORD RasDialA(const RASDIALPARAMS& params, RasDialFunc notify,
                                   HRASCONN& handle);
// RasEnumEntriesA or RasEnumConnectionsA into `table`, which grows while the
// service says it is too small; a few tries are plenty, though the list may
// grow between two calls.
template <class Record>
DWORD RasEnumerateAll(DWORD (*enumerate)(std::vector<Record>&, DWORD&), std::vector<Record>& table,
                      DWORD& count) {
  DWORD rc = enumerate(table, count);
  for (int attempt = 0; rc == ERROR_BUFFER_TOO_SMALL && attempt < 4; ++attempt) {
    table.resize(std::max<std::size_t>(count, table.size() * 2));
    rc = enumerate(table, count);
  }
  return rc;
}
KES_RAS_EXPORT DWORD RasHangUpA(HRASCONN handle);
KES_RAS_EXPORT DWORD RasGetErrorStringA(DWORD code, QString& text);
KES_RAS_EXPORT DWORD RasGetEntryDialParamsA(RASDIALPARAMS& params, bool& passwordSaved);
KES_RAS_EXPORT DWORD RasSetEntryDialParamsA(const RASDIALPARAMS& params, bool removePassword);
KES_RAS_EXPORT DWORD RasRenameEntryA(const QString& oldName, const QString& newName);
KES_RAS_EXPORT DWORD RasDeleteEntryA(const QString& name);
KES_RAS_EXPORT DWORD RasCreatePhonebookEntryA(QWidget* owner);
KES_RAS_EXPORT DWORD RasEditPhonebookEntryA(QWidget* owner, const QString& name);
KES_RAS_EXPORT DWORD RasGetProjectionInfoA(HRASCONN handle, DWORD protocol, RASPPPIP& info);
KES_RAS_EXPORT DWORD RasGetConnectionStatistics(HRASCONN handle, RAS_STATS& stats);
// Bound by name at run time (see Rasext); exported under both names so the
// lookup finds it the way it finds the system's. The bare name
// "RasGetEntryProperties" has the same signature and is only meant for that
// lookup, so it is not declared here (it would overload the dialer's own
// C++ wrapper of that name). The entry name is UTF-8; null pointers give
// ERROR_INVALID_PARAMETER.
extern "C" KES_RAS_EXPORT DWORD RasGetEntryPropertiesA(const char* entryName, RASENTRY* entry);

namespace kes::ras {
// The service in use: chosen once from KESTRELON_RAS ("sim", the default;
// an unknown name is reported on stderr and the simulated service used).
KES_RAS_EXPORT RasService& Service();
// Tests install their own (or a fresh simulated service); nullptr goes back
// to the default. Not owned.
KES_RAS_EXPORT void SetService(RasService* service);

// Every error text fits the callers' 100-byte buffer with its terminating NUL.
inline constexpr int kMaxErrorTextBytes = 99;
// The common English text of a result code, for services to share; codes
// we do not know read "Unknown error <n>.".
KES_RAS_EXPORT QString ErrorText(DWORD code);
}  // namespace kes::ras
