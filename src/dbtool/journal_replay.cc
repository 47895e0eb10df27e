// Replay of a journal into a new database (journal_replay.h).
#include "dbtool/journal_replay.h"

#include <map>
#include <set>

#include "app/station.h"
#include "database/recovery.h"
#include "database/record_keys.h"
#include "dbtool/glyph_text.h"
#include "engine/data_file.h"
#include "engine/index_file.h"

namespace quor {
namespace {

constexpr std::string_view kDeletionStart = "; Deleted record ";

// Takes 1..maxDigits digits from the front of text into *value.
bool TakeNumber(std::string_view& text, size_t minDigits, size_t maxDigits, int64_t* value) {
  size_t n = 0;
  int64_t v = 0;
  while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') v = v * 10 + (text[n++] - '0');
  if (n < minDigits || (n < text.size() && text[n] >= '0' && text[n] <= '9')) return false;
  text.remove_prefix(n);
  *value = v;
  return true;
}

bool TakeText(std::string_view& text, std::string_view expected) {
  if (text.substr(0, expected.size()) != expected) return false;
  text.remove_prefix(expected.size());
  return true;
}

// The records made so far that are in use, by their bytes.
using LiveRecords = std::map<std::string, std::set<int32_t>>;

std::string BytesOf(const EntryRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

}  // namespace

bool IsDeletionLine(std::string_view line, bool* wellFormed, int32_t* recordNumber, std::string_view* dataLine) {
  if (line.substr(0, kDeletionStart.size()) != kDeletionStart) return false;
  std::string_view rest = line.substr(kDeletionStart.size());
  int64_t number = 0, time = 0, day = 0;
  *wellFormed = TakeNumber(rest, 1, 10, &number) && number <= INT32_MAX && TakeText(rest, " at ") &&
                TakeNumber(rest, 4, 4, &time) && TakeText(rest, " on ") && TakeNumber(rest, 1, 2, &day) &&
                TakeText(rest, ": ");
  *recordNumber = static_cast<int32_t>(number);
  *dataLine = rest;
  return true;
}

ReplayResult ReplayJournal(Station& station, const std::vector<std::string>& lines, const std::string& journalName,
                           std::ostream& err) {
  Engine& engine = station.engine;
  Database& db = station.database;
  MakeFile(engine, db.dataFile, kDatabaseFileName, kEntryRecordSize);
  for (size_t i = 0; i < 4; ++i) MakeIndex(engine, db.indexes[i], kIndexFileNames[i], kFieldLength, true);
  ReplayResult result;
  LiveRecords live;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto malformed = [&](const std::string& why) {
      err << journalName << ":" << i + 1 << ": malformed line skipped: " << GlyphText(why) << "\n";
      ++result.malformed;
    };
    std::string_view line = lines[i];
    bool wellFormed = false;
    int32_t deletedNumber = 0;
    const bool deletion = IsDeletionLine(line, &wellFormed, &deletedNumber, &line);
    if (deletion && !wellFormed) {
      malformed("a deletion line not of the form \"; Deleted record N at HHMM on D: data line\"");
      continue;
    }
    JournalEntry entry;
    std::string why;
    JournalLineKind kind = ParseJournalLine(line, &entry, &why);
    if (kind == JournalLineKind::kMalformed) {
      malformed(deletion ? "the deleted record's data line: " + why : why);
      continue;
    }
    if (kind != JournalLineKind::kData) {
      if (deletion) malformed("the deleted record's data line is not a data line");
      continue;
    }
    EntryRecord record = RecordOf(entry);
    std::set<int32_t>& numbers = live[BytesOf(record)];
    if (deletion) {
      if (numbers.empty()) {
        err << journalName << ":" << i + 1 << ": deleted record " << deletedNumber
            << " not there: no record matches its data line\n";
        ++result.unmatched;
        continue;
      }
      const int32_t r = numbers.count(deletedNumber) ? deletedNumber : *numbers.begin();
      numbers.erase(r);
      DeleteEntryKeys(station, r, record);
      DeleteRec(engine, db.dataFile, r);
      ++result.deleted;
      continue;
    }
    int32_t r = 0;
    AddRec(engine, db.dataFile, r, record.bytes.data());
    AddEntryKeys(station, r, record);
    numbers.insert(r);
    ++result.records;
  }
  for (IndexFile& index : db.indexes) {
    FlushIndex(engine, index);
    CloseIndex(engine, index);
    index.dataFile.file.reset();
  }
  FlushFile(engine, db.dataFile);
  CloseFile(engine, db.dataFile);
  db.dataFile.file.reset();
  return result;
}

}  // namespace quor
