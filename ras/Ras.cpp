/*
 * Chooses the remote access service the program talks to, holds the English error texts, and
 * forwards each system-shaped entry point to the current service. Service() prefers a service
 * installed through SetService and otherwise builds the default one on first use. Each Ras*
 * function looks the service up again on every call, so installing or clearing one takes effect at
 * the next call. ErrorText turns a result code into text through SystemText, the same catalogue
 * lookup the service's other texts use, so the language follows the locale.
 */
#include "ras/Ras.h"

#include <QHash>
#include <cstdio>

#include "ras/ServiceText.h"
#include "ras/sim/SimulatedLine.h"

// The destructor is defined here, in the library that exports the class, and not inline in every
// user of the header.
RasService::~RasService() = default;

namespace kes::ras {

namespace {

// Not owned. Null means the default service is used. It is read and written without locking, which
// relies on every call being made on the GUI thread, as Ras.h requires.
RasService* installed = nullptr;

// The function-local static is initialised once, on the first call, and the language guarantees
// that initialisation runs only once.
RasService& DefaultService() {
  // Never destroyed: its timers must not outlive the event loop's thread data
  // at exit, and nothing is left to flush (the phonebook is written at once).
  static RasService* service = [] {
    // An unset or empty variable and the value "sim" select the simulated service silently. Any
    // other value prints a notice on stderr and still selects it, so the program runs in every
    // case.
    const QString name = qEnvironmentVariable("KESTRELON_RAS");
    if (!name.isEmpty() && name != QLatin1StringView("sim")) {
      const QString message =
          QStringLiteral(
              "kestrelon: KESTRELON_RAS=%1 names no remote access service known "
              "here; using the simulated line service (sim).\n")
              .arg(name);
      std::fputs(message.toLocal8Bit().constData(), stderr);
    }
    // The cast makes the lambda's deduced return type the base pointer, which is the type of
    // `service`.
    return static_cast<RasService*>(new SimulatedLineService());
  }();
  return *service;
}

// Each under kMaxErrorTextBytes, in plain ASCII (the German ones too, in UTF-8).
const QHash<DWORD, const char*>& Texts() {
  // Built once on the first call; the keys are result codes and the values are the English texts.
  // 1223 is the value Ras.h gives ERROR_CANCELLED.
  static const QHash<DWORD, const char*> texts = {
      {ERROR_INVALID_HANDLE, "The connection handle is not valid; the connection may have ended."},
      {ERROR_INVALID_PARAMETER, "A value passed to the remote access service is not valid."},
      {ERROR_INVALID_NAME,
       "The entry name is not valid: use 1 to 256 characters and no control characters."},
      {ERROR_ALREADY_EXISTS, "A phonebook entry with this name already exists."},
      {ERROR_INVALID_PORT_HANDLE, "The port handle is not valid."},
      {ERROR_PORT_ALREADY_OPEN, "The modem or port is already in use by another connection."},
      {ERROR_BUFFER_TOO_SMALL, "The buffer given is too small for the result."},
      {ERROR_PORT_NOT_CONNECTED, "The connection is not established yet."},
      {ERROR_CANNOT_OPEN_PHONEBOOK, "The phonebook file cannot be opened."},
      {ERROR_CANNOT_LOAD_PHONEBOOK, "The phonebook file cannot be loaded."},
      {ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, "There is no phonebook entry with this name."},
      {ERROR_CANNOT_WRITE_PHONEBOOK, "The phonebook file cannot be written."},
      {ERROR_CORRUPT_PHONEBOOK, "The phonebook file is damaged and was left as it is."},
      {ERROR_PORT_DISCONNECTED, "The port was disconnected."},
      {ERROR_REMOTE_DISCONNECTION, "The remote computer hung up."},
      {ERROR_HARDWARE_FAILURE, "The modem or other device reported a hardware failure."},
      {ERROR_USER_DISCONNECTION, "The connection was ended by the user."},
      {ERROR_INVALID_SIZE, "A record passed to the remote access service has a wrong size."},
      {ERROR_PORT_NOT_AVAILABLE, "The port is in use or is not set up for dialling out."},
      {ERROR_CANNOT_GET_LANA, "No network adapter number could be assigned to the connection."},
      {ERROR_SERVER_NOT_RESPONDING, "The server does not respond."},
      {ERROR_FROM_DEVICE, "The modem or other device reported an error."},
      {ERROR_DEVICE_NOT_READY, "The modem or other device is not ready."},
      {ERROR_NO_CONNECTION, "The connection was lost."},
      {ERROR_UNRECOGNIZED_RESPONSE, "The modem gave an answer that could not be understood."},
      {ERROR_DEVICE_DOES_NOT_EXIST, "The modem or other device does not exist or is not set up."},
      {ERROR_LINE_BUSY, "The line is busy."},
      {ERROR_VOICE_ANSWER, "A person answered instead of a modem."},
      {ERROR_NO_ANSWER, "Nobody answered the call."},
      {ERROR_NO_CARRIER, "No carrier: the remote modem answered but no connection came about."},
      {ERROR_NO_DIALTONE, "No dial tone: check that the modem is plugged into the phone line."},
      {ERROR_AUTHENTICATION_FAILURE,
       "Access denied: the server did not accept the user name or password."},
      {ERROR_RASAPI_NOT_BOUND, "No remote access service is available."},
      {ERROR_PPP_TIMEOUT, "The remote computer did not answer in time while setting up PPP."},
      {ERROR_PPP_REMOTE_TERMINATED, "The remote computer ended the PPP connection."},
      {ERROR_PPP_NO_RESPONSE, "The remote computer does not respond to PPP."},
      {1223, "The operation was cancelled."},  // a dialog of the service, closed by the user
  };
  return texts;
}

}  // namespace

// The default service is built only when Service() is called with nothing installed, so code that
// installs its own service first never creates it.
RasService& Service() {
  return installed ? *installed : DefaultService();
}

// Only the pointer is kept. The caller keeps ownership, and the service must stay alive until it
// is replaced or cleared with nullptr.
void SetService(RasService* service) {
  installed = service;
}

// The catalogue lookup runs on the pattern, before arg() fills in the number, so the key matches:
// code 9999 gives "Unknown error 9999." or, under a German locale, "Unbekannter Fehler 9999.".
QString ErrorText(DWORD code) {
  if (const char* text = Texts().value(code, nullptr)) return SystemText(text);
  return SystemText("Unknown error %1.").arg(code);
}

}  // namespace kes::ras

