#pragma once

// What the tests of dialling share, with or without the tray window: the
// lines of a private phonebook on the simulated line service, the settings
// of a program that has run before, the progress window's lines as they
// come, and program time moved on until something holds.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QFile>
#include <QListWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dialing/Dial.h"
#include "dialing/connect.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "ras/sim/Phonebook.h"
#include "ras/sim/SimulatedLine.h"
#include "shell/kesoptions.h"
#include "shell/sprache.h"
#include "support/TestSupport.h"

namespace kes::test {

// Longer than anything a dial test waits for in program time.
inline constexpr std::uint32_t kPatience = 10 * 60 * 1000;
inline constexpr std::uint32_t kNever = 0xFFFFFFFFu;

// `entries` as the whole phonebook, a fresh simulated line service in use
// (kept in `service`), and the settings of a program that has started
// before and shows no tutorial hints, then whatever `stored` writes.
inline void PrepareLines(const std::vector<kes::ras::PhonebookEntry>& entries,
                         const std::function<void(TRegistry&)>& stored,
                         std::unique_ptr<kes::ras::SimulatedLineService>& service) {
  kes::dial::Reset();
  QFile::remove(kes::ras::PhonebookPath());
  kes::ras::Phonebook book(kes::ras::PhonebookPath(), kes::ras::Phonebook::WhenMissing::Empty);
  ASSERT_EQ(book.Load(), 0u);
  for (const auto& e : entries) ASSERT_EQ(book.Add(e), 0u);
  service = std::make_unique<kes::ras::SimulatedLineService>();
  kes::ras::SetService(service.get());
  TRegistry reg;
  reg.OpenKey(kKesKey, true);
  reg.WriteInteger(QStringLiteral("FirstRun"), 0);
  reg.OpenKey(kSettingsKey, true);
  reg.WriteBool(QStringLiteral("Tutorial"), false);
  if (stored) stored(reg);
}

// What the progress window showed: every line across clears, its caption
// at each change, and the entry of each dial (at the dial's first line).
struct ProgressRecord {
  QStringList history;
  QStringList captions;
  QStringList dials;

  void Follow(TConnectForm* window) {
    QObject::connect(window->ListBox()->model(), &QAbstractItemModel::rowsInserted,
                     [this, window](const QModelIndex&, int first, int last) {
                       for (int i = first; i <= last; ++i) {
                         history << window->ListBox()->item(i)->text();
                         if (history.last() == LoadText(TextId::FirstStateLine, LanguageOffset()))
                           dials << kes::dial::Engine().CurrentEntry;
                       }
                     });
    QObject::connect(window, &QWidget::windowTitleChanged, [this](const QString& t) { captions << t; });
  }
  int Count(const QString& line) const { return static_cast<int>(history.count(line)); }
};

// Moves program time on until `done` holds; the time that took (every delay
// of the line and every timer of a dial is a multiple of the 100 ms step),
// or kNever.
inline std::uint32_t Until(ManualClock& clock, const std::function<bool()>& done) {
  const std::uint32_t from = GetTickCount();
  if (!clock.AdvanceUntil(done, kPatience)) return kNever;
  return GetTickCount() - from;
}

}  // namespace kes::test
