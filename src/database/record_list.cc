// Index walks over records in memory (record_list.h).
#include "database/record_list.h"

#include <algorithm>

namespace quor {

RecordList::RecordList(const std::vector<StoredRecord>& records, int32_t lastRecord)
    : records_(records), lastRecord_(lastRecord) {}

int32_t RecordList::UsedRecords() { return static_cast<int32_t>(records_.size()); }

int32_t RecordList::LastRecord() { return lastRecord_; }

RecordState RecordList::Record(int32_t r, EntryRecord* record) {
  if (r < 1 || r > lastRecord_) return RecordState::kNoSuchRecord;
  auto at = std::lower_bound(records_.begin(), records_.end(), r,
                             [](const StoredRecord& stored, int32_t number) { return stored.number < number; });
  if (at == records_.end() || at->number != r) return RecordState::kDeleted;
  *record = at->record;
  return RecordState::kInUse;
}

const std::vector<RecordList::Entry>& RecordList::Index(int n) {
  const size_t i = static_cast<size_t>(n - 1);
  std::vector<Entry>& index = indexes_[i];
  if (made_[i]) return index;
  made_[i] = true;
  index.reserve(records_.size());
  for (const StoredRecord& stored : records_) index.push_back({stored.record.field(n).Str(), stored.number});
  std::sort(index.begin(), index.end(),
            [](const Entry& a, const Entry& b) { return IndexBefore(a.key, a.r, b.key, b.r); });
  return index;
}

void RecordList::WalkIndex(int n, IndexStart start, const CountedString& key, const IndexVisitor& visit) {
  if (!ValidField(n)) return;
  const std::vector<Entry>& index = Index(n);
  // Like the engine's lookups, the key is cut to the key length of 20.
  const std::string_view from = key.View().substr(0, kFieldLength);
  auto at = index.begin();
  if (start != IndexStart::kFirst) {
    at = std::lower_bound(index.begin(), index.end(), from,
                          [](const Entry& e, std::string_view k) { return CompareKeys(e.key, k) < 0; });
    if (start == IndexStart::kEqual && (at == index.end() || at->key != from)) return;
  }
  for (; at != index.end(); ++at) {
    if (!visit(at->key, at->r)) return;
  }
}

void RecordList::VisitRun(int n, IndexStart start, const CountedString& key, const KeyFilter& inRun,
                          const IndexVisitor& visit) {
  if (!ValidField(n)) return;
  const std::string_view from = key.View().substr(0, kFieldLength);
  // The walk's first entry (the least at or after the key) is found as the
  // run's entries are gathered: the run is visited only when it begins
  // there, as the index walk visits it.
  std::vector<Entry> run;
  const Entry* first = nullptr;
  Entry least;
  for (const StoredRecord& stored : records_) {
    const CountedString text = stored.record.field(n);
    const std::string_view field = text.View();
    if (start != IndexStart::kFirst && CompareKeys(field, from) < 0) continue;
    if (first == nullptr || IndexBefore(field, stored.number, least.key, least.r)) {
      least = {std::string(field), stored.number};
      first = &least;
    }
    if (inRun(field)) run.push_back({std::string(field), stored.number});
  }
  if (first == nullptr || !inRun(first->key)) return;
  if (start == IndexStart::kEqual && first->key != from) return;
  std::sort(run.begin(), run.end(), [](const Entry& a, const Entry& b) { return IndexBefore(a.key, a.r, b.key, b.r); });
  for (const Entry& e : run) {
    if (!visit(e.key, e.r)) return;
  }
}

}  // namespace quor
