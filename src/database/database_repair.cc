// Repairing the database after an unclean end: the data file's header and
// free list made again from its records, the indexes rebuilt (recovery.h).
#include "database/recovery.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "database/database_files.h"
#include "database/rebuild_indexes.h"
#include "database/recovery_internal.h"
#include "engine/engine.h"
#include "platform/files.h"

namespace quor {
namespace {

using namespace recovery_internal;

// --- Repair helpers -----------------------------------------------------------

// The data file as the repair writes it: whole records only, the header
// made from the records, freed records chained lowest first.
std::vector<uint8_t> RebuiltDataFile(const std::vector<uint8_t>& original) {
  const int32_t whole = std::max<int32_t>(1, static_cast<int32_t>(original.size() / kEntryRecordSize));
  std::vector<uint8_t> bytes(static_cast<size_t>(whole) * kEntryRecordSize, 0);
  std::copy(original.begin(), original.begin() + static_cast<long>(std::min(original.size(), bytes.size())),
            bytes.begin());
  auto record = [&](int32_t r) { return bytes.data() + static_cast<size_t>(r) * kEntryRecordSize; };
  std::vector<int32_t> freed;
  for (int32_t r = 1; r < whole; ++r) {
    if (Load32(record(r)) != 0) freed.push_back(r);
  }
  for (size_t i = 0; i < freed.size(); ++i) {
    Store32(record(freed[i]), i + 1 < freed.size() ? freed[i + 1] : -1);
  }
  std::fill(bytes.begin(), bytes.begin() + kEntryRecordSize, 0);
  Store32(bytes.data(), freed.empty() ? -1 : freed.front());
  Store32(bytes.data() + 4, static_cast<int32_t>(freed.size()));
  Store32(bytes.data() + 8, 0);
  const int16_t size = kEntryRecordSize;
  std::memcpy(bytes.data() + 12, &size, 2);
  return bytes;
}

int CopyWholeFile(FileSystem& files, const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes;
  int rc = ReadWholeFile(files, from, &bytes);
  return rc != kDosOk ? rc : WriteWholeFile(files, to, bytes);
}

}  // namespace

// --- Repair ------------------------------------------------------------------

RepairResult RepairDatabase(Engine& engine, Database& db, FileSystem& files, const DatabaseCheck& /*found*/,
                            bool keepOldFiles) {
  RepairResult result;
  result.attempted = true;
  auto fail = [&](const std::string& why) {
    result.failure = why;
    return result;
  };
  std::vector<uint8_t> original;
  int rc = ReadWholeFile(files, kDatabaseFileName, &original);
  if (rc != kDosOk) return fail(std::string(kDatabaseFileName) + " cannot be read (DOS error " + Num(rc) + ")");

  std::vector<uint8_t> rebuilt = RebuiltDataFile(original);
  if (rebuilt != original) {
    if (keepOldFiles && (rc = WriteWholeFile(files, kDataFileOldName, original)) != kDosOk) {
      return fail(std::string(kDataFileOldName) + " cannot be written (DOS error " + Num(rc) + ")");
    }
    if ((rc = WriteWholeFile(files, kDataFileTempName, rebuilt)) != kDosOk ||
        (rc = files.Rename(kDataFileTempName, kDatabaseFileName)) != kDosOk) {
      files.Remove(kDataFileTempName);
      files.SyncFolder("");
      return fail(std::string(kDatabaseFileName) + " cannot be written (DOS error " + Num(rc) + ")");
    }
    files.SyncFolder("");  // the new data file (and its .OLD copy) under their names
    result.dataFileRewritten = true;
    if (original.size() > rebuilt.size()) {
      result.partialBytesCut = static_cast<int64_t>(original.size() % kEntryRecordSize);
    }
  }
  if (keepOldFiles) {
    for (size_t i = 0; i < 4; ++i) {
      if (!files.Exists(kIndexFileNames[i])) continue;
      if ((rc = CopyWholeFile(files, kIndexFileNames[i], kIndexOldNames[i])) != kDosOk) {
        return fail(std::string(kIndexOldNames[i]) + " cannot be written (DOS error " + Num(rc) + ")");
      }
    }
    files.SyncFolder("");
  }

  if (!OpenDataFile(engine, db)) {
    return fail(std::string(kDatabaseFileName) + " cannot be opened (DOS error " + Num(engine.EngineStatus) + ")");
  }
  result.recordsIndexed = RebuildIndexes(engine, db);
  result.rebuilt = true;
  CloseDatabaseFiles(engine, db);  // committed
  files.SyncFolder("");

  DatabaseCheck again = CheckDatabase(engine, files);
  result.problemsLeft = again.problemCount;
  result.ok = again.Sound();
  if (!result.ok) result.failure = Plural(again.problemCount, "problem remains", "problems remain");
  return result;
}

std::string RecoverySummary(const DatabaseCheck& found, const RepairResult& repair) {
  std::string line = "Database check after an unclean end: ";
  if (found.dataFileMissing) return line + kDatabaseFileName + " is missing; nothing to repair.";
  if (found.dataFileError != 0) {
    return line + kDatabaseFileName + " cannot be read (DOS error " + Num(found.dataFileError) + "); not repaired.";
  }
  if (found.Sound()) return line + "no problems in " + Plural(found.recordsInUse, "record", "records") + ".";
  if (found.CatchUpOnly() && repair.ok && repair.partialBytesCut == 0) {
    const char* what = found.freeListLagCount > 0 ? "indexes and free list" : "indexes";
    return line + what + " brought up to date from " + Plural(repair.recordsIndexed, "record", "records") + ".";
  }
  line += Plural(found.problemCount, "problem", "problems") + "; ";
  if (!repair.attempted) return line + "not repaired.";
  if (!repair.rebuilt) return line + "repair failed: " + repair.failure + ".";
  if (repair.partialBytesCut > 0) {
    line += "a partial last record (" + Num(repair.partialBytesCut) + " bytes) cut off, ";
  }
  line += "indexes and free list rebuilt from " + Plural(repair.recordsIndexed, "record", "records");
  if (!repair.ok) line += ", but " + repair.failure;
  return line + ".";
}

}  // namespace quor
