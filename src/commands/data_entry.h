// Data entry and the LABELS command, with the comma tokeniser they share
// with the search requests.
#ifndef QUORDATA_COMMANDS_DATA_ENTRY_H_
#define QUORDATA_COMMANDS_DATA_ENTRY_H_

#include "util/counted_string.h"

namespace quor {

struct DatabaseStation;

// Cuts the next comma-separated token (trimmed of blanks on both sides) and
// its comma from the front of line. A leading comma is an empty token.
CountedString NextToken(CountedString& line);
// Removes every comma at the front of line.
void SkipCommas(CountedString& line);
// The last branch of the dispatch: line cleaned and upper-cased, typed the
// same line in the case it was typed (for LABELS).
void DataEntry(DatabaseStation& station, CountedString& line, CountedString& typed);

}  // namespace quor

#endif  // QUORDATA_COMMANDS_DATA_ENTRY_H_
