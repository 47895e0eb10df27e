// Field summaries (a walk over one index, grouping runs of equal keys) and
// the record listing in record-number order.
#include "database/summaries.h"

#include <cstdint>

#include "database/database_files.h"
#include "database/database_station.h"
#include "database/entry_acceptance.h"
#include "database/record_keys.h"
#include "database/reports.h"
#include "engine/data_file.h"
#include "output/message_output.h"
#include "output/reply_sink.h"
#include "util/text.h"

namespace quor {

namespace {

using GroupSink = std::function<bool(const CountedString& value, int32_t count)>;

// Walks index n from its first entry; each run of equal keys is one group.
// An empty index gives no group. Stops and returns false when sink does.
bool GroupWalk(DatabaseStation& station, int n, const GroupSink& sink) {
  Engine& engine = station.engine;
  int32_t r = 0;
  CountedString key;
  RewindField(station.database, n);
  NextFieldKey(station.engine, station.database, n, r, key);
  while (engine.EngineOK) {
    CountedString value = key;
    int32_t count = 0;
    do {
      ++count;
      NextFieldKey(station.engine, station.database, n, r, key);
    } while (engine.EngineOK && key == value);
    if (!sink(value, count)) return false;
  }
  return true;
}

}  // namespace

void FieldSummary(DatabaseStation& station, int n) {
  DataFile& data = station.database.dataFile;
  if (UsedRecCount(data) == 0) {
    Reply(station, "Database empty.");
    return;
  }
  Reply(station, "Database summary for Field" + IntToText(n) + " at " + TimeText(station));
  int32_t distinct = 0;
  GroupWalk(station, n, [&](const CountedString& value, int32_t count) {
    Reply(station, " " + value + " : " + IntToText(count));
    ++distinct;
    return true;
  });
  Reply(station, "QUOR/Data done at " + TimeText(station) + ", found " + IntToText(distinct) +
                     " distinct values, entire DB has " + IntToText(UsedRecCount(data)) + " records.");
}

bool ReportSumN(DatabaseStation& station, int n) {
  if (!WriteReportLine(station, "QUOR/Data summary on Field" + IntToText(n) + " at " + TimeText(station))) {
    return false;
  }
  return GroupWalk(station, n, [&](const CountedString& value, int32_t count) {
    if (station.debugOn) {
      DebugLine(station, "ReportSumN fv=" + value);
      DebugLine(station, "    and " + IntToText(count));
    }
    return WriteReportLine(station, " " + value + " : " + IntToText(count));
  });
}

bool ListingLines(DatabaseStation& station, const LineSink& sink) {
  DataFile& data = station.database.dataFile;
  if (!sink("Records in DataFile " + CountedString(kDatabaseFileName) + " at " + TimeText(station) + " on " +
            DayText(station))) {
    return false;
  }
  if (!sink(IntToText(UsedRecCount(data)) + " Records in use")) return false;
  if (!sink(EntryHeaderText(station))) return false;
  EntryRecord record;  // its own buffer: the shared one belongs to data entry and searches
  int32_t last = FileRecCount(data) - 1;
  for (int32_t i = 1; i <= last; ++i) {
    GetRec(station.engine, data, i, record.bytes.data());
    if (record.status() == 0 && !sink(FormatEntryLine(record, i))) return false;
  }
  return sink("End of listing.");
}

bool ReportListing(DatabaseStation& station) {
  return ListingLines(station, [&](const CountedString& line) { return WriteReportLine(station, line); });
}

}  // namespace quor
