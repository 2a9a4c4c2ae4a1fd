/* The status query from C: its header compiles as C99 and the entry point
 * links from a C translation unit. */
#include "tracker/tracker_status.h"

int ConsumerStateFromC(void) {
  GAStatus status = {0};
  status.size = sizeof status;
  if (!GAGetStatus(&status)) return -1;
  return (int)status.state;
}
