// Polling one channel: a waiting line of its user, or the TNC asked with G.
#include "tnc/polling.h"

#include "tnc/channels.h"
#include "tnc/host_mode.h"
#include "tnc/line_origin.h"
#include "tnc/tnc_station.h"
#include "tnc/user_lines.h"

namespace quor {

// One item per poll: a line the channel's user sent while the station was
// busy comes first, in order; otherwise the TNC is asked with G. A line is
// handled only here, never inside another exchange, and is followed by the
// prompt in database mode. A frame that does not end its line is held and
// gets no prompt.
void PollChannel(TncStation& station, int channel) {
  if (station.config.tncOff) return;
  CountedString line;
  if (!NextUserLine(station, channel, line)) {
    CountedString answer;
    int code = TncExchange(station, channel, 1, "G", answer);
    if (code != kCodeInformation || !NextUserLine(station, channel, line)) return;
  }
  if (station.tnc.userLineHandler) station.tnc.userLineHandler(ChannelOrigin(station, channel), line);
  if (station.channels.chanMode(channel) == 0) {
    CountedString answer;
    TncExchange(station, channel, 0, ">", answer);
  }
}

}  // namespace quor
