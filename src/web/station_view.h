// What the web view shows of a running station, read from its folder
// without writing anything: the records in use from the data file (its
// records are the truth; the index files on the disk lag the station's
// memory), and the station's status file QUORDATA.STA (station_status.h).
//
// Searches and summaries are the record API's (database/record_store.h)
// over these records (ViewRecords), with the station's own keyword rules,
// matching and order (database/record_rules.h).
#ifndef QUORDATA_WEB_STATION_VIEW_H_
#define QUORDATA_WEB_STATION_VIEW_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/entry_record.h"
#include "database/record_list.h"
#include "database/record_store.h"

namespace quor {

class FileSystem;

using ViewRecord = StoredRecord;

struct ChannelView {
  int channel = 0;
  std::string linkText;  // the last link status text, stored bytes
  std::string call;      // who is on it ("" when free or not known)
};

struct StationStatusView {
  bool found = false;  // QUORDATA.STA was there and read
  std::string source;  // the file's text as read
  std::string callsign;
  std::string day, time;  // the station's DayText and TimeText when written
  int channels = 0;
  std::vector<ChannelView> channelUsers;
  std::array<std::string, 4> labels{"Field1", "Field2", "Field3", "Field4"};
  std::string backupFolder;
  bool hasBackup = false;
  int64_t backupTime = 0;  // seconds since the epoch of QUORDATA.BAK
};

struct StationView {
  bool dataFound = false;           // the data file had its header record
  std::vector<ViewRecord> records;  // in use, in record-number order
  int32_t lastRecord = 0;           // the data file's highest record number
  std::vector<int32_t> leftOut;     // records that changed at every read
  StationStatusView status;
  uint64_t generation = 0;  // raised by the loader on every change
  // Whether a station holds the folder's database (its lock file is locked,
  // the test quordb makes), and when it last wrote its status file (seconds
  // since the epoch, 0 when there is none): the time a stopped station stopped.
  bool running = true;
  int64_t statusWritten = 0;
};

// True when both show the same records, status and backup time.
bool SameContent(const StationView& a, const StationView& b);
// The records and status of the station in folder (native, "" = here).
StationView LoadStationView(FileSystem& files, const std::string& folder);
// The status file's text decoded (unknown lines are passed over).
StationStatusView ParseStationStatus(std::string_view text);

// The view's records as a record source for the record API; it refers to
// view, which must outlive it.
RecordList ViewRecords(const StationView& view);
// The rows (indexes into view.records) of the records numbered, in that
// order; numbers not among the records are passed over.
std::vector<size_t> RowsOf(const StationView& view, const std::vector<int32_t>& numbers);

// Records newest first: by the day and time they were stored, the day
// counted back from today (a day after today is of the month before), the
// higher record number first at the same minute.
std::vector<size_t> NewestFirst(const StationView& view, int today);

// The newest record's index, or -1 without records.
int64_t NewestRecord(const StationView& view, int today);

}  // namespace quor

#endif  // QUORDATA_WEB_STATION_VIEW_H_
