// Storing a record with its four keys, the field-numbered index operations
// and the one-line display of a record.
#include "database/record_keys.h"

#include "database/database_station.h"
#include "database/typed_lines.h"
#include "database/recovery.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "output/message_output.h"
#include "output/reply_sink.h"
#include "util/text.h"

namespace quor {

namespace {

bool ValidField(int n) { return n >= 1 && n <= 4; }

IndexFile& FieldIndex(DatabaseStation& station, int n) {
  return station.database.indexes[static_cast<size_t>(n - 1)];
}

}  // namespace

void StoreEntry(DatabaseStation& station) { AcceptEntry(station, AddRecordOnDisk(station)); }

int32_t AddRecordOnDisk(DatabaseStation& station) {
  EntryRecord& entry = station.database.entry;
  entry.set_status(0);
  int32_t n = 0;
  AddRec(station.engine, station.database.dataFile, n, entry.bytes.data());
  // The record (and the data file's header with its free list) is on the
  // disk before the user is told it was accepted.
  FlushFile(station.engine, station.database.dataFile);
  return n;
}

void AcceptEntry(DatabaseStation& station, int32_t n) {
  Reply(station, TimeText(station) + ": data input accepted, #" + IntToText(n) + ".");
  AddEntryKeys(station, n, station.database.entry);
}

void AddEntryKeys(DatabaseStation& station, int32_t n, const EntryRecord& record) {
  for (int field = 1; field <= 4; ++field) {
    CountedString key = record.field(field);
    AddKey(station.engine, FieldIndex(station, field), n, key);
  }
}

void DeleteEntryKeys(DatabaseStation& station, int32_t n, const EntryRecord& record) {
  for (int field = 1; field <= 4; ++field) {
    CountedString key = record.field(field);
    int32_t r = n;
    DeleteKey(station.engine, FieldIndex(station, field), r, key);
  }
}

void FindFieldKey(DatabaseStation& station, int n, int32_t& r, CountedString& key) {
  if (!ValidField(n)) return;
  FindKey(station.engine, FieldIndex(station, n), r, key);
}

void SearchFieldKey(DatabaseStation& station, int n, int32_t& r, CountedString& key) {
  if (!ValidField(n)) return;
  SearchKey(station.engine, FieldIndex(station, n), r, key);
}

void NextFieldKey(DatabaseStation& station, int n, int32_t& r, CountedString& key) {
  if (!ValidField(n)) return;
  NextKey(station.engine, FieldIndex(station, n), r, key);
}

void RewindField(DatabaseStation& station, int n) {
  if (!ValidField(n)) return;
  RewindIndex(FieldIndex(station, n));
}

CountedString FormatEntryLine(const EntryRecord& record, int32_t n) {
  CountedString number = IntToText(n);
  CountedString line = " " + number;
  for (int width = number.Length(); width < 6; ++width) line += ' ';
  line += record.day();
  line += '/';
  line += record.time();
  line += ": ";
  for (int field = 1; field <= 4; ++field) {
    line += record.field(field);
    line += ',';
  }
  line += record.message();
  return line;
}

void ShowEntry(DatabaseStation& station, const EntryRecord& record, int32_t n) {
  Reply(station, FormatEntryLine(record, n));
}

CountedString EntryHeaderText(const DatabaseStation& station) {
  const auto& labels = station.database.fieldLabel;
  return " Recno DT/Time: " + labels[0] + "," + labels[1] + "," + labels[2] + "," + labels[3] + ",Msg";
}

void ShowEntryHeader(DatabaseStation& station) { Reply(station, EntryHeaderText(station)); }

bool TakenAsCommand(std::string_view line) {
  constexpr char kEscape = 27;
  if (line.empty()) return false;
  const char first = line[0];
  if (first == '/' || first == '?' || first == ';' || first == kEscape || first == kDateTimePrefix) return true;
  auto upper = [](std::string_view text) {
    std::string s(text);
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  };
  const std::string word = upper(line.substr(0, line.find(' ')));
  if (word == "U" || word == "USERS" || word == "T" || word == "TELL") return true;
  const std::string head = upper(line.substr(0, 9));
  if (head.rfind("L ", 0) == 0 || head.rfind("D ", 0) == 0) return true;
  return head.rfind("DELETEON", 0) == 0 || head.rfind("DELETEOFF", 0) == 0;
}

CountedString JournalDataLine(const EntryRecord& record) {
  CountedString line;
  for (int n = 1; n <= 4; ++n) line += record.field(n) + ",";
  line += record.day() + "/" + record.time() + ":," + record.message();
  if (TakenAsCommand(line.View())) line = "/" + line;
  return line;
}

CountedString JournalDeletionLine(DatabaseStation& station, int32_t n, const EntryRecord& record) {
  return kJournalDeletionPrefix + IntToText(n) + " at " + TimeText(station) + " on " + DayText(station) + ": " +
         JournalDataLine(record);
}

}  // namespace quor
