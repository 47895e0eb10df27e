// Dump of the database files (database_dump.h).
#include "dbtool/database_dump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "database/database_files.h"
#include "database/entry_record.h"
#include "database/recovery.h"
#include "dbtool/glyph_text.h"
#include "dbtool/record_reader.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "util/little_endian.h"

namespace quor {
namespace {

constexpr int kPageRecord = kPageSize;
constexpr int kItemStride = kPageItemSize;

using Image = RecordImage;

// Header and free list; false when there is no whole header record.
bool DumpHeader(const std::string& name, const Image& image, const char* rootName, std::ostream& out,
                std::set<int32_t>* freeRecords) {
  out << name << ": " << image.bytes.size() + image.partialBytes << " bytes, " << image.whole << " records of "
      << image.recordSize;
  if (image.partialBytes != 0) out << " and a partial record of " << image.partialBytes << " bytes";
  out << "\n";
  if (!image.unsettled.empty()) {
    out << "  changed at every read (shown as last read):";
    for (int32_t r : image.unsettled) out << " " << r;
    out << "\n";
  }
  if (image.whole < 1) return false;
  const uint8_t* h = image.Record(0);
  int16_t recordSize;
  std::memcpy(&recordSize, h + 12, 2);
  out << "  header: freeHead " << Load32(h) << ", freeCount " << Load32(h + 4) << ", " << rootName << " "
      << Load32(h + 8) << ", recordSize " << recordSize << "\n";
  out << "  free list:";
  int32_t r = Load32(h);
  for (int32_t steps = 0; r != -1; ++steps) {
    if (r < 1 || r >= image.whole) {
      out << " " << r << " (outside 1.." << image.whole - 1 << ")";
      break;
    }
    if (freeRecords->count(r)) {
      out << " " << r << " (again: a cycle)";
      break;
    }
    freeRecords->insert(r);
    out << " " << r;
    r = Load32(image.Record(r));
  }
  if (r == -1) out << (freeRecords->empty() ? " empty" : " end");
  out << "\n";
  return true;
}

std::string Quoted(const uint8_t* counted, int capacity) {
  int length = std::min<int>(counted[0], capacity);
  return "\"" + GlyphText(std::string_view(reinterpret_cast<const char*>(counted + 1), static_cast<size_t>(length))) +
         "\"";
}

void DumpIndex(FileSystem& files, const std::string& name, std::ostream& out) {
  Image image;
  int rc = ReadRecords(files, name, kPageRecord, &image);
  if (rc != kDosOk) {
    out << name << ": cannot be read (DOS error " << rc << ")\n";
    return;
  }
  std::set<int32_t> freePages;
  if (!DumpHeader(name, image, "root", out, &freePages)) return;
  for (int32_t p = 1; p < image.whole; ++p) {
    const uint8_t* page = image.Record(p);
    if (freePages.count(p)) {
      out << "  page " << p << ": free, next " << Load32(page) << "\n";
      continue;
    }
    const int count = page[0];
    out << "  page " << p << ": " << count << " items, leftChild " << Load32(page + 1);
    if (count > 64) out << " (item count above 64; the first 64 shown)";
    out << "\n";
    for (int i = 1; i <= std::min(count, 64); ++i) {
      const uint8_t* item = page + 5 + (i - 1) * kItemStride;
      out << "    " << i << ": " << Quoted(item + 8, 20) << " record " << Load32(item) << ", child " << Load32(item + 4)
          << "\n";
    }
  }
}

}  // namespace

bool DumpDatabase(FileSystem& files, std::ostream& out, bool stationRunning) {
  Image data;
  int rc = ReadRecords(files, kDatabaseFileName, kEntryRecordSize, &data);
  if (rc != kDosOk) {
    out << kDatabaseFileName << ": cannot be read (DOS error " << rc << ")\n";
    return false;
  }
  if (stationRunning) {
    out << "A running station holds this database: its records are read as they stand; the headers, free lists\n"
           "and index pages are as it last wrote them (it keeps newer ones in memory until its next backup or\n"
           "shut-down).\n";
  }
  std::set<int32_t> freeRecords;
  if (DumpHeader(kDatabaseFileName, data, "storedRoot", out, &freeRecords)) {
    int32_t inUse = 0;
    std::vector<int32_t> freedOff;
    for (int32_t r = 1; r < data.whole; ++r) {
      if (Load32(data.Record(r)) == 0) {
        ++inUse;
      } else if (!freeRecords.count(r)) {
        freedOff.push_back(r);
      }
    }
    out << "  records in use (status 0): " << inUse << "\n";
    if (!freedOff.empty()) {
      out << "  freed but not on the free list:";
      for (int32_t r : freedOff) out << " " << r;
      out << "\n";
    }
  }
  for (const char* name : kIndexFileNames) DumpIndex(files, name, out);
  return true;
}

}  // namespace quor
