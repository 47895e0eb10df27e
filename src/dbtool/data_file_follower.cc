// Following a running station's data file (data_file_follower.h).
#include "dbtool/data_file_follower.h"

#include <algorithm>
#include <cstring>

#include "dbtool/record_reader.h"

namespace quor {
namespace {

constexpr int32_t kBlockRecords = 256;

// A record's bytes reduced to 64 bits (never 0, which marks "not in use").
uint64_t BytesDigest(const uint8_t* bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (int i = 0; i < kEntryRecordSize; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  return hash == 0 ? 1 : hash;
}

}  // namespace

DataFileFollower::DataFileFollower(FileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}

DataFileFollower::Look DataFileFollower::Next(const RecordChangeVisitor& visit) {
  Look look;
  look.whole = known_.empty();
  std::vector<uint64_t> now;
  now.reserve(known_.size());
  bool stopped = false;
  std::vector<int32_t> unsettled;
  auto knownOf = [&](size_t r) { return r < known_.size() ? known_[r] : 0; };
  // Hands record r over when it changed; false once visit said stop.
  auto offer = [&](int32_t r, uint64_t digest, const EntryRecord* entry) {
    const uint64_t was = knownOf(static_cast<size_t>(r));
    now[static_cast<size_t>(r)] = was;
    if (stopped || digest == was) return;
    if (look.whole && digest == 0) return;
    if (!visit(r, digest != 0 ? entry : nullptr)) {
      stopped = true;
      return;
    }
    now[static_cast<size_t>(r)] = digest;
  };
  int32_t whole = 0;
  look.rc = VisitRecords(
      files_, path_, kEntryRecordSize, kBlockRecords,
      [&](int32_t first, int32_t count, const uint8_t* bytes) {
        now.resize(static_cast<size_t>(first) + static_cast<size_t>(count), 0);
        for (int32_t i = 0; i < count; ++i) {
          const int32_t r = first + i;
          if (r == 0) continue;  // the header
          // A record whose reads never agreed stays as it was known; it is
          // read again at the next look.
          if (std::binary_search(unsettled.begin(), unsettled.end(), r)) {
            now[static_cast<size_t>(r)] = knownOf(static_cast<size_t>(r));
            continue;
          }
          EntryRecord entry;
          std::memcpy(entry.bytes.data(), bytes + static_cast<size_t>(i) * kEntryRecordSize, kEntryRecordSize);
          offer(r, entry.status() == 0 ? BytesDigest(entry.bytes.data()) : 0, &entry);
        }
        return true;
      },
      &whole, &unsettled);
  if (look.rc != 0) return look;
  look.headerFound = whole >= 1;
  look.lastRecord = whole >= 1 ? whole - 1 : 0;
  // Records past the end of the file now are gone.
  const size_t end = now.size();
  if (known_.size() > end) now.resize(known_.size(), 0);
  for (size_t r = end; r < known_.size(); ++r) offer(static_cast<int32_t>(r), 0, nullptr);
  while (now.size() > end && now.back() == 0) now.pop_back();
  look.unsettled = std::move(unsettled);
  known_ = std::move(now);
  if (look.headerFound && known_.empty()) known_.push_back(0);  // the next look is not whole
  return look;
}

}  // namespace quor
