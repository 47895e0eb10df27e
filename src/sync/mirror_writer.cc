// A station's batches into PostgreSQL (mirror_writer.h).
#include "sync/mirror_writer.h"

#include <cstdlib>

#include "dbtool/glyph_text.h"
#include "sync/pg_link.h"

namespace quor {
namespace {

// A stored counted string as the mirror keeps it: its glyphs in UTF-8.
std::string SlotText(const CountedString& value) { return GlyphText(value.Str()); }

constexpr char kStage[] =
    "CREATE TEMP TABLE IF NOT EXISTS quor_stage ("
    "record_no integer, drop_old boolean, put boolean, day text, \"time\" text, field1 text COLLATE \"C\", "
    "field2 text COLLATE \"C\", field3 text COLLATE \"C\", field4 text COLLATE \"C\", message text COLLATE \"C\", "
    "digest bigint) ON COMMIT DELETE ROWS";

constexpr char kDropOld[] =
    "WITH gone AS (DELETE FROM quor.records r USING pg_temp.quor_stage s "
    "WHERE r.station = $1 AND r.record_no = s.record_no AND s.drop_old RETURNING r.*) "
    "INSERT INTO quor.changes (station, entry_id, kind, record_no, day, \"time\", field1, field2, field3, field4, "
    "message, digest) SELECT station, entry_id, 'deleted', record_no, day, \"time\", field1, field2, field3, field4, "
    "message, digest FROM gone ORDER BY record_no";

// Each new entry's number counted once more in record_uses, the entry into
// the mirror under its identity, and into the history: one statement, the
// counts joined from the upsert's own result.
constexpr char kPut[] =
    "WITH u AS (INSERT INTO quor.record_uses AS u (station, record_no, uses) "
    "SELECT $1, record_no, 1 FROM pg_temp.quor_stage WHERE put "
    "ON CONFLICT (station, record_no) DO UPDATE SET uses = u.uses + 1 RETURNING record_no, uses), "
    "fresh AS (INSERT INTO quor.records (station, record_no, entry_id, day, \"time\", field1, field2, field3, "
    "field4, message, digest) SELECT $1, s.record_no, $1 || '/' || s.record_no || '/' || u.uses, s.day, s.\"time\", "
    "s.field1, s.field2, s.field3, s.field4, s.message, s.digest FROM pg_temp.quor_stage s JOIN u USING (record_no) "
    "WHERE s.put RETURNING station, record_no, entry_id, day, \"time\", field1, field2, field3, field4, message, "
    "digest) "
    "INSERT INTO quor.changes (station, entry_id, kind, record_no, day, \"time\", field1, field2, field3, field4, "
    "message, digest) SELECT f.station, f.entry_id, CASE WHEN u.uses = 1 THEN 'entered' ELSE 'reused' END, "
    "f.record_no, f.day, f.\"time\", f.field1, f.field2, f.field3, f.field4, f.message, f.digest FROM fresh f "
    "JOIN u USING (record_no) ORDER BY f.record_no";

}  // namespace

bool MirrorWriter::Prepare() {
  if (prepared_) return true;
  SqlResult r = link_.Exec(kStage);
  if (!r.ok) {
    error_ = r.error;
    return false;
  }
  prepared_ = true;
  return true;
}

bool MirrorWriter::Load(std::vector<uint64_t>* known, std::string* error) {
  known->clear();
  prepared_ = false;
  refused_ = false;
  SqlResult station = link_.Exec(
      "SELECT login = session_user, (SELECT batches FROM quor.sync_state WHERE station = $1) "
      "FROM quor.stations WHERE station = $1",
      {station_});
  if (!station.ok) {
    *error = station.error;
    return false;
  }
  if (station.rows.empty()) {
    *error = "station " + station_ + " is not registered at the centre (quorsync --add-station)";
    refused_ = true;
    return false;
  }
  if (station.rows[0][0].value_or("f") != "t") {
    *error = "this login may not write the rows of station " + station_;
    refused_ = true;
    return false;
  }
  if (!station.rows[0][1]) {
    SqlResult add = link_.Exec("INSERT INTO quor.sync_state (station) VALUES ($1) ON CONFLICT DO NOTHING", {station_});
    if (!add.ok) {
      *error = add.error;
      return false;
    }
    batches_ = 0;
  } else {
    batches_ = std::strtoll(station.rows[0][1]->c_str(), nullptr, 10);
  }
  // In pieces by record number, so that a station of a million records
  // costs a piece's rows at a time, not all of them.
  constexpr int kLoadPiece = 20000;
  long after = 0;
  for (;;) {
    SqlResult rows = link_.Exec(
        "SELECT record_no, digest FROM quor.records WHERE station = $1 AND record_no > $2::integer "
        "ORDER BY record_no LIMIT " + std::to_string(kLoadPiece),
        {station_, std::to_string(after)});
    if (!rows.ok) {
      *error = rows.error;
      return false;
    }
    for (const auto& row : rows.rows) {
      const long r = std::strtol(row[0]->c_str(), nullptr, 10);
      if (r < 1 || r > (1L << 30)) continue;
      if (static_cast<size_t>(r) >= known->size()) known->resize(static_cast<size_t>(r) + 1, 0);
      (*known)[static_cast<size_t>(r)] = static_cast<uint64_t>(std::strtoll(row[1]->c_str(), nullptr, 10));
      after = r;
    }
    if (rows.rows.size() < static_cast<size_t>(kLoadPiece)) break;
  }
  return true;
}

bool MirrorWriter::Apply(const std::vector<RecordChange>& batch, int32_t inUse) {
  std::string data;
  data.reserve(batch.size() * 160);
  for (const RecordChange& c : batch) {
    data += std::to_string(c.number);
    data += c.dropOld ? "\tt" : "\tf";
    data += c.put ? "\tt" : "\tf";
    if (c.put) {
      data += '\t' + CopyTextField(SlotText(c.record.day()));
      data += '\t' + CopyTextField(SlotText(c.record.time()));
      for (int n = 1; n <= 4; ++n) data += '\t' + CopyTextField(SlotText(c.record.field(n)));
      data += '\t' + CopyTextField(SlotText(c.record.message()));
      data += '\t' + std::to_string(static_cast<int64_t>(c.digest));
    } else {
      data += "\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N";
    }
    data += '\n';
  }
  auto fail = [&](const SqlResult& r) {
    error_ = r.error;
    link_.Exec("ROLLBACK");
    return false;
  };
  if (!Prepare()) return false;
  SqlResult r = link_.Exec("BEGIN");
  if (!r.ok) return fail(r);
  // The sync point, locked: a second quorsync of the same station waits
  // here, then finds the point moved and reads the mirror again.
  r = link_.Exec("SELECT batches FROM quor.sync_state WHERE station = $1 FOR UPDATE", {station_});
  if (!r.ok) return fail(r);
  if (r.rows.empty() || std::strtoll(r.rows[0][0]->c_str(), nullptr, 10) != batches_) {
    r.error = "the mirror of station " + station_ + " was changed by another writer";
    return fail(r);
  }
  r = link_.CopyIn("COPY pg_temp.quor_stage FROM STDIN", data);
  if (!r.ok) return fail(r);
  for (const char* step : {kDropOld, kPut}) {
    r = link_.Exec(step, {station_});
    if (!r.ok) return fail(r);
  }
  r = link_.Exec(
      "UPDATE quor.sync_state SET batches = batches + 1, records = $2, last_batch_at = now() WHERE station = $1",
      {station_, std::to_string(inUse)});
  if (!r.ok) return fail(r);
  r = link_.Exec("SELECT pg_notify('quor_changes', $1)", {station_});
  if (!r.ok) return fail(r);
  r = link_.Exec("COMMIT");
  if (!r.ok) return fail(r);
  ++batches_;
  return true;
}

}  // namespace quor
