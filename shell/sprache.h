#pragma once

#include <QString>
#include <QStringList>

class QObject;

// The program's bilingual text catalogue: German text N at identifier N,
// its English twin at 1000 + N. Callers name the German identifier and add
// the language offset (0 German, 1000 English).

// The language offset in use: 0 German, 1000 English. English until the
// program has read its settings and says which one the user chose.
int LanguageOffset();
void SetLanguageOffset(int offset);

// The catalogue texts the program names in its code: name, German
// identifier, and how many "%s" the code fills in. Every one has its German
// text at the identifier and its English one at 1000 + it.
#define KES_CATALOGUE_TEXTS(X)                                                    \
  X(MenuSettings, 1, 0) /* the tray menu */                                       \
  X(MenuInfo, 2, 0)                                                               \
  X(MenuExit, 3, 0)                                                               \
  X(ErrorPrefix, 53, 0)           /* before a failure's text in the progress */   \
  X(FirstStateLine, 54, 0)        /* the line of state n is FirstStateLine + n */ \
  X(ConnectingToDevice, 56, 1)    /* the device's name */                         \
  X(ConnectedToDeviceType, 57, 1) /* the device's type */                         \
  X(StateInteractive, 76, 0)                                                      \
  X(StateRetryAuthentication, 77, 0)                                              \
  X(StateCallbackSetByCaller, 78, 0)                                              \
  X(StatePasswordExpired, 79, 0)                                                  \
  X(StateConnected, 80, 0)                                                        \
  X(StateDisconnected, 81, 0)                                                     \
  X(ConnectionsNotListed, 82, 0)                                                  \
  X(ErrorRedialCannotFix, 83, 2) /* the error's number, its text */               \
  X(AnErrorOccurred, 84, 0)                                                       \
  X(BeginRedial, 85, 2) /* this try, all tries */                                 \
  X(BeginOnceDeviceReset, 86, 0)                                                  \
  X(PleaseWait, 87, 0)                                                            \
  X(RetriesUsedUp, 88, 0)                                                         \
  X(CloseWindowInOneSecond, 89, 0)                                                \
  X(OnlyOneConnectionHangUp, 90, 0)                                               \
  X(ConnectToCaption, 91, 1) /* the entry */                                      \
  X(DialFailed, 92, 1)       /* the service's error text */                       \
  X(ErrorCaption, 93, 0)                                                          \
  X(HintCaption, 94, 0)                                                           \
  X(DisasterCaption, 100, 0)                                                      \
  X(FatalDialErrorCaption, 101, 0)                                                \
  X(RetriesUsedUpLine, 102, 0)                                                    \
  X(OnlyOneConnectionCaption, 103, 0)                                             \
  X(FatalErrorCaption, 104, 0)                                                    \
  X(CancelDialingQuestion, 107, 0)                                                \
  X(HintHowToStopDialing, 108, 0)                                                 \
  X(QuestionCaption, 109, 0)                                                      \
  X(OptionsCaption, 110, 0)                                                       \
  X(HintDoNotShowAgain, 122, 0)                                                   \
  X(HintDidYouKnow, 123, 0)                                                       \
  X(AdviceCaption, 124, 0)                                                        \
  X(CannotStartProgram, 161, 1) /* the program's line */                          \
  X(SystemTooOld, 163, 0)                                                         \
  X(HintSizeIsKept, 181, 0)                                                       \
  X(CredentialsCaption, 188, 0)

enum class TextId : int {
#define KES_TEXT_ID(name, id, placeholders) name = id,
  KES_CATALOGUE_TEXTS(KES_TEXT_ID)
#undef KES_TEXT_ID
};

// A text counted from the first of a range (the state lines).
constexpr TextId operator+(TextId first, int n) {
  return static_cast<TextId>(static_cast<int>(first) + n);
}

// The text of `id` + `offset`; empty when there is none.
QString LoadText(int id, int offset);
inline QString LoadText(TextId id, int offset) {
  return LoadText(static_cast<int>(id), offset);
}
// The text of exactly `id` (the caller has added the offset).
QString LoadRawText(int id);

// Number of fields of `text` split at `separator`: 0 for an empty text,
// otherwise the occurrences of the separator plus one.
int CountFields(const QString& text, const QString& separator);
// Field `n` (1-based) of `text` split at `separator`; empty when out of range.
QString GetField(const QString& text, const QString& separator, int n);

// Fills the "%s" placeholders of a catalogue text from the left, one
// argument each; placeholders without an argument stay empty.
QString Format(const QString& text, const QStringList& args);

// Re-captions every window of the application by the `Tag` numbers of their
// controls, and sets the tray tooltip to the language's name.
void TranslateApplication(int offset);
// The same for one window's controls (not the window itself).
void TranslateForm(QObject* form, int offset);
