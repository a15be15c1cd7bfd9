/*
 * Reads a string table from text data split into sections. Header lines choose which map the
 * following entries go into. Entries of the overlay section then replace base entries with the
 * same id. Finally, ids outside the kept range are dropped. Load only reads the file and hands its
 * bytes to Parse.
 */
#include "platform/StringTable.h"

#include <QFile>

namespace {

QString Unescape(QByteArrayView raw) {
  QByteArray out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // A backslash at the very end of the text is kept as it is.
    if (c != '\\' || i + 1 == raw.size()) {
      out.append(c);
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'n': out.append('\n'); break;
      case 'r': out.append('\r'); break;
      case 't': out.append('\t'); break;
      case '\\': out.append('\\'); break;
      default:  // not an escape: keep both characters
        out.append('\\');
        out.append(e);
    }
  }
  return QString::fromUtf8(out);
}

// A maxGermanId of 0 or less keeps everything; with 5, the ids 1..5 and 1001..1005 are kept.
bool InRange(int id, int maxGermanId) {
  if (maxGermanId <= 0) return true;
  return (id >= 1 && id <= maxGermanId) || (id >= 1001 && id <= 1000 + maxGermanId);
}

}  // namespace

TStringTable TStringTable::Parse(const QByteArray& data, const QString& base,
                                 const QString& overlay, int maxGermanId) {
  QHash<int, QString> baseTexts, overlayTexts;
  QHash<int, QString>* into = nullptr;
  const QByteArray baseHeader = '[' + base.toUtf8() + ']';
  // Headers must match exactly, brackets included. An empty overlay gives an empty header, which
  // no line reaches here, since empty lines are skipped first.
  const QByteArray overlayHeader = overlay.isEmpty() ? QByteArray() : '[' + overlay.toUtf8() + ']';
  for (qsizetype start = 0; start < data.size();) {
    qsizetype end = data.indexOf('\n', start);
    if (end < 0) end = data.size();
    QByteArrayView line(data.constData() + start, end - start);
    start = end + 1;
    // Accepts CRLF line ends.
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (line.startsWith('[')) {
      // A header of any other section stops collecting until base or overlay comes again; lines
      // before the first header are ignored.
      into = line == baseHeader ? &baseTexts : (line == overlayHeader ? &overlayTexts : nullptr);
      continue;
    }
    if (!into) continue;
    const qsizetype tab = line.indexOf('\t');
    // A line with no tab, or with the tab first (no id), is skipped.
    if (tab <= 0) continue;
    bool ok = false;
    const int id = line.first(tab).toInt(&ok);
    if (!ok || id < 0 || id > 0xFFFF) continue;
    // A repeated id within one section keeps the later text.
    into->insert(id, Unescape(line.sliced(tab + 1)));
  }
  // The overlay wins over base for ids present in both.
  for (auto it = overlayTexts.cbegin(); it != overlayTexts.cend(); ++it) baseTexts.insert(it.key(), it.value());
  TStringTable table;
  for (auto it = baseTexts.cbegin(); it != baseTexts.cend(); ++it)
    if (InRange(it.key(), maxGermanId)) table.texts_.insert(it.key(), it.value());
  return table;
}

TStringTable TStringTable::Load(const QString& path, const QString& base, const QString& overlay,
                                int maxGermanId) {
  QFile file(path);
  // An unreadable file gives an empty table.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return Parse(file.readAll(), base, overlay, maxGermanId);
}
