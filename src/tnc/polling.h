// Polling a channel.
#ifndef QUORDATA_TNC_POLLING_H_
#define QUORDATA_TNC_POLLING_H_

namespace quor {

struct TncStation;

void PollChannel(TncStation& station);

}  // namespace quor

#endif  // QUORDATA_TNC_POLLING_H_
