// The station object.
#include "app/station.h"

#include "app/key_input.h"
#include "commands/command_dispatch.h"
#include "tnc/channels.h"

namespace quor {

Station::Station(Platform& platformIn)
    : platform(platformIn),
      engine(EngineEnv{platformIn.files, platformIn.console, platformIn.clock, platformIn.process,
                       &clockOffsetSeconds}) {
  replies = std::make_unique<ChannelReplies>(*this);
  tnc.userLineHandler = [this](CountedString& line) { ParseLine(*this, line); };
  tnc.stopCheck = [this] { CheckStop(*this); };
}

// Declared with the sink (output/reply_sink.h); only the station knows
// which sink is its own.
void Reply(Station& station, const CountedString& text) { station.replies->Reply(text); }

}  // namespace quor
