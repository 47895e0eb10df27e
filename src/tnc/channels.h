// Channels and users: who is connected, answers to whoever is served, and
// the conversation commands USERS and TELL.
#ifndef QUORDATA_TNC_CHANNELS_H_
#define QUORDATA_TNC_CHANNELS_H_

#include "util/counted_string.h"

namespace quor {

struct Station;

// The callsign on curChan: "SYSOP" for the console, empty when none.
CountedString curCall(Station& station);
// One answer to the user on curChan, or a ShowLine when curChan is -1.
void Reply(Station& station, const CountedString& text);
// True when the line was USERS or TELL and has been dealt with.
bool ConfCmd(Station& station, const CountedString& line);
void SendQST(Station& station, const CountedString& message);
void TellCall(Station& station, const CountedString& target, const CountedString& message);

}  // namespace quor

#endif  // QUORDATA_TNC_CHANNELS_H_
