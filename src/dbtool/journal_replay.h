// Making a database new from a journal, for when the data file itself is
// lost: every data line (four fields, day/time, message) becomes a record
// in journal order with its four keys; marker and blank lines are skipped;
// malformed lines are reported with their line number and skipped.
#ifndef QUORDATA_DBTOOL_JOURNAL_REPLAY_H_
#define QUORDATA_DBTOOL_JOURNAL_REPLAY_H_

#include <ostream>
#include <string>
#include <vector>

namespace quor {

struct Station;

struct ReplayResult {
  int records = 0;    // records made
  int malformed = 0;  // lines skipped as malformed
};

// Makes QUORDATA.DAT and the four indexes new in the current directory
// (replacing any) through the station's engine, and closes them again.
// Each malformed line is reported on err as "journalName:line: why".
// REQUIRES: the station's database files are closed.
ReplayResult ReplayJournal(Station& station, const std::vector<std::string>& lines, const std::string& journalName,
                           std::ostream& err);

}  // namespace quor

#endif  // QUORDATA_DBTOOL_JOURNAL_REPLAY_H_
