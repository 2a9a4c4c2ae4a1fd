#pragma once
// <windows.h> for the Win32 backend, without the macros that clash with the
// platform layer's names (min/max, YieldProcessor) and without the rarely
// used parts. Include it after the contract headers.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef YieldProcessor
