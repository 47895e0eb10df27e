// Answers through the station's reply sink (see reply_sink.h).
#include "output/reply_sink.h"

#include "app/station.h"

namespace quor {

void Reply(Station& station, const CountedString& text) { station.replies->Reply(text); }

}  // namespace quor
