// Reads and writes of recovery that need no station: the clean-end
// marker's look, whole files, and the records in use (recovery.h).
#include <cstring>
#include <memory>

#include "database/database.h"
#include "database/recovery.h"
#include "database/recovery_internal.h"
#include "platform/files.h"

namespace quor {

using namespace recovery_internal;

bool LastRunEndedCleanly(FileSystem& files) { return !files.Exists(kRunMarkerName); }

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

}  // namespace quor
