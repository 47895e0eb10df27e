// Record commands (list, delete, the operator's delete switch) and the
// parsing of search and summary requests.
#ifndef QUORDATA_COMMANDS_RECORD_COMMANDS_H_
#define QUORDATA_COMMANDS_RECORD_COMMANDS_H_

#include "util/counted_string.h"

namespace quor {

struct OutputStation;
struct DatabaseStation;
struct TncStation;

// Each takes the cleaned, upper-cased line.
// "$n": the summary of field n.
void SummaryRequest(DatabaseStation& station, const CountedString& line);
// "L", "L ALL", "L recno".
void ListCommand(TncStation& station, CountedString& line);
// "DELETEON..." / "DELETEOFF..." from the console.
void DeleteSwitch(OutputStation& station, const CountedString& line);
// "D", "D recno".
void DeleteCommand(TncStation& station, CountedString& line);
// "/n,keyword", "/n,key*" (or with "?"). True when the line was a search
// and has been answered; false when no field digit follows the first
// character, which has then been removed: the line is data entry.
bool SearchRequest(TncStation& station, CountedString& line);

}  // namespace quor

#endif  // QUORDATA_COMMANDS_RECORD_COMMANDS_H_
