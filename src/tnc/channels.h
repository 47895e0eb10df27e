// Channels and users: who is connected, answers to whoever is served, and
// the conversation commands USERS and TELL.
#ifndef QUORDATA_TNC_CHANNELS_H_
#define QUORDATA_TNC_CHANNELS_H_

#include "output/reply_sink.h"
#include "util/counted_string.h"

namespace quor {

struct TncStation;

// The callsign on curChan: "SYSOP" for the console, empty when none.
CountedString curCall(TncStation& station);
// The station's reply sink: each answer goes to the user on curChan, or
// to the console (ShowLine) when curChan is -1.
class ChannelReplies : public ReplySink {
 public:
  explicit ChannelReplies(TncStation& station) : station_(station) {}
  void Reply(const CountedString& text) override;

 private:
  TncStation& station_;
};
// True when the line was USERS or TELL and has been dealt with.
bool ConfCmd(TncStation& station, const CountedString& line);
void SendQST(TncStation& station, const CountedString& message);
void TellCall(TncStation& station, const CountedString& target, const CountedString& message);

}  // namespace quor

#endif  // QUORDATA_TNC_CHANNELS_H_
