/*
 * Answers version queries with a fixed system version: the one SetVersion stored until Reset
 * clears it, otherwise one chosen from KESTRELON_WINVER on every call.
 */
#include "platform/WinVersion.h"

#include <QtGlobal>
#include <optional>

namespace {

struct Version {
  std::uint32_t platform, major, minor, build;
};

// While set, the environment variable is not read at all.
std::optional<Version> forced;

Version FromEnvironment() {
  const QString v = qEnvironmentVariable("KESTRELON_WINVER").trimmed().toLower();
  if (v == QLatin1String("nt") || v == QLatin1String("nt5")) return {VER_PLATFORM_WIN32_NT, 5, 0, 2195};
  if (v == QLatin1String("nt4")) return {VER_PLATFORM_WIN32_NT, 4, 0, 1381};
  if (v == QLatin1String("nt3")) return {VER_PLATFORM_WIN32_NT, 3, 51, 1057};
  if (v == QLatin1String("95")) return {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950};
  // Any other value, including unset or empty, gives the 95/98 family.
  return {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222};
}

}  // namespace

bool GetVersionEx(OSVERSIONINFO* info) {
  // Fails without writing anything when the pointer is null or the size field is below 148.
  if (!info || info->dwOSVersionInfoSize < 148) return false;
  const Version v = forced ? *forced : FromEnvironment();
  info->dwPlatformId = v.platform;
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->szCSDVersion[0] = '\0';
  return true;
}

namespace kes::winver {

void SetVersion(std::uint32_t platformId, std::uint32_t major, std::uint32_t minor) {
  // The build number stays 0, unlike every environment choice.
  forced = Version{platformId, major, minor, 0};
}

void Reset() { forced.reset(); }

}  // namespace kes::winver
