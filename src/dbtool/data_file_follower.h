// Following the data file of a running station from look to look: each look
// hands over only the records that changed since the one before, read by the
// rule of the safe reader (record_reader.h: a read counts when two reads in
// a row agree), so that a reader beside a station of a million records pays
// for what the station wrote, not for the whole file.
//
// The first look, and any look after which the follower cannot tell what
// changed (the file replaced, cut short or not what it was), reads every
// record and says so (Look::whole): the caller then drops what it holds and
// takes the records handed over as all there is.
#ifndef QUORDATA_DBTOOL_DATA_FILE_FOLLOWER_H_
#define QUORDATA_DBTOOL_DATA_FILE_FOLLOWER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/entry_record.h"

namespace quor {

class FileSystem;

// One changed record: record is the record now in use at number, or nullptr
// when number holds no record in use any more. Returns false to stop the look
// (the rest is handed over at the next look).
using RecordChangeVisitor = std::function<bool(int32_t number, const EntryRecord* record)>;

class DataFileFollower {
 public:
  struct Look {
    int rc = 0;              // 0, or the DOS error of the open or of a read (nothing handed over then)
    bool whole = false;      // every record in use was handed over: drop what was held before
    bool headerFound = false;  // the file had its header record
    int32_t lastRecord = 0;  // the file's highest whole record number (0: the header alone)
    std::vector<int32_t> unsettled;  // records whose reads never agreed: handed over at a later look
  };

  // path: the data file; records of kEntryRecordSize bytes.
  DataFileFollower(FileSystem& files, std::string path);

  // Reads what changed since the last look and hands it to visit, in record
  // order.
  Look Next(const RecordChangeVisitor& visit);

  // The next look reads every record again (after the file was restored,
  // or on a schedule as a safety net).
  void ReadAllNext() { known_.clear(); }

 private:
  FileSystem& files_;
  std::string path_;
  // known_[r]: the digest of record r as last handed over (0: not in use).
  std::vector<uint64_t> known_;
};

}  // namespace quor

#endif  // QUORDATA_DBTOOL_DATA_FILE_FOLLOWER_H_
