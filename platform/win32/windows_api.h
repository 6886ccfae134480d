// Platform-private: the Windows API as the win32 backend uses it. Only
// functions that Windows CE has too, and only their wide-character forms.
// The board build (PB_WINDOWS_CE) declares them as COREDLL exports itself
// (platform/win32/coredll.h); the desktop build takes windows.h.
#pragma once

#if defined(PB_WINDOWS_CE)
#include "platform/win32/coredll.h"
#else

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// windows.h maps these names to their A or W forms; the backend calls the W
// forms by name, and the platform layer has functions of the same names.
#undef CreateEvent
#undef CreateFile
#undef GetModuleFileName

#endif
