#pragma once

#include <QString>
#include <functional>

#include "kesplatform_global.h"

// Opening a document or address with the desktop's associated application
// ("open" verb), in the given working folder. True when it could be started.
KES_PLATFORM_EXPORT bool ShellExecuteOpen(const QString& file, const QString& directory = {});

namespace kes::shell {
// Tests replace the opener to see what would be opened.
using Opener = std::function<bool(const QString& file, const QString& directory)>;
KES_PLATFORM_EXPORT void SetOpener(Opener opener);  // empty: the desktop's opener
}  // namespace kes::shell
