#pragma once
// Symbol visibility for the exported RkOSAL classes and the tracker's entry
// points. The library is built with hidden visibility; only what carries
// these macros is part of its ABI.
#if defined(_WIN32)
#if defined(GATRACKER_BUILDING)
#define RKOSAL_API __declspec(dllexport)
#else
#define RKOSAL_API __declspec(dllimport)
#endif
#else
#define RKOSAL_API __attribute__((visibility("default")))
#endif
