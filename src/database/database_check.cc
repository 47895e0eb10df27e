// Checking the database files after an unclean end: read whole, straight
// from their bytes, never through the engine's fatal path (recovery.h).
#include "database/recovery.h"

#include <cstdint>
#include <map>

#include "database/database_files.h"
#include "database/recovery_internal.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "engine/integrity_check.h"

namespace quor {
namespace {

using namespace recovery_internal;

// The problem lines of a check: every problem counts; of each kind only the
// first few are listed, the rest summed up in one line at the end.
class ProblemList {
 public:
  explicit ProblemList(DatabaseCheck& check) : check_(check) {}

  // Lag: what a station leaves behind when it ends between its changes
  // and their write-back (recovery.h); kNone: damage.
  enum class Lag { kNone, kIndex, kFreeList };

  void Add(const std::string& kind, const std::string& line, Lag lag = Lag::kNone) {
    ++check_.problemCount;
    if (lag == Lag::kIndex) ++check_.indexLagCount;
    if (lag == Lag::kFreeList) ++check_.freeListLagCount;
    auto [it, fresh] = counts_.try_emplace(kind, 0);
    if (fresh) order_.push_back(kind);
    if (++it->second <= kListedPerKind) check_.problems.push_back(line);
  }

  void Finish() {
    for (const std::string& kind : order_) {
      int more = counts_[kind] - kListedPerKind;
      if (more > 0) check_.problems.push_back(kind + ": " + Num(more) + " more not listed");
    }
  }

 private:
  DatabaseCheck& check_;
  std::map<std::string, int> counts_;
  std::vector<std::string> order_;
};

// A file read whole, seen as records of one size.
struct FileImage {
  std::vector<uint8_t> bytes;
  int recordSize = 0;
  int32_t whole = 0;  // whole records, header included

