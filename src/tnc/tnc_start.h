// TNC start, recovery and reset.
#ifndef QUORDATA_TNC_TNC_START_H_
#define QUORDATA_TNC_TNC_START_H_

#include "util/counted_string.h"

namespace quor {

struct Station;

void TNCInit(Station& station);
void TNCRecover(Station& station, const CountedString& reason);
void TNCReset(Station& station);
// The whole start sequence of start-up (after TNCInit's host-mode entry).
void TNCStartSequence(Station& station);

}  // namespace quor

#endif  // QUORDATA_TNC_TNC_START_H_
