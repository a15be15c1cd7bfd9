/*
 * KES_PLATFORM_EXPORT exports symbols when KES_PLATFORM_BUILD is defined and imports them
 * otherwise.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(KES_PLATFORM_BUILD)
#define KES_PLATFORM_EXPORT Q_DECL_EXPORT
#else
#define KES_PLATFORM_EXPORT Q_DECL_IMPORT
#endif