  const uint8_t* Record(int32_t r) const { return bytes.data() + static_cast<size_t>(r) * recordSize; }
  int32_t FreeHead() const { return Load32(bytes.data()); }
  int32_t FreeCount() const { return Load32(bytes.data() + 4); }
  int32_t StoredRoot() const { return Load32(bytes.data() + 8); }
  int16_t HeaderRecordSize() const { return Load16(bytes.data() + 12); }
};

// Opens path read-only as an engine handle for the integrity checker,
// without the engine (no fatal path): header from the image.
bool OpenCheckHandle(FileSystem& files, const std::string& path, const FileImage& image, DataFile* handle) {
  if (files.Open(path, OpenMode::kRead, &handle->file) != kDosOk) return false;
  handle->path = ReportPath(path);
  handle->freeHead = image.FreeHead();
  handle->freeCount = image.FreeCount();
  handle->storedRoot = image.StoredRoot();
  handle->recordSize = image.HeaderRecordSize();
  handle->recordCount = image.whole;
  handle->openSize = static_cast<int16_t>(image.recordSize);
  return true;
}

// Reads a file whole and checks what every file of the engine must be:
// present, a header record at least, whole records. False when nothing
// more can be checked.
bool LoadFile(FileSystem& files, const std::string& name, int recordSize, ProblemList& problems, FileImage* image,
              int* error) {
  *error = ReadWholeFile(files, name, &image->bytes);
  if (*error == kDosFileNotFound) {
    problems.Add(name, name + " is missing");
    return false;
  }
  if (*error != kDosOk) {
    problems.Add(name, name + " cannot be read (DOS error " + Num(*error) + ")");
    return false;
  }
  image->recordSize = recordSize;
  const auto size = static_cast<int64_t>(image->bytes.size());
  image->whole = static_cast<int32_t>(size / recordSize);
  if (image->whole < 1) {
    problems.Add(name, name + ": " + Num(size) + " bytes, less than its " + Num(recordSize) + "-byte header record");
    return false;
  }
  if (size % recordSize != 0) {
    problems.Add(name, name + ": a partial record of " + Num(size % recordSize) + " bytes at the end (" + Num(size) +
                           " bytes is not a whole number of " + Num(recordSize) + "-byte records)");
  }
  if (image->HeaderRecordSize() != recordSize) {
    problems.Add(name,
                 name + ": header record size " + Num(image->HeaderRecordSize()) + ", expected " + Num(recordSize));
    return name == kDatabaseFileName;  // a data file's records are still readable
  }
  return true;
}

void AddIntegrityProblems(const std::string& name, const std::vector<std::string>& found, ProblemList& problems) {
  // A page the file holds past what its tree and free list know of was
  // written (evicted from the page stack) before the header that would
  // have counted it: the index lags, its tree is whole.
  constexpr std::string_view kUnknownPage = ": neither in the tree nor free";
  for (const std::string& line : found) {
    const bool lag = line.starts_with("page ") && line.ends_with(kUnknownPage);
    problems.Add(name + " structure", name + ": " + line, lag ? ProblemList::Lag::kIndex : ProblemList::Lag::kNone);
  }
}

// --- The data file ---------------------------------------------------------

struct DataFacts {
  bool usable = false;
  FileImage image;
  std::vector<int32_t> status;  // per record number; [0] unused
  int32_t Status(int32_t r) const { return status[static_cast<size_t>(r)]; }
};

void CheckDataFile(FileSystem& files, DatabaseCheck& check, ProblemList& problems, DataFacts& data) {
  const std::string name = kDatabaseFileName;
  int error = 0;
  bool loaded = LoadFile(files, name, kEntryRecordSize, problems, &data.image, &error);
  check.dataFileMissing = error == kDosFileNotFound;
  check.dataFileError = check.dataFileMissing ? 0 : error;
  check.dataFileSize = static_cast<int64_t>(data.image.bytes.size());
  if (!loaded) return;
  const FileImage& image = data.image;
  check.recordCount = image.whole;
  data.usable = true;
  data.status.assign(static_cast<size_t>(image.whole), 0);
  for (int32_t r = 1; r < image.whole; ++r) {
    data.status[static_cast<size_t>(r)] = Load32(image.Record(r));
    if (data.Status(r) == 0) ++check.recordsInUse;
  }
  if (image.StoredRoot() != 0) {
    problems.Add(name, name + ": header root field " + Num(image.StoredRoot()) + ", 0 in a data file");
  }

  DataFile handle;
  if (OpenCheckHandle(files, name, image, &handle)) {
    AddIntegrityProblems(name, CheckDataFileIntegrity(handle), problems);
    handle.file->Close();
  }
  // The free list must hold exactly the records whose status is not 0.
  std::vector<uint8_t> onList(static_cast<size_t>(image.whole), 0);
  for (int32_t r = image.FreeHead(), steps = 0; r >= 1 && r < image.whole && steps < image.whole; ++steps) {
    if (onList[static_cast<size_t>(r)]) break;
    onList[static_cast<size_t>(r)] = 1;
    r = data.Status(r);
  }
  for (int32_t r = 1; r < image.whole; ++r) {
    if (data.Status(r) != 0 && !onList[static_cast<size_t>(r)]) {
      problems.Add(
          name + ", freed records off the free list",
          name + ": record " + Num(r) + " is freed (status " + Num(data.Status(r)) + ") but not on the free list",
          ProblemList::Lag::kFreeList);
    }
  }
}

// --- The indexes -------------------------------------------------------------

using IndexEntry = std::pair<std::string, int32_t>;

// In-order entries of a tree already found sound by the integrity checker
// (the guards only keep a bad page from reading out of bounds).
void CollectEntries(const FileImage& image, int32_t p, int depth, std::vector<IndexEntry>& out) {
  if (p < 1 || p >= image.whole || depth > 16) return;
  const uint8_t* page = image.Record(p);
  const int n = std::min<int>(page[0], kPageItems);
  auto child = [&](int i) { return i == 0 ? Load32(page + 1) : Load32(page + 5 + (i - 1) * 29 + 4); };
  if (child(0) != 0) CollectEntries(image, child(0), depth + 1, out);
  for (int i = 1; i <= n; ++i) {
    const uint8_t* item = page + 5 + (i - 1) * 29;
    const int length = std::min<int>(item[8], kFieldLength);
    out.emplace_back(std::string(reinterpret_cast<const char*>(item + 9), static_cast<size_t>(length)), Load32(item));
    if (child(i) != 0) CollectEntries(image, child(i), depth + 1, out);
  }
}

void CompareEntries(int field, const std::string& name, const std::vector<IndexEntry>& entries, const DataFacts& data,
                    ProblemList& problems) {
  const FileImage& image = data.image;
  std::vector<int> seen(static_cast<size_t>(image.whole), 0);
  auto entryText = [](const IndexEntry& e) { return "entry (\"" + e.first + "\", " + Num(e.second) + ")"; };
  for (const IndexEntry& e : entries) {
    const int32_t r = e.second;
    if (r < 1 || r >= image.whole) {
      problems.Add(name + ", entries past the end", name + ": " + entryText(e) + " points past the end of " +
                                                        kDatabaseFileName + " (records 1.." + Num(image.whole - 1) +
                                                        ")");
      continue;
    }
    if (data.Status(r) != 0) {
      problems.Add(name + ", entries at freed records",
                   name + ": " + entryText(e) + " points at freed record " + Num(r), ProblemList::Lag::kIndex);
      continue;
    }
    EntryRecord record;
    std::memcpy(record.bytes.data(), image.Record(r), kEntryRecordSize);
    if (record.field(field).View() != e.first) {
      problems.Add(name + ", entries with a wrong key", name + ": " + entryText(e) + " but field" + Num(field) +
                                                            " of record " + Num(r) + " is \"" +
                                                            record.field(field).Str() + "\"");
      continue;
    }
    ++seen[static_cast<size_t>(r)];
  }
  for (int32_t r = 1; r < image.whole; ++r) {
    if (data.Status(r) != 0) continue;
    const int n = seen[static_cast<size_t>(r)];
    if (n == 0) {
      problems.Add(name + ", records not indexed", name + ": record " + Num(r) + " is not indexed",
                   ProblemList::Lag::kIndex);
    } else if (n > 1) {
      problems.Add(name + ", records indexed more than once",
                   name + ": record " + Num(r) + " is indexed " + Num(n) + " times");
    }
  }
}

void CheckIndex(Engine& engine, FileSystem& files, int field, const DataFacts& data, ProblemList& problems) {
  const std::string name = kIndexFileNames[static_cast<size_t>(field - 1)];
  FileImage image;
  int error = 0;
  if (!LoadFile(files, name, kPageRecordSize, problems, &image, &error)) return;
  IndexFile index;
  if (!OpenCheckHandle(files, name, image, &index.dataFile)) return;
  index.duplicatesAllowed = true;
  index.keyLength = kFieldLength;
  index.root = image.StoredRoot();
  std::vector<std::string> structure = CheckIndexIntegrity(engine, index);
  index.dataFile.file->Close();
  AddIntegrityProblems(name, structure, problems);
  // Entries are compared only in a sound tree: in a broken one they would
  // say nothing the structure problems do not.
  if (!structure.empty() || !data.usable) return;
  std::vector<IndexEntry> entries;
  CollectEntries(image, index.root, 1, entries);
  CompareEntries(field, name, entries, data, problems);
}

}  // namespace

// --- Check -------------------------------------------------------------------

DatabaseCheck CheckDatabase(Engine& engine, FileSystem& files) {
  DatabaseCheck check;
  ProblemList problems(check);
  DataFacts data;
  CheckDataFile(files, check, problems, data);
  for (int field = 1; field <= 4; ++field) CheckIndex(engine, files, field, data, problems);
  problems.Finish();
  return check;
}

}  // namespace quor
