// A record source over records held in memory: those a reader took from a
// data file (the web view, quordb's export, a mirror), with no index of its
// own. The index walks order the records by the rules of record_rules.h.
#ifndef QUORDATA_DATABASE_RECORD_LIST_H_
#define QUORDATA_DATABASE_RECORD_LIST_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "database/record_store.h"

namespace quor {

class RecordList : public RecordSource {
 public:
  // records: the records in use in ascending record number, kept by the
  // caller for the life of the list; lastRecord: the data file's highest
  // record number (the numbers up to it that are not in records count as
  // deleted).
  RecordList(const std::vector<StoredRecord>& records, int32_t lastRecord);

  int32_t UsedRecords() override;
  int32_t LastRecord() override;
  RecordState Record(int32_t r, EntryRecord* record) override;
  void WalkIndex(int n, IndexStart start, const CountedString& key, const IndexVisitor& visit) override;
  // Only the run's entries are put in order: a search sorts its matches,
  // not the whole field.
  void VisitRun(int n, IndexStart start, const CountedString& key, const KeyFilter& inRun,
                const IndexVisitor& visit) override;

 private:
  struct Entry {
    std::string key;  // at most 20 bytes: held without a counted string's 256
    int32_t r;
  };
  // Field n's entries in index order, made at the first walk of n.
  const std::vector<Entry>& Index(int n);

  const std::vector<StoredRecord>& records_;
  const int32_t lastRecord_;
  std::array<std::vector<Entry>, kFieldCount> indexes_;
  std::array<bool, kFieldCount> made_{};
};

}  // namespace quor

#endif  // QUORDATA_DATABASE_RECORD_LIST_H_
