/* The tracker's C interface: every operation of GA::ITracker as a flat
 * function, for hosts written in C and for languages that call a shared
 * library through C declarations (C# P/Invoke, Delphi, Python ctypes, Rust).
 * Compiles as C99 and as C++; a C++ host may include it beside tracker.h
 * (the three entry points declared in both are the same functions).
 *
 * The flat functions act on the process-wide tracker: the one that
 * GetGAInstance() creates and DestroyGAInstance() releases. They take no
 * tracker pointer, so a host never holds one that a DestroyGAInstance() on
 * another thread could leave dangling. Before GetGAInstance() and after
 * DestroyGAInstance() there is no tracker: the functions then do nothing and
 * return false (GAIsEnabled false).
 *
 * Each function takes the arguments of its ITracker operation in the same
 * order and does what the operation does (see tracker.h). Those that return
 * bool say whether a tracker took the call: false when there is none or the
 * call could not be completed (memory exhausted). Texts are NUL-terminated
 * UTF-16 (RkWChar: wchar_t on Windows, char16_t elsewhere); a null text is
 * taken as an empty one. No C++ exception leaves any function here; any
 * thread may call them.
 *
 * Every entry point with C linkage is declared in this header, with C types
 * only (stdint.h integers, bool, RkWChar, plain structs), so that a C host
 * can include all of them. */
#ifndef GATRACKER_TRACKER_C_H
#define GATRACKER_TRACKER_C_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "osal/export.h"
#include "osal/wide_char.h"
#include "tracker/tracker_status.h" /* GAStatus and GAGetStatus */

#ifdef __cplusplus
namespace GA {
class ITracker;
}
typedef GA::ITracker GATracker;
extern "C" {
#else
/* Opaque in C: the C++ interface GA::ITracker. */
typedef struct GATracker GATracker;
#endif

/* The process-wide tracker (tracker.h): created and started by the first
 * call, null when it cannot be made. A C host need not keep the pointer. */
RKOSAL_API GATracker* GetGAInstance(void);
/* Ends the session and releases the process-wide tracker (tracker.h). */
RKOSAL_API void DestroyGAInstance(void);
/* Posts callback(context) to a thread's queue (tracker.h). */
RKOSAL_API bool GAPostThreadCallback(uint32_t threadId, void (*callback)(void* context), void* context);

/* The operations of GA::ITracker, in its order. */

/* The interface version, 0x03050000; it needs no tracker. */
RKOSAL_API uint32_t GAGetVersion(void);
/* Whether tracking is on; false when there is no tracker. */
RKOSAL_API bool GAIsEnabled(void);
RKOSAL_API bool GASetEnabled(bool enable);
RKOSAL_API bool GATrackAppView(void);
RKOSAL_API bool GASetModulePath(const RkWChar* path);
RKOSAL_API bool GASuppressKeepAlive(bool suppress);
RKOSAL_API bool GASetAuxiliaryFlag(bool flag);
RKOSAL_API bool GATrackEvent(const RkWChar* category, const RkWChar* action, const RkWChar* label, const RkWChar* value,
                             const RkWChar* page, bool flag);
RKOSAL_API bool GATrackPageView(const RkWChar* page);
/* reserved is ignored (pass NULL), as in the interface. */
RKOSAL_API bool GATrackPurchase(void* reserved, const RkWChar* itemName, double price, const RkWChar* transactionId,
                                int32_t quantity);
RKOSAL_API bool GASetProductTrackingName(const RkWChar* name);
RKOSAL_API bool GATrackException(const RkWChar* module, const RkWChar* address, const RkWChar* version, bool fatal);
RKOSAL_API bool GARegisterInstall(void);
RKOSAL_API bool GAUnregisterInstall(void);
/* The user's consent: each GA_CONSENT_NOT_ASKED, GA_CONSENT_GRANTED or
 * GA_CONSENT_DENIED (tracker_status.h), see ITracker::SetConsent. False when
 * there is no tracker or a value is out of range. */
RKOSAL_API bool GASetConsent(int analytics, int adUserData, int adPersonalization);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GATRACKER_TRACKER_C_H */
