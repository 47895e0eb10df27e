// The operator's keys as the station's own routines read them, and the
// break check of TNC start and recovery.
//
// Keys read while looking for Ctrl-C during the break check are kept in
// Station::keyAhead and handed out first, so nothing typed is lost.
#ifndef QUORDATA_APP_KEY_INPUT_H_
#define QUORDATA_APP_KEY_INPUT_H_

#include <cstdint>

namespace quor {

struct Station;

// True when a key is waiting (may wait a few milliseconds when none is).
bool KeyWaiting(Station& station);
// The next key code; waits for one. REQUIRES nothing: it blocks until a
// key comes.
uint8_t TakeKey(Station& station);

// Called from every wait of start-up and from the TNC's start and recovery
// loops: when a stop signal (SIGTERM, SIGHUP) has come, or the break check
// is on (Station::tnc.breakCheck) and the operator typed Ctrl-C or CTRL-F3, ends the
// station with the shut-down steps and does not return. Otherwise returns
// at once.
void CheckStop(Station& station);

// Waits for one key, checking for a stop while it waits. An extended key
// is read whole; returns its first code (0 for an extended key).
uint8_t WaitForKey(Station& station);

}  // namespace quor

#endif  // QUORDATA_APP_KEY_INPUT_H_
