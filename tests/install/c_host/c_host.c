/* A C99 host of the installed library: it reports through the flat C
 * functions only (tracker_c.h). Texts are built at run time, since C99 has
 * no UTF-16 literals. Usage: c_host MARK, with install.cfg beside the
 * program naming the collector; every text that reaches a hit carries MARK
 * so that the caller can find the hits. Prints "c host reported MARK". */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 199309L
#endif
#include <stdio.h>
#include <string.h>

#include "tracker/tracker_c.h"

#if defined(_WIN32)
#include <windows.h>
static void SleepMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void SleepMs(unsigned ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}
#endif

/* An ASCII text as UTF-16, in one of a few rotating buffers. */
static const RkWChar* W(const char* text) {
  static RkWChar buffers[8][128];
  static int next = 0;
  RkWChar* out = buffers[next++ % 8];
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < sizeof buffers[0] / sizeof buffers[0][0]; ++i) out[i] = (RkWChar)text[i];
  out[i] = 0;
  return out;
}

static int g_failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    printf("c host: %s failed\n", what);
    ++g_failures;
  }
}

static void Posted(void* context) { *(int*)context = 1; }

int main(int argc, char** argv) {
  const char* mark = argc > 1 ? argv[1] : "mark";
  char page[96], label[96];
  int posted = 0;
  snprintf(page, sizeof page, "C-page-%s", mark);
  snprintf(label, sizeof label, "C-label-%s", mark);

  /* No tracker yet: the version is known, the operations are refused. */
  Check(GAGetVersion() == 0x03050000u, "GAGetVersion before the tracker");
  Check(!GATrackPageView(W(page)), "GATrackPageView refused before the tracker");
  Check(!GAIsEnabled(), "GAIsEnabled before the tracker");

  Check(GetGAInstance() != NULL, "GetGAInstance");
  Check(GAIsEnabled(), "GAIsEnabled (install.cfg beside the program)");
  Check(GASetEnabled(true), "GASetEnabled");
  Check(GASuppressKeepAlive(true), "GASuppressKeepAlive");
  Check(GASetAuxiliaryFlag(false), "GASetAuxiliaryFlag");
  Check(GATrackAppView(), "GATrackAppView");
  Check(GATrackPageView(W(page)), "GATrackPageView");
  Check(GATrackEvent(W("C-host"), W("Export"), W(label), W("7"), NULL, false), "GATrackEvent");
  Check(GATrackPurchase(NULL, W(label), 2.5, W(mark), 3), "GATrackPurchase");
  Check(GATrackException(W("c_host.c"), W("0x10"), W(mark), false), "GATrackException");
  Check(GARegisterInstall(), "GARegisterInstall");
  Check(GASetConsent(GA_CONSENT_GRANTED, GA_CONSENT_NOT_ASKED, GA_CONSENT_DENIED), "GASetConsent");
  Check(!GASetConsent(3, 0, 0), "GASetConsent refuses a value out of range");
  Check(GAPostThreadCallback(0, Posted, &posted), "GAPostThreadCallback");
  /* DestroyGAInstance drops what is still queued: wait (up to 30 s, a busy
   * machine's start included) until the thread has taken what was queued, as
   * a host that wants its hits out before it exits would. */
  {
    GAStatus status;
    int waited;
    for (waited = 0; waited < 300; ++waited) {
      memset(&status, 0, sizeof status);
      status.size = sizeof status;
      if (GAGetStatus(&status) && status.queued == 0 && status.sent >= 3) break;
      SleepMs(100);
    }
    SleepMs(200);
    memset(&status, 0, sizeof status);
    status.size = sizeof status;
    Check(GAGetStatus(&status), "GAGetStatus");
    Check(status.state == GA_STATE_RUNNING, "GAGetStatus: tracking runs");
    Check((status.destinations & GA_DESTINATION_MP_V1) != 0, "GAGetStatus: the MP v1 destination");
    Check(status.sent >= 1 && status.failed == 0, "GAGetStatus: hits sent, none failed");
    Check(status.consentAnalytics == GA_CONSENT_GRANTED && status.consentAdPersonalization == GA_CONSENT_DENIED,
          "GAGetStatus: the consent in force");
  }
  DestroyGAInstance();

  /* Released: the operations are refused again, and nothing is left. */
  Check(!GATrackPageView(W(page)), "GATrackPageView refused after DestroyGAInstance");
  Check(!GAUnregisterInstall(), "GAUnregisterInstall refused after DestroyGAInstance");
  Check(!GASetConsent(GA_CONSENT_GRANTED, GA_CONSENT_GRANTED, GA_CONSENT_GRANTED),
        "GASetConsent refused after DestroyGAInstance");
  DestroyGAInstance();
  if (g_failures != 0) return 1;
  printf("c host reported %s%s\n", mark, posted ? " (posted callback run)" : "");
  return 0;
}
