// The station object.
#include "app/station.h"

namespace quor {

Station::Station(Platform& platformIn)
    : platform(platformIn),
      engine(EngineEnv{platformIn.files, platformIn.console, platformIn.clock, platformIn.process,
                       &clockOffsetSeconds}) {}

}  // namespace quor
