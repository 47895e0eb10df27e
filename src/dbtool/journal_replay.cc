// Replay of a journal into a new database (journal_replay.h).
#include "dbtool/journal_replay.h"

#include <map>
#include <set>

#include "database/database.h"
#include "database/database_files.h"
#include "database/record_keys.h"
#include "database/recovery.h"
#include "dbtool/glyph_text.h"
#include "engine/data_file.h"

namespace quor {
namespace {

// The records made so far that are in use, by their bytes.
using LiveRecords = std::map<std::string, std::set<int32_t>>;

std::string BytesOf(const EntryRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

}  // namespace

ReplayResult ReplayJournal(Engine& engine, Database& db, const std::vector<std::string>& lines,
                           const std::string& journalName, std::ostream& err) {
  MakeDatabaseFiles(engine, db);
  ReplayResult result;
  LiveRecords live;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto malformed = [&](const std::string& why) {
      err << journalName << ":" << i + 1 << ": malformed line skipped: " << GlyphText(why) << "\n";
      ++result.malformed;
    };
    JournalEntry entry;
    std::string why;
    JournalLineKind kind = ParseJournalLine(lines[i], &entry, &why);
    if (kind == JournalLineKind::kMalformed) {
      malformed(why);
      continue;
    }
    const bool deletion = kind == JournalLineKind::kDeletion;
    if (kind != JournalLineKind::kData && !deletion) continue;
    const int32_t deletedNumber = entry.deletedRecord;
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
      DeleteEntryKeys(engine, db, r, record);
      DeleteRec(engine, db.dataFile, r);
      ++result.deleted;
      continue;
    }
    int32_t r = 0;
    AddRec(engine, db.dataFile, r, record.bytes.data());
    AddEntryKeys(engine, db, r, record);
    numbers.insert(r);
    ++result.records;
  }
  CloseDatabaseFiles(engine, db);
  return result;
}

}  // namespace quor
