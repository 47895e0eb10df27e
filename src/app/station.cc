// The station object.
#include "app/station.h"

#include "app/key_input.h"
#include "commands/command_dispatch.h"
#include "tnc/channels.h"

namespace quor {

Station::Station(Platform& platformIn) : TncStation(platformIn) {
  replies = std::make_unique<ChannelReplies>(*this);
  tnc.userLineHandler = [this](CountedString& line) { ParseLine(*this, line); };
  tnc.stopCheck = [this] { CheckStop(*this); };
}

}  // namespace quor
