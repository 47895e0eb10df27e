// The journal of accepted entries and the backup copies of the database.
#ifndef QUORDATA_OUTPUT_JOURNAL_H_
#define QUORDATA_OUTPUT_JOURNAL_H_

#include <string>

#include "util/counted_string.h"

namespace quor {

struct Station;

void JournalAdd(Station& station, const CountedString& line);
void JournalFlush(Station& station);
void MakeBackup(Station& station);
// Copies source to target; 0 or the DOS error number of the first failure.
int CopyFile(Station& station, const std::string& source, const std::string& target);

}  // namespace quor

#endif  // QUORDATA_OUTPUT_JOURNAL_H_
