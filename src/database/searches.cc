// Exact and prefix searches: a heading, the column header, one display line
// per match in index order and a closing count; or one not-found line.
#include "database/searches.h"

#include <cstdint>

#include "database/database_station.h"
#include "database/entry_acceptance.h"
#include "database/record_keys.h"
#include "engine/data_file.h"
#include "output/message_output.h"
#include "output/reply_sink.h"
#include "util/text.h"

namespace quor {

namespace {

constexpr char kLF = '\n';
constexpr char kCR = '\r';

CountedString Quoted(const CountedString& text) { return "\"" + text + "\""; }

void ShowMatch(DatabaseStation& station, int32_t r) {
  EntryRecord& entry = station.database.entry;
  GetRec(station.engine, station.database.dataFile, r, entry.bytes.data());
  ShowEntry(station, entry, r);
}

void ReplyDone(OutputStation& station, int32_t hits) {
  Reply(station, "QUOR/Data search done at " + TimeText(station) + ", " + IntToText(hits) + " hits." + kLF);
}

bool StartsWith(const CountedString& key, const CountedString& prefix) {
  return key.Length() >= prefix.Length() && key.Substr(0, prefix.Length()) == prefix;
}

}  // namespace

void ExactSearch(DatabaseStation& station, int n, const CountedString& value) {
  Engine& engine = station.engine;
  // The field holds at most a key's length, so that is all there is to match.
  CountedString wanted = value.Substr(0, kMaxKeyLen);
  CountedString key = wanted;
  int32_t r = 0;
  FindFieldKey(station.engine, station.database, n, r, key);
  if (!engine.EngineOK) {
    Reply(station, TimeText(station) + ": Value " + Quoted(value) + " for Field" + IntToText(n) + " not found.");
    return;
  }
  Reply(station, "\nExact Search for value " + Quoted(value) + " in Field" + IntToText(n) + kCR);
  ShowEntryHeader(station);
  int32_t hits = 0;
  do {
    ShowMatch(station, r);
    ++hits;
    NextFieldKey(station.engine, station.database, n, r, key);
  } while (engine.EngineOK && key == wanted);
  ReplyDone(station, hits);
}

void PrefixSearch(DatabaseStation& station, int n, const CountedString& prefix) {
  Engine& engine = station.engine;
  CountedString key = prefix;
  int32_t r = 0;
  SearchFieldKey(station.engine, station.database, n, r, key);
  if (!engine.EngineOK || !StartsWith(key, prefix)) {
    Reply(station,
          TimeText(station) + ": Value starting with " + Quoted(prefix) + " for Field" + IntToText(n) + " not found.");
    return;
  }
  Reply(station, "\nSearch for values starting with " + Quoted(prefix) + " in Field" + IntToText(n) + kCR);
  ShowEntryHeader(station);
  int32_t hits = 0;
  do {
    ShowMatch(station, r);
    ++hits;
    NextFieldKey(station.engine, station.database, n, r, key);
  } while (engine.EngineOK && StartsWith(key, prefix));
  ReplyDone(station, hits);
}

}  // namespace quor
