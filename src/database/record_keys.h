// Storing a record with its four keys, field-numbered index access, and the
// display form of a record.
#ifndef QUORDATA_DATABASE_RECORD_KEYS_H_
#define QUORDATA_DATABASE_RECORD_KEYS_H_

#include <cstdint>

#include "database/entry_record.h"
#include "util/counted_string.h"

namespace quor {

struct Station;

void StoreEntry(Station& station);
void AddEntryKeys(Station& station, int32_t n, const EntryRecord& record);
void DeleteEntryKeys(Station& station, int32_t n, const EntryRecord& record);
// Field n = 1..4; any other n does nothing.
void FindFieldKey(Station& station, int n, int32_t& r, CountedString& key);
void SearchFieldKey(Station& station, int n, int32_t& r, CountedString& key);
void NextFieldKey(Station& station, int n, int32_t& r, CountedString& key);
void RewindField(Station& station, int n);
CountedString FormatEntryLine(const EntryRecord& record, int32_t n);
void ShowEntry(Station& station, const EntryRecord& record, int32_t n);
void ShowEntryHeader(Station& station);
// The column header line: " Recno DT/Time: ", the four labels and ",Msg".
CountedString EntryHeaderText(const Station& station);

}  // namespace quor

#endif  // QUORDATA_DATABASE_RECORD_KEYS_H_