using kes::ras::Service;

// Each wrapper passes its arguments and result through unchanged. The two enumerators may return
// ERROR_BUFFER_TOO_SMALL with the needed count, which RasEnumerateAll retries.
DWORD RasEnumEntriesA(std::vector<RASENTRYNAME>& entries, DWORD& count) {
  return Service().EnumEntries(entries, count);
}
DWORD RasEnumConnectionsA(std::vector<RASCONN>& connections, DWORD& count) {
  return Service().EnumConnections(connections, count);
}
DWORD RasDialA(const RASDIALPARAMS& params, RasDialFunc notify, HRASCONN& handle) {
  // `notify` is taken by value, so it is moved on rather than copied a second time.
  return Service().Dial(params, std::move(notify), handle);
}
DWORD RasHangUpA(HRASCONN handle) {
  return Service().HangUp(handle);
}
DWORD RasGetErrorStringA(DWORD code, QString& text) {
  return Service().GetErrorString(code, text);
}
DWORD RasGetEntryDialParamsA(RASDIALPARAMS& params, bool& passwordSaved) {
  return Service().GetEntryDialParams(params, passwordSaved);
}
DWORD RasSetEntryDialParamsA(const RASDIALPARAMS& params, bool removePassword) {
  return Service().SetEntryDialParams(params, removePassword);
}
DWORD RasRenameEntryA(const QString& oldName, const QString& newName) {
  return Service().RenameEntry(oldName, newName);
}
DWORD RasDeleteEntryA(const QString& name) {
  return Service().DeleteEntry(name);
}
DWORD RasCreatePhonebookEntryA(QWidget* owner) {
  return Service().CreatePhonebookEntry(owner);
}
DWORD RasEditPhonebookEntryA(QWidget* owner, const QString& name) {
  return Service().EditPhonebookEntry(owner, name);
}
DWORD RasGetProjectionInfoA(HRASCONN handle, DWORD protocol, RASPPPIP& info) {
  return Service().GetProjectionInfo(handle, protocol, info);
}
DWORD RasGetConnectionStatistics(HRASCONN handle, RAS_STATS& stats) {
  return Service().GetConnectionStatistics(handle, stats);
}

extern "C" DWORD RasGetEntryPropertiesA(const char* entryName, RASENTRY* entry) {
  // Null pointers are refused before the service is looked up. The name is read as UTF-8.
  if (!entryName || !entry) return ERROR_INVALID_PARAMETER;
  return Service().GetEntryProperties(QString::fromUtf8(entryName), *entry);
}

// The older name the run-time lookup falls back to.
extern "C" KES_RAS_EXPORT DWORD RasGetEntryProperties(const char* entryName, RASENTRY* entry) {
  // Forwards, so both exported names behave alike, including the null checks.
  return RasGetEntryPropertiesA(entryName, entry);
}
