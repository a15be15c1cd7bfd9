#pragma once

#include <QString>
#include <cstdint>

#include "platform/kes_platform_export.h"

// The system version as the program asks for it. It reports the 95/98 family
// (platform 1, version 4.10) unless the NT family is chosen, by test code or
// by KESTRELON_WINVER=nt (or nt3, nt4, nt5 for that major version; nt alone
// is version 5.0).
enum : std::uint32_t {
  VER_PLATFORM_WIN32s = 0,
  VER_PLATFORM_WIN32_WINDOWS = 1,
  VER_PLATFORM_WIN32_NT = 2,
};

struct OSVERSIONINFO {
  std::uint32_t dwOSVersionInfoSize = 148;
  std::uint32_t dwMajorVersion = 0;
  std::uint32_t dwMinorVersion = 0;
  std::uint32_t dwBuildNumber = 0;
  std::uint32_t dwPlatformId = 0;
  char szCSDVersion[128] = {};
};

KES_PLATFORM_EXPORT bool GetVersionEx(OSVERSIONINFO* info);

namespace kes::winver {
KES_PLATFORM_EXPORT void SetVersion(std::uint32_t platformId, std::uint32_t major,
                                    std::uint32_t minor);
// Back to what the environment says.
KES_PLATFORM_EXPORT void Reset();
}  // namespace kes::winver
