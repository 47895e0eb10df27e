// State of the TNC link kept between exchanges.
#ifndef QUORDATA_TNC_TNC_STATE_H_
#define QUORDATA_TNC_TNC_STATE_H_

#include <cstdint>

#include "util/counted_string.h"

namespace quor {

// One wait cycle of the serial line: the unit every receive allowance is
// counted in.
constexpr int kWaitCycleMs = 50;

struct TncState {
  // The 13 bytes that bring the TNC into host mode.
  CountedString hostModeEntry{std::string_view("\x01\x01\x09\x11\x18\x1B" "JHOST1\r", 13)};
  // True while TNC start or recovery runs: Ctrl-C then ends the station
  // (CheckStop, app/key_input.h, called from every wait of the link).
  bool breakCheck = false;
  // The shared exchange buffers of start-up, lstatus, lcounts and the
  // status refresh, and the last result code.
  CountedString tncCmd;
  CountedString tncAnswer;
  int tncRC = 0;
};

}  // namespace quor

#endif  // QUORDATA_TNC_TNC_STATE_H_
