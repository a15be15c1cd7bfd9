#pragma once

#include <QHash>
#include <QString>

#include "platform/kes_platform_export.h"

// A string table: texts by 16-bit identifier, as a deliverable carries them.
// The data file holds sections "[name]"; a table is one section, optionally
// with the entries of a second section laid over it. Lines are "<id><TAB><text>" with \n, \r, \t and \\ as escapes;
// lines starting with '#' and empty lines are skipped.
class KES_PLATFORM_EXPORT TStringTable {
 public:
  TStringTable() = default;
  // Parses `data`: section `base`, overlaid by section `overlay` when given.
  // With `maxGermanId` > 0 only the identifiers 1..max and 1001..1000+max are
  // kept (a deliverable that carries part of the catalogue).
  static TStringTable Parse(const QByteArray& data, const QString& base,
                            const QString& overlay = {}, int maxGermanId = 0);
  // Loads from a file or Qt resource path; an unreadable file gives an empty
  // table (every lookup is then empty).
  static TStringTable Load(const QString& path, const QString& base,
                           const QString& overlay = {}, int maxGermanId = 0);

  // The text of `id`, empty when there is none.
  QString Text(int id) const { return texts_.value(id); }
  bool Contains(int id) const { return texts_.contains(id); }
  int Count() const { return static_cast<int>(texts_.size()); }

 private:
  QHash<int, QString> texts_;
};
