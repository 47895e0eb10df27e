// Replay of a journal into a new database (journal_replay.h).
#include "dbtool/journal_replay.h"

#include "app/station.h"
#include "database/recovery.h"
#include "database/record_keys.h"
#include "engine/data_file.h"
#include "engine/index_file.h"

namespace quor {

ReplayResult ReplayJournal(Station& station, const std::vector<std::string>& lines, const std::string& journalName,
                           std::ostream& err) {
  Engine& engine = station.engine;
  Database& db = station.database;
  MakeFile(engine, db.dataFile, kDatabaseFileName, kEntryRecordSize);
  for (size_t i = 0; i < 4; ++i) MakeIndex(engine, db.indexes[i], kIndexFileNames[i], kFieldLength, true);
  ReplayResult result;
  for (size_t i = 0; i < lines.size(); ++i) {
    JournalEntry entry;
    std::string why;
    JournalLineKind kind = ParseJournalLine(lines[i], &entry, &why);
    if (kind == JournalLineKind::kMalformed) {
      err << journalName << ":" << i + 1 << ": malformed line skipped: " << why << "\n";
      ++result.malformed;
      continue;
    }
    if (kind != JournalLineKind::kData) continue;
    EntryRecord record = RecordOf(entry);
    int32_t r = 0;
    AddRec(engine, db.dataFile, r, record.bytes.data());
    AddEntryKeys(station, r, record);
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
