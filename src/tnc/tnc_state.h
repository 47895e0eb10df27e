// State of the TNC link kept between exchanges.
#ifndef QUORDATA_TNC_TNC_STATE_H_
#define QUORDATA_TNC_TNC_STATE_H_

#include "util/counted_string.h"

namespace quor {

struct TncState {
  // The 13 bytes that bring the TNC into host mode.
  CountedString hostModeEntry{std::string_view("\x01\x01\x09\x11\x18\x1B" "JHOST1\r", 13)};
  // True while TNC start or recovery runs: Ctrl-C then ends the station.
  bool breakCheck = false;
};

}  // namespace quor

#endif  // QUORDATA_TNC_TNC_STATE_H_
