// SIGTERM and SIGHUP (terminal closed, system going down) end the station
// with its normal shut-down steps.
//
// The two signals are blocked for the whole process and collected with a
// zero-timeout sigtimedwait at the points where the station can stop
// safely (each main-loop pass, every wait of start-up, the TNC loops
// through CheckStop): no signal handler runs, so no global flag is needed
// and no routine is ever interrupted half-way.
#ifndef QUORDATA_APP_SIGNALS_H_
#define QUORDATA_APP_SIGNALS_H_

namespace quor {

struct Station;

// What the station knows about stop signals.
struct StopSignals {
  bool watching = false;  // InstallStopSignals has run
  int received = 0;       // the first stop signal collected, 0 none
};

// Blocks SIGTERM and SIGHUP in the calling thread (threads started later
// inherit it) and starts watching for them. Call before starting threads.
void InstallStopSignals(Station& station);

// True once a stop signal has been collected (it stays true). False
// whenever InstallStopSignals has not run.
bool StopSignalPending(Station& station);

}  // namespace quor

#endif  // QUORDATA_APP_SIGNALS_H_
