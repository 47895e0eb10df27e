// Polling a channel and the link status lines of the status screen.
#ifndef QUORDATA_TNC_POLLING_H_
#define QUORDATA_TNC_POLLING_H_

namespace quor {

struct Station;

void PollChannel(Station& station);
void lstatus(Station& station);
void lcounts(Station& station);

}  // namespace quor

#endif  // QUORDATA_TNC_POLLING_H_
