#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <vector>

#include "ras/Ras.h"
#include "ras/kes_ras_export.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class TTimer;

// The remote access service's own connection monitor: a window listing the
// active connections with their device, state, time connected, line speed,
// bytes sent and received and IP address, refreshed every second, from
// which a connection can be hung up. The program reaches it the system's
// way, by looking up RasMonitorDlgA in this library at run time; the tray
// also keeps one non-modal instance open beside it (ShowMonitorWindow).

// The record RasMonitorDlgA takes. dwSize carries the size the system's
// record has (kRasMonitorDlgSize), whatever sizeof says on this machine: it
// marks the version of the record, as it always did. Only hwndOwner is used;
// dwError receives the result of a call that got as far as the window.
struct RASMONITORDLG {
  DWORD dwSize = 0;
  QWidget* hwndOwner = nullptr;
  DWORD dwFlags = 0;
  DWORD dwStartPage = 0;
  std::int32_t xDlg = 0;
  std::int32_t yDlg = 0;
  DWORD dwError = 0;
  std::uintptr_t reserved = 0;
  std::uintptr_t reserved2 = 0;
};
inline constexpr DWORD kRasMonitorDlgSize = 36;

// Shows the monitor modally over `info->hwndOwner` (or centred on the screen
// when that is null or hidden), with the connection on the device
// `deviceName` (UTF-8; null or empty: none in particular) selected. 0 when
// the user closed it; ERROR_INVALID_PARAMETER without a record,
// ERROR_INVALID_SIZE for a record whose dwSize is not 36.
extern "C" KES_RAS_EXPORT DWORD RasMonitorDlgA(const char* deviceName, RASMONITORDLG* info);

namespace kes::ras {

class KES_RAS_EXPORT RasMonitorDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RasMonitorDialog(QWidget* parent = nullptr);
  ~RasMonitorDialog() override;

  // Reads the connection table and the figures of each connection again;
  // the timer does this every second.
  void Refresh();

  // The connection on this device, if there is one.
  void SelectDevice(const QString& deviceName);
  // 0 when nothing is selected.
  HRASCONN SelectedHandle() const;

  // Asks, then hangs up the selected connection; a failure is told in the
  // service's words.
  void HangUpSelected();

  static constexpr std::uint32_t kRefreshMs = 1000;

 private:
  struct Row {
    RASCONN connection;
    bool connected = false;
    RAS_STATS stats;
    QString ipAddress;
  };

  std::vector<Row> ReadRows(QString* problem) const;
  void ShowRows();
  void ShowDetails();
  const Row* Selected() const;

  std::vector<Row> rows_;
  QString problem_;

  QStackedWidget* pages_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* device_ = nullptr;
  QLabel* deviceType_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* duration_ = nullptr;
  QLabel* speed_ = nullptr;
  QLabel* sent_ = nullptr;
  QLabel* received_ = nullptr;
  QLabel* address_ = nullptr;
  QPushButton* hangUp_ = nullptr;
  TTimer* refresh_ = nullptr;
};

// Opens the one non-modal monitor of the process, or raises it when it is
// already open, with the connection on `deviceName` selected when given. It
// closes (and goes away) on its Close button. Returns it.
KES_RAS_EXPORT RasMonitorDialog* ShowMonitorWindow(const QString& deviceName = {});

// "hh:mm:ss" for a span of milliseconds; the hours go past 99 when they must.
KES_RAS_EXPORT QString FormatDuration(std::uint64_t ms);

// The library file in which the program looks up RasMonitorDlgA: this one,
// beside the program. Tests point it elsewhere; empty goes back.
KES_RAS_EXPORT QString MonitorLibraryPath();
KES_RAS_EXPORT void SetMonitorLibraryPath(const QString& path);

}  // namespace kes::ras
