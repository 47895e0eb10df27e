// Collecting SIGTERM and SIGHUP without a handler (see signals.h).
#include "app/signals.h"

#include <csignal>
#include <ctime>

#include "app/station.h"

namespace quor {
namespace {

// InstallStopSignals blocks SIGTERM and SIGHUP so that they stay pending, and StopSignalPending
// later takes one without waiting, both through the same StopSet.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void InstallStopSignals(Station& station) {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  station.stopSignals.watching = true;
}

bool StopSignalPending(Station& station) {
  StopSignals& s = station.stopSignals;
  if (!s.watching) return false;
  if (s.received != 0) return true;
  sigset_t set = StopSet();
  timespec zero{0, 0};
  int signo = sigtimedwait(&set, nullptr, &zero);
  // sigtimedwait gives -1 when neither is pending or on an error, so received keeps 0 and the next
  // call asks again.
  if (signo > 0) s.received = signo;
  return s.received != 0;
}

}  // namespace quor
