// Journal replay and the journal comparison over any journal text.
// Beyond not crashing:
//  - every line is classified, and the replay makes one record per data
//    line and reports every other line that is not blank, a marker or a
//    comment as malformed;
//  - the replayed database passes the database check;
//  - compared with the records it made, the journal misses nothing;
//  - each record holds what its data line says.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "database/recovery.h"
#include "database/test_station.h"
#include "dbtool/journal_replay.h"
#include "fuzz_support.h"
#include "platform/process.h"

namespace quor::fuzz {
namespace {

void CloseDatabase(Station& s) {
  for (IndexFile& index : s.database.indexes) {
    if (!index.dataFile.file) continue;
    CloseIndex(s.engine, index);
    index.dataFile.file.reset();
  }
  if (s.database.dataFile.file) {
    CloseFile(s.engine, s.database.dataFile);
    s.database.dataFile.file.reset();
  }
}

void ReplayOne(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  std::vector<JournalEntry> entries;
  int others = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    JournalEntry entry;
    std::string why;
    JournalLineKind kind = ParseJournalLine(lines[i], &entry, &why);
    if (kind == JournalLineKind::kData) {
      entries.push_back(entry);
    } else if (kind == JournalLineKind::kMalformed) {
      ++others;
      Require(!why.empty(), "malformed line without a reason: \"" + Shown(lines[i]) + "\"");
    }
  }

  testing::TestStation t(/*fakeFiles=*/true);
  Station& s = t.station;
  CloseDatabase(s);
  std::ostringstream err;
  ReplayResult result = ReplayJournal(s, lines, "QUORDATA.JRN", err);
  Require(result.records == static_cast<int>(entries.size()),
          "replay made " + std::to_string(result.records) + " records of " + std::to_string(entries.size()) +
              " data lines");
  Require(result.malformed == others, "replay skipped " + std::to_string(result.malformed) + " lines, " +
                                          std::to_string(others) + " are malformed");

  DatabaseCheck check = CheckDatabase(s.engine, s.platform.files);
  Require(check.Sound(), "replayed database: " + (check.problems.empty() ? std::string("?") : check.problems[0]));

  std::vector<EntryRecord> records;
  std::vector<int32_t> numbers;
  Require(ReadRecordsInUse(s.platform.files, &records, &numbers), "replayed data file cannot be read");
  Require(records.size() == entries.size(), "replayed data file holds " + std::to_string(records.size()) +
                                                " records for " + std::to_string(entries.size()) + " data lines");
  for (size_t i = 0; i < records.size(); ++i) {
    EntryRecord expected = RecordOf(entries[i]);
    for (int n = 1; n <= 4; ++n) {
      Require(records[i].field(n) == expected.field(n), "record " + std::to_string(numbers[i]) + " field " +
                                                            std::to_string(n) + " differs from journal line " +
                                                            std::to_string(entries[i].lineNumber));
    }
    Require(records[i].message() == expected.message() && records[i].day() == expected.day() &&
                records[i].time() == expected.time(),
            "record " + std::to_string(numbers[i]) + " differs from journal line " +
                std::to_string(entries[i].lineNumber));
  }

  JournalComparison comparison = CompareJournal(lines, records);
  Require(comparison.missing.empty(), "comparison misses journal line " +
                                          (comparison.missing.empty()
                                               ? std::string()
                                               : std::to_string(comparison.missing[0].entry.lineNumber)) +
                                          " though every data line was replayed");
  ComparisonLines(comparison);
  // And against an empty database every line compared is missing.
  JournalComparison none = CompareJournal(lines, {});
  Require(static_cast<int>(none.missing.size()) == none.linesCompared,
          std::to_string(none.missing.size()) + " missing of " + std::to_string(none.linesCompared) +
              " compared against no records");
  for (const MissingEntry& m : none.missing) {
    Require(!m.restoreLine.Empty(), "empty restore line for journal line " + std::to_string(m.entry.lineNumber));
  }
  ComparisonLines(none);
}

}  // namespace
}  // namespace quor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  try {
    quor::fuzz::ReplayOne(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const quor::ProcessExit&) {
    quor::fuzz::Fail("the replay ended the program");
  }
  return 0;
}
