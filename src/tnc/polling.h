// Polling a channel and the link status lines of the status screen.
#ifndef QUORDATA_TNC_POLLING_H_
#define QUORDATA_TNC_POLLING_H_

namespace quor {

struct TncStation;

void PollChannel(TncStation& station);
void lstatus(TncStation& station);
void lcounts(TncStation& station);

}  // namespace quor

#endif  // QUORDATA_TNC_POLLING_H_
