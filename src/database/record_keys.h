// Storing a record with its four keys, field-numbered index access, and the
// display form of a record.
#ifndef QUORDATA_DATABASE_RECORD_KEYS_H_
#define QUORDATA_DATABASE_RECORD_KEYS_H_

#include <cstdint>
#include <string_view>

#include "database/entry_record.h"
#include "util/counted_string.h"

namespace quor {

struct DatabaseStation;

// AddRecordOnDisk, then AcceptEntry: the filled entry buffer stored, its
// reply and its keys.
void StoreEntry(DatabaseStation& station);
// Adds the filled entry buffer (status 0) to the data file and commits the
// record and the file's header to the disk; the new record number.
int32_t AddRecordOnDisk(DatabaseStation& station);
// The reply "hhmm: data input accepted, #n." and the entry's four keys.
void AcceptEntry(DatabaseStation& station, int32_t n);
void AddEntryKeys(DatabaseStation& station, int32_t n, const EntryRecord& record);
void DeleteEntryKeys(DatabaseStation& station, int32_t n, const EntryRecord& record);
// Field n = 1..4; any other n does nothing.
void FindFieldKey(DatabaseStation& station, int n, int32_t& r, CountedString& key);
void SearchFieldKey(DatabaseStation& station, int n, int32_t& r, CountedString& key);
void NextFieldKey(DatabaseStation& station, int n, int32_t& r, CountedString& key);
void RewindField(DatabaseStation& station, int n);
CountedString FormatEntryLine(const EntryRecord& record, int32_t n);
void ShowEntry(DatabaseStation& station, const EntryRecord& record, int32_t n);
void ShowEntryHeader(DatabaseStation& station);
// The column header line: " Recno DT/Time: ", the four labels and ",Msg".
CountedString EntryHeaderText(const DatabaseStation& station);

// True when the console would not hand this line to data entry as it is:
// its first character is "/", "?", ";", ESC or the date prefix, its first
// word U, USERS, T or TELL, it begins with "L " or "D ", DELETEON or
// DELETEOFF (letters compared in capitals).
bool TakenAsCommand(std::string_view line);
// The journal's data line of a record: f1,f2,f3,f4,day/time:,message, with
// a "/" in front when the line would otherwise be taken as a command, so
// that the line, typed or read back, is always the entry.
CountedString JournalDataLine(const EntryRecord& record);
// The journal's line of a deletion, a comment line:
// "; Deleted record n at hhmm on d: " + the record's journal data line.
CountedString JournalDeletionLine(DatabaseStation& station, int32_t n, const EntryRecord& record);

}  // namespace quor

#endif  // QUORDATA_DATABASE_RECORD_KEYS_H_
