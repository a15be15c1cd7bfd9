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

// The text of `id` + `offset`; empty when there is none.
QString LoadText(int id, int offset);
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
