// Recovery after an unclean end: marker, check, repair, journal comparison
// (recovery.h).
#include "database/recovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "app/main_loop.h"
#include "app/station.h"
#include "commands/date_time_command.h"
#include "database/rebuild_indexes.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "engine/integrity_check.h"
#include "output/message_output.h"
#include "platform/files.h"

namespace quor {
namespace {

constexpr int kHeaderBytes = 14;
constexpr int kPageRecordSize = 1861;  // index pages of key length 20
constexpr int kListedPerKind = 10;     // problem lines listed per kind before "... more"
constexpr char kFiveBlanks[] = "     ";
constexpr char kDataTempName[] = "QUORDATA.TMP";
constexpr char kEscape = 27;

std::string Num(int64_t v) { return std::to_string(v); }

int32_t Load32(const uint8_t* at) {
  int32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
void Store32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }
int16_t Load16(const uint8_t* at) {
  int16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

// The problem lines of a check: every problem counts; of each kind only the
// first few are listed, the rest summed up in one line at the end.
class ProblemList {
 public:
  explicit ProblemList(DatabaseCheck& check) : check_(check) {}

  void Add(const std::string& kind, const std::string& line) {
    ++check_.problemCount;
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
bool LoadFile(FileSystem& files, const std::string& name, int recordSize, ProblemList& problems,
              FileImage* image, int* error) {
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
    problems.Add(name, name + ": " + Num(size) + " bytes, less than its " + Num(recordSize) +
                           "-byte header record");
    return false;
  }
  if (size % recordSize != 0) {
    problems.Add(name, name + ": a partial record of " + Num(size % recordSize) + " bytes at the end (" +
                           Num(size) + " bytes is not a whole number of " + Num(recordSize) +
                           "-byte records)");
  }
  if (image->HeaderRecordSize() != recordSize) {
    problems.Add(name, name + ": header record size " + Num(image->HeaderRecordSize()) + ", expected " +
                           Num(recordSize));
    return name == kDatabaseFileName;  // a data file's records are still readable
  }
  return true;
}

void AddIntegrityProblems(const std::string& name, const std::vector<std::string>& found,
                          ProblemList& problems) {
  for (const std::string& line : found) problems.Add(name + " structure", name + ": " + line);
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
      problems.Add(name + ", freed records off the free list",
                   name + ": record " + Num(r) + " is freed (status " + Num(data.Status(r)) +
                       ") but not on the free list");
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
    out.emplace_back(std::string(reinterpret_cast<const char*>(item + 9), static_cast<size_t>(length)),
                     Load32(item));
    if (child(i) != 0) CollectEntries(image, child(i), depth + 1, out);
  }
}

void CompareEntries(int field, const std::string& name, const std::vector<IndexEntry>& entries,
                    const DataFacts& data, ProblemList& problems) {
  const FileImage& image = data.image;
  std::vector<int> seen(static_cast<size_t>(image.whole), 0);
  auto entryText = [](const IndexEntry& e) { return "entry (\"" + e.first + "\", " + Num(e.second) + ")"; };
  for (const IndexEntry& e : entries) {
    const int32_t r = e.second;
    if (r < 1 || r >= image.whole) {
      problems.Add(name + ", entries past the end",
                   name + ": " + entryText(e) + " points past the end of " + kDatabaseFileName + " (records 1.." +
                       Num(image.whole - 1) + ")");
      continue;
    }
    if (data.Status(r) != 0) {
      problems.Add(name + ", entries at freed records",
                   name + ": " + entryText(e) + " points at freed record " + Num(r));
      continue;
    }
    EntryRecord record;
    std::memcpy(record.bytes.data(), image.Record(r), kEntryRecordSize);
    if (record.field(field).View() != e.first) {
      problems.Add(name + ", entries with a wrong key",
                   name + ": " + entryText(e) + " but field" + Num(field) + " of record " + Num(r) + " is \"" +
                       record.field(field).Str() + "\"");
      continue;
    }
    ++seen[static_cast<size_t>(r)];
  }
  for (int32_t r = 1; r < image.whole; ++r) {
    if (data.Status(r) != 0) continue;
    const int n = seen[static_cast<size_t>(r)];
    if (n == 0) {
      problems.Add(name + ", records not indexed", name + ": record " + Num(r) + " is not indexed");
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

std::string Plural(int64_t n, const char* one, const char* many) { return Num(n) + " " + (n == 1 ? one : many); }

void CloseDatabaseHandles(Station& station) {
  Database& db = station.database;
  for (IndexFile& index : db.indexes) {
    if (!index.dataFile.file) continue;
    FlushIndex(station.engine, index);
    CloseIndex(station.engine, index);
    index.dataFile.file.reset();
  }
  if (db.dataFile.file) {
    CloseFile(station.engine, db.dataFile);
    db.dataFile.file.reset();
  }
}

// --- Journal helpers ---------------------------------------------------------

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\b' || c == '\0'; });
}

bool HasLowerCase(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string UpperFirstWord(std::string_view line) {
  std::string word(line.substr(0, line.find(' ')));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

// True when the console would not hand this line to data entry as it is.
bool TakenAsCommand(std::string_view line) {
  if (line.empty()) return false;
  const char first = line[0];
  if (first == '/' || first == '?' || first == ';' || first == kEscape || first == kDateTimePrefix) return true;
  const std::string word = UpperFirstWord(line);
  if (word == "U" || word == "USERS" || word == "T" || word == "TELL") return true;
  std::string head(line.substr(0, 9));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (head.rfind("L ", 0) == 0 || head.rfind("D ", 0) == 0) return true;
  return head.rfind("DELETEON", 0) == 0 || head.rfind("DELETEOFF", 0) == 0;
}

using RecordKey = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string,
                             std::string>;

RecordKey KeyOf(const EntryRecord& r) {
  return {r.field(1).Str(), r.field(2).Str(), r.field(3).Str(), r.field(4).Str(),
          r.day().Str(),    r.time().Str(),   r.message().Str()};
}

}  // namespace

// --- Clean-end marker ----------------------------------------------------

int MarkRunStarted(Station& station) {
  std::unique_ptr<File> file;
  int rc = station.platform.files.Open(kRunMarkerName, OpenMode::kCreate, &file);
  if (rc != kDosOk) return rc;
  const std::string text = "QUOR/Data has the database open; removed at a clean shut-down.\r\n";
  rc = file->Append(text.data(), text.size());
  if (rc == kDosOk) rc = file->Sync();
  int closed = file->Close();
  return rc != kDosOk ? rc : closed;
}

void MarkRunEnded(Station& station) { station.platform.files.Remove(kRunMarkerName); }

bool LastRunEndedCleanly(FileSystem& files) { return !files.Exists(kRunMarkerName); }

// --- Files -------------------------------------------------------------------

int ReadWholeFile(FileSystem& files, const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  std::unique_ptr<File> file;
  int rc = files.Open(path, OpenMode::kRead, &file);
  if (rc != kDosOk) return rc;
  int64_t size = 0;
  rc = file->Size(&size);
  if (rc == kDosOk) {
    bytes->resize(static_cast<size_t>(size));
    size_t got = 0;
    rc = size > 0 ? file->ReadAt(0, bytes->data(), bytes->size(), &got) : kDosOk;
    if (rc == kDosOk && got < bytes->size()) bytes->resize(got);
  }
  file->Close();
  return rc;
}

int WriteWholeFile(FileSystem& files, const std::string& path, const std::vector<uint8_t>& bytes) {
  std::unique_ptr<File> file;
  int rc = files.Open(path, OpenMode::kCreate, &file);
  if (rc != kDosOk) return rc;
  size_t put = 0;
  if (!bytes.empty()) rc = file->WriteAt(0, bytes.data(), bytes.size(), &put);
  if (rc == kDosOk) rc = file->Sync();
  int closed = file->Close();
  return rc != kDosOk ? rc : closed;
}

bool ReadRecordsInUse(FileSystem& files, std::vector<EntryRecord>* records, std::vector<int32_t>* numbers) {
  records->clear();
  if (numbers) numbers->clear();
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(files, kDatabaseFileName, &bytes) != kDosOk) return false;
  const auto whole = static_cast<int32_t>(bytes.size() / kEntryRecordSize);
  if (whole < 1) return false;
  for (int32_t r = 1; r < whole; ++r) {
    EntryRecord record;
    std::memcpy(record.bytes.data(), bytes.data() + static_cast<size_t>(r) * kEntryRecordSize, kEntryRecordSize);
    if (record.status() != 0) continue;
    records->push_back(record);
    if (numbers) numbers->push_back(r);
  }
  return true;
}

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

// --- Repair ------------------------------------------------------------------

RepairResult RepairDatabase(Station& station, const DatabaseCheck& found, bool keepOldFiles) {
  RepairResult result;
  result.attempted = true;
  FileSystem& files = station.platform.files;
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
    if ((rc = WriteWholeFile(files, kDataTempName, rebuilt)) != kDosOk ||
        (rc = files.Rename(kDataTempName, kDatabaseFileName)) != kDosOk) {
      files.Remove(kDataTempName);
      return fail(std::string(kDatabaseFileName) + " cannot be written (DOS error " + Num(rc) + ")");
    }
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
  }

  Engine& engine = station.engine;
  OpenFile(engine, station.database.dataFile, kDatabaseFileName, kEntryRecordSize);
  if (!engine.EngineOK) {
    return fail(std::string(kDatabaseFileName) + " cannot be opened (DOS error " + Num(engine.EngineStatus) + ")");
  }
  result.recordsIndexed = RebuildIndexes(station);
  result.rebuilt = true;
  CloseDatabaseHandles(station);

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

// --- Journal -----------------------------------------------------------------

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

JournalLineKind ParseJournalLine(std::string_view line, JournalEntry* entry, std::string* why) {
  if (line.find_first_not_of(' ') == std::string_view::npos) return JournalLineKind::kBlank;
  if (line[0] == ';') {
    if (line.rfind("; QUOR/Data started at ", 0) == 0 || line.rfind("; QUOR/Data restarted at ", 0) == 0) {
      return JournalLineKind::kStart;
    }
    if (line.rfind("; Last backup at ", 0) == 0) return JournalLineKind::kBackup;
    return JournalLineKind::kComment;
  }
  auto malformed = [&](std::string text) {
    if (why) *why = std::move(text);
    return JournalLineKind::kMalformed;
  };
  JournalEntry parsed;
  std::string_view rest = line;
  std::string_view tokens[5];
  for (int i = 0; i < 5; ++i) {
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return malformed("fewer than five commas");
    tokens[i] = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  for (int i = 0; i < 4; ++i) {
    if (tokens[i].size() > static_cast<size_t>(kFieldLength)) {
      return malformed("field" + Num(i + 1) + " longer than " + Num(kFieldLength) + " characters");
    }
    parsed.fields[static_cast<size_t>(i)] = tokens[i].empty() ? std::string_view(kFiveBlanks) : tokens[i];
  }
  std::string_view stamp = tokens[4];
  size_t slash = stamp.find('/');
  if (stamp.empty() || stamp.back() != ':' || slash == std::string_view::npos) {
    return malformed("no day/time: before the message");
  }
  std::string_view day = stamp.substr(0, slash);
  std::string_view time = stamp.substr(slash + 1, stamp.size() - slash - 2);
  if (!IsDigits(day) || day.size() > 2 || !IsDigits(time) || time.size() != 4) {
    return malformed("day/time \"" + std::string(stamp) + "\" is not a day of one or two digits and a four-digit time");
  }
  if (rest.size() > static_cast<size_t>(kMessageLength)) {
    return malformed("message longer than " + Num(kMessageLength) + " characters");
  }
  parsed.day = day;
  parsed.time = time;
  parsed.message = rest;
  if (entry) *entry = parsed;
  return JournalLineKind::kData;
}

EntryRecord RecordOf(const JournalEntry& entry) {
  EntryRecord record;
  record.set_status(0);
  for (int n = 1; n <= 4; ++n) record.set_field(n, entry.fields[static_cast<size_t>(n - 1)]);
  record.set_time(entry.time);
  record.set_day(entry.day);
  record.set_message(entry.message);
  return record;
}

CountedString RestoreLine(const JournalEntry& entry, bool* exact, std::string* why) {
  std::vector<std::string> reasons;
  std::string line;
  bool anyLetterOrDigit = false;
  auto scan = [&](std::string_view s) {
    for (char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) anyLetterOrDigit = true;
    }
    if (HasLowerCase(s)) reasons.push_back("lower-case letters are stored in capitals");
    if (HasControl(s)) reasons.push_back("CR, LF, BS or NUL cannot be typed");
  };
  for (int i = 0; i < 4; ++i) {
    std::string field = entry.fields[static_cast<size_t>(i)].Str();
    if (field == kFiveBlanks) field.clear();
    if (!field.empty() && (field.front() == ' ' || field.back() == ' ')) {
      reasons.push_back("field" + Num(i + 1) + " has blanks at its ends");
    }
    if (field.find(',') != std::string::npos) reasons.push_back("field" + Num(i + 1) + " holds a comma");
    scan(field);
    line += field + ",";
  }
  std::string message = entry.message.Str();
  if (!message.empty() && message.front() == ',') reasons.push_back("the message begins with a comma");
  if (!message.empty() && message.back() == ' ') reasons.push_back("the message ends in a blank");
  scan(message);
  line += message;
  if (entry.fields[0] == "LABELS") reasons.push_back("a first field LABELS is the LABELS command");
  if (!anyLetterOrDigit) reasons.push_back("a line without a letter or digit is ignored");
  if (TakenAsCommand(line)) line.insert(0, "/");
  if (exact) *exact = reasons.empty();
  if (why) {
    why->clear();
    for (const std::string& r : reasons) *why += (why->empty() ? "" : "; ") + r;
  }
  return CountedString(line);
}

JournalComparison CompareJournal(const std::vector<std::string>& journalLines,
                                 const std::vector<EntryRecord>& recordsInUse) {
  std::vector<JournalLineKind> kinds;
  std::vector<JournalEntry> entries(journalLines.size());
  for (size_t i = 0; i < journalLines.size(); ++i) {
    kinds.push_back(ParseJournalLine(journalLines[i], &entries[i], nullptr));
    entries[i].lineNumber = static_cast<int>(i) + 1;
  }
  // Pass over the start lines (and blank lines) at the end, then find the
  // last marker before what is left.
  size_t end = kinds.size();
  while (end > 0 && (kinds[end - 1] == JournalLineKind::kStart || kinds[end - 1] == JournalLineKind::kBlank)) --end;
  size_t begin = end;
  while (begin > 0 && kinds[begin - 1] != JournalLineKind::kStart && kinds[begin - 1] != JournalLineKind::kBackup) {
    --begin;
  }
  JournalComparison result;
  std::map<RecordKey, int> available;
  for (const EntryRecord& record : recordsInUse) ++available[KeyOf(record)];
  for (size_t i = begin; i < end; ++i) {
    if (kinds[i] == JournalLineKind::kMalformed) ++result.malformed;
    if (kinds[i] != JournalLineKind::kData) continue;
    if (result.firstLine == 0) result.firstLine = static_cast<int>(i) + 1;
    ++result.linesCompared;
    auto it = available.find(KeyOf(RecordOf(entries[i])));
    if (it != available.end() && it->second > 0) {
      --it->second;
      continue;
    }
    MissingEntry missing;
    missing.entry = entries[i];
    missing.restoreLine = RestoreLine(entries[i], &missing.exact, &missing.why);
    result.missing.push_back(missing);
  }
  return result;
}

std::vector<std::string> ComparisonLines(const JournalComparison& comparison) {
  std::vector<std::string> lines;
  if (comparison.linesCompared == 0) {
    lines.push_back("Journal: no entries since its last backup or start line to compare.");
    return lines;
  }
  const std::string stretch = Plural(comparison.linesCompared, "entry", "entries") + " from line " +
                              Num(comparison.firstLine);
  if (comparison.missing.empty()) {
    lines.push_back("Journal: all " + stretch + " on are in " + kDatabaseFileName + ".");
    return lines;
  }
  lines.push_back("Journal: " + Plural(static_cast<int64_t>(comparison.missing.size()), "entry", "entries") +
                  " of " + stretch + " on not in " + kDatabaseFileName +
                  "; type each line below to enter it again:");
  for (const MissingEntry& m : comparison.missing) {
    lines.push_back(m.restoreLine.Str());
    const std::string where = "  (journal line " + Num(m.entry.lineNumber) + ", entered " + m.entry.day.Str() + "/" +
                              m.entry.time.Str();
    if (!m.exact) lines.push_back(where + ": cannot be typed exactly: " + m.why + ")");
    if (m.restoreLine.Length() > kMaxCmdLine) {
      lines.push_back(where + ": " + Num(m.restoreLine.Length()) + " characters, longer than the console line of " +
                      Num(kMaxCmdLine) + ")");
    }
  }
  return lines;
}

// --- Start-up ------------------------------------------------------------------

void RecoverDatabase(Station& station) {
  FileSystem& files = station.platform.files;
  station.recoveryLines.clear();
  if (!LastRunEndedCleanly(files)) {
    DatabaseCheck found = CheckDatabase(station.engine, files);
    RepairResult repair;
    if (!found.Sound() && found.Repairable()) repair = RepairDatabase(station, found, true);
    const std::string summary = RecoverySummary(found, repair);
    station.platform.console.WriteLn(summary);
    station.recoveryLines.emplace_back(summary);

    std::vector<uint8_t> journal;
    const std::string journalPath = DosPathToNative(station.config.journalName.View());
    if (ReadWholeFile(files, journalPath, &journal) != kDosOk) {
      station.recoveryLines.emplace_back("Journal " + station.config.journalName.Str() +
                                         " cannot be read; nothing to compare.");
    } else {
      std::vector<EntryRecord> records;
      ReadRecordsInUse(files, &records, nullptr);
      std::string_view text(reinterpret_cast<const char*>(journal.data()), journal.size());
      for (const std::string& line : ComparisonLines(CompareJournal(SplitLines(text), records))) {
        station.recoveryLines.emplace_back(line);
      }
    }
  }
  MarkRunStarted(station);
}

void ShowRecoveryLines(Station& station) {
  for (const CountedString& line : station.recoveryLines) ShowLine(station, line);
  station.recoveryLines.clear();
}

}  // namespace quor
