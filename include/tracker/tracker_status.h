#pragma once
/* The tracker's status query, usable from C and C++ hosts alike (tracker.h
 * includes it). A host shows it in an About or Diagnostics dialog, a test
 * asserts on it instead of on timing.
 *
 * The host sets size to sizeof(GAStatus) as its header knows it; the library
 * fills the fields that fit in that size and leaves the rest of the caller's
 * memory alone, so that fields added at the end later do not break a host
 * built against this header. Texts are NUL-terminated UTF-16 (RkWChar),
 * cut to their buffer. */
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "osal/export.h"
#include "osal/wide_char.h"

#ifdef __cplusplus
extern "C" {
#endif

/* GAStatus.destinations */
#define GA_DESTINATION_MP_V1 0x1u   /* hits go to the MP v1 collection URL */
#define GA_DESTINATION_GA4 0x2u     /* hits go to the GA4 collection URL */
#define GA_DESTINATION_DURABLE 0x4u /* hits wait in a spool on disk until delivered */

/* GAStatus.state */
#define GA_STATE_NO_TRACKER 0u     /* no tracker (before GetGAInstance or after DestroyGAInstance) */
#define GA_STATE_RUNNING 1u        /* the tracking thread runs and tracking is on */
#define GA_STATE_DISABLED 2u       /* the thread runs, but tracking is off (Enabled not 1, or SetEnabled(false)) */
#define GA_STATE_NOT_CONFIGURED 3u /* no tracking id and no measurement id: nothing was started */
#define GA_STATE_STOPPED 4u        /* the tracking thread has ended (or could not start) */

#define GA_STATUS_TEXT_UNITS 256

typedef struct GAStatus {
  uint32_t size;         /* set by the caller: sizeof(GAStatus) */
  uint32_t state;        /* GA_STATE_... */
  uint32_t destinations; /* GA_DESTINATION_... bits of the settings in force */
  uint32_t reserved;     /* 0 */
  /* Hits since the tracker was made (a hit sent to two destinations counts
   * once per destination; a batch counts each hit in it). */
  uint64_t queued;  /* waiting in memory now */
  uint64_t sent;    /* accepted by a collection server (a 2xx answer) */
  uint64_t dropped; /* never sent: queue full, too large, tracking off, spool limit */
  uint64_t failed;  /* their request failed (no connection, an error status); durable
                       delivery sends them again, without it they are lost */
  /* The last failed request: the HTTP status or the system error number (0:
   * none yet), its text, and when it happened (seconds since 1970, UTC). */
  uint32_t lastError;
  uint32_t reserved2; /* 0 */
  int64_t lastErrorTime;
  RkWChar lastErrorText[GA_STATUS_TEXT_UNITS];
  /* The diagnostic log's file; empty while the log is off. */
  RkWChar logPath[GA_STATUS_TEXT_UNITS * 2];
} GAStatus;

/* Fills *status (see above) from any thread, without waiting for the
 * network. False, and nothing written, when status is null or its size is
 * smaller than the fields up to and including failed. With no tracker the
 * counts of the last one stay readable (state GA_STATE_NO_TRACKER). */
RKOSAL_API bool GAGetStatus(GAStatus* status);

#ifdef __cplusplus
}
#endif
