// The journal of accepted entries and the backup copies of the database.
//
// The journal (journalName, "QUORDATA.JRN" on the journal path) is a text
// file with CR LF line ends, only ever appended to: opened, written in one
// piece, committed (fsync) and closed for every write. Its lines:
//   start    "; QUOR/Data started at " hhmm " on " day
//   restart  "; QUOR/Data restarted at " hhmm " on " day
//   backup   "; Last backup at " hhmm
//   data     f1 "," f2 "," f3 "," f4 "," day "/" hhmm ":," message
//
// Collected data lines are never dropped: a full collection (25 lines) is
// written before a new line is stored, and lines whose write failed stay
// collected (beyond 25 in Station::journalOverflow) until a flush succeeds.
//
// A backup copies the five database files to backupPath under temporary
// names (QUORDATA.TMP, F1INDEX.TMP, ...), each committed to disk; only when
// all five are complete are they renamed over the .BAK copies, under the
// set's manifest (output/backup_set.h), so that a failure or a power cut at
// any point leaves the previous set whole, or a new set that the next
// backup or start-up finishes. The backup path needs room for two sets.
#ifndef QUORDATA_OUTPUT_JOURNAL_H_
#define QUORDATA_OUTPUT_JOURNAL_H_

#include <string>

#include "util/counted_string.h"

namespace quor {

struct Station;

// Collects one data line; writes the collection first when it is full.
void JournalAdd(Station& station, const CountedString& line);
// Writes every collected line and empties the collection. False when the
// write failed: the error has been shown, the lines stay collected. At
// shut-down a false result means lines are lost (exit kExitJournalLinesLost).
bool JournalFlush(Station& station);
// Appends one line to the journal file now (start, restart and backup
// lines); 0 or the DOS error, which the caller reports.
int JournalAppendLine(Station& station, const CountedString& line);
// The start line, or the restart line when restart is set.
CountedString JournalStartLine(Station& station, bool restart);
// Takes one backup. True when all five copies were written and replaced the
// previous ones; a failure has been shown and the old copies are kept.
bool MakeBackup(Station& station);
// Copies source to target (native paths, each cut to 80 characters) in
// blocks of 25,600 bytes and commits target to disk. 0 or the DOS error of
// the first failure.
int CopyFile(Station& station, const std::string& source, const std::string& target);

}  // namespace quor

#endif  // QUORDATA_OUTPUT_JOURNAL_H_
