#pragma once

#include <QString>
#include <cstdint>
#include <vector>

#include "ras/Ras.h"

// The dial engine: one phonebook entry at a time, each progress report a
// line of the progress window, redials after a busy line up to the set
// number, MultiDial when they are used up, and the one-connection rule.
// Its state is the program's, for as long as it runs.

// The latest enumeration of active connections; its first record is the
// connection HangUp acts on.
extern std::vector<RASCONN> ActiveConnections;
// Busy retries of the current dial. A byte, as it always was: it counts up
// twice per redial and R + 10 after a fatal error wraps at 256.
extern std::uint8_t RetryCount;
// Set by Redial before it dials; cleared by every progress report.
extern bool Redialing;
// Set just before the progress window is closed because the line stands, so
// that closing it does not hang up.
extern bool ConnectedClose;
extern QString CurrentEntry;
extern QString MainEntry;
extern QString RememberedUser;
extern QString RememberedPassword;
extern RASENTRY EntryProperties;

void Dial(const QString& entry, const QString& userName, const QString& password);
// Dial with the credentials of the entry's profile.
void DialStored(const QString& entry);
// Hang up and dial the current entry again.
void Redial();
// True when the service accepted the hang-up of the active connection.
bool HangUp();
// Active connections, -1 when they cannot be enumerated.
int CountConnections();
void VerifyEnumeration();
// The progress function handed to the service.
void DialNotify(unsigned message, RASCONNSTATE state, DWORD error);
// One progress line.
QString StateText(DWORD state, DWORD error);
void ContinueMultiDial();

namespace kes::dial {
enum class ErrorKind { None, Retry, Fatal };
ErrorKind Classify(DWORD error);
// Back to the state of a fresh program run (tests).
void Reset();
}  // namespace kes::dial
