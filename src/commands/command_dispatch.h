// The command interpreter's entry: cleaning, gating and classifying a line.
#ifndef QUORDATA_COMMANDS_COMMAND_DISPATCH_H_
#define QUORDATA_COMMANDS_COMMAND_DISPATCH_H_

#include "util/counted_string.h"

namespace quor {

struct TncStation;

// Interprets one line from curChan (-1 the console).
void ParseLine(TncStation& station, CountedString& line);
// Removes each backspace together with the character before it.
void fixBS(CountedString& line);

}  // namespace quor

#endif  // QUORDATA_COMMANDS_COMMAND_DISPATCH_H_
