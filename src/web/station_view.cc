// Reading a running station's records and status for the web view
// (station_view.h).
#include "web/station_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "database/database_files.h"
#include "dbtool/record_reader.h"
#include "platform/files.h"

namespace quor {
namespace {

constexpr size_t kMaxStatusBytes = 16 * 1024;  // the station writes well under 2 KiB
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 &&
        HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The callsign of a link status text "(n) CONNECTED to CALL [via ...]".
std::string ConnectedCall(const std::string& text) {
  static const std::string kConnected = "CONNECTED to ";
  size_t at = text.find(kConnected);
  if (at == std::string::npos) return "";
  if (at >= 3 && text.compare(at - 3, 3, "DIS") == 0) return "";
  std::string call = text.substr(at + kConnected.size());
  size_t end = call.find_first_of(" \r\n");
  return end == std::string::npos ? call : call.substr(0, end);
}

int ToNumber(std::string_view text) {
  int value = 0;
  if (text.empty() || text.size() > 4) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string ReadSmallFile(FileSystem& files, const std::string& path, bool* found) {
  *found = false;
  std::unique_ptr<File> file;
  if (files.Open(path, OpenMode::kRead, &file) != kDosOk) return "";
  std::string text(kMaxStatusBytes, '\0');
  size_t got = 0;
  int rc = file->ReadAt(0, text.data(), text.size(), &got);
  file->Close();
  if (rc != kDosOk) return "";
  text.resize(got);
  *found = true;
  return text;
}

void FindBackupTime(const std::string& folder, StationStatusView* status) {
  std::string bak = (folder.empty() ? "./" : folder) + status->backupFolder;
  if (!bak.empty() && bak.back() != '/') bak += '/';
  bak += kDatabaseFiles[0].backup;
  struct stat s {};
  if (stat(bak.c_str(), &s) != 0) return;
  status->hasBackup = true;
  status->backupTime = static_cast<int64_t>(s.st_mtim.tv_sec);
}

int Age(const EntryRecord& record, int today) {
  int day = ToNumber(record.day().View());
  if (day < 1 || day > 31 || today < 1) return 99;
  return day <= today ? today - day : today + 31 - day;
}

}  // namespace

StationStatusView ParseStationStatus(std::string_view text) {
  StationStatusView status;
  status.found = true;
  status.source = std::string(text);
  size_t start = 0;
  int lines = 0;
  while (start < text.size() && ++lines <= 64) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.starts_with(";")) continue;
    std::string_view key = line.substr(0, eq);
    std::string value = Unescaped(line.substr(eq + 1));
    if (key == "callsign") {
      status.callsign = value;
    } else if (key == "day") {
      status.day = value;
    } else if (key == "time") {
      status.time = value;
    } else if (key == "channels") {
      int n = ToNumber(value);
      status.channels = n >= 0 && n <= 8 ? n : 0;
    } else if (key.starts_with("channel") && key.size() == 8) {
      int c = key[7] - '0';
      if (c >= 1 && c <= 8) status.channelUsers.push_back({c, value, ConnectedCall(value)});
    } else if (key.starts_with("label") && key.size() == 6 && key[5] >= '1' && key[5] <= '4') {
      status.labels[static_cast<size_t>(key[5] - '1')] = value.substr(0, kFieldLength);
    } else if (key == "backupFolder") {
      status.backupFolder = value;
    }
  }
  return status;
}

bool SameContent(const StationView& a, const StationView& b) {
  if (a.running != b.running || a.statusWritten != b.statusWritten) return false;
  if (a.dataFound != b.dataFound || a.lastRecord != b.lastRecord || a.records.size() != b.records.size() ||
      a.leftOut != b.leftOut) {
    return false;
  }
  if (a.status.found != b.status.found || a.status.source != b.status.source ||
      a.status.hasBackup != b.status.hasBackup || a.status.backupTime != b.status.backupTime) {
    return false;
  }
  for (size_t i = 0; i < a.records.size(); ++i) {
    if (a.records[i].number != b.records[i].number || a.records[i].record.bytes != b.records[i].record.bytes) {
      return false;
    }
  }
  return true;
}

StationView LoadStationView(FileSystem& files, const std::string& folder) {
  StationView view;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  RecordImage image;
  if (ReadRecords(files, prefix + kDatabaseFileName, kEntryRecordSize, &image) == kDosOk && image.whole >= 1) {
    view.dataFound = true;
    view.records = RecordsOfImage(image, &view.leftOut);
    view.lastRecord = image.whole - 1;
  }
  bool found = false;
  std::string text = ReadSmallFile(files, prefix + "QUORDATA.STA", &found);
  if (found) {
    view.status = ParseStationStatus(text);
    // A backup folder from the file is taken only as a folder below this one.
    const std::string& b = view.status.backupFolder;
    if (b.find("..") == std::string::npos && (b.empty() || b.front() != '/')) FindBackupTime(prefix, &view.status);
  }
  return view;
}

RecordList ViewRecords(const StationView& view) { return RecordList(view.records, view.lastRecord); }

std::vector<size_t> RowsOf(const StationView& view, const std::vector<int32_t>& numbers) {
  std::vector<size_t> rows;
  rows.reserve(numbers.size());
  for (int32_t r : numbers) {
    auto at = std::lower_bound(view.records.begin(), view.records.end(), r,
                               [](const ViewRecord& v, int32_t number) { return v.number < number; });
    if (at != view.records.end() && at->number == r) rows.push_back(static_cast<size_t>(at - view.records.begin()));
  }
  return rows;
}

std::vector<size_t> NewestFirst(const StationView& view, int today) {
  std::vector<size_t> order(view.records.size());
  std::vector<int> ages(view.records.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    ages[i] = Age(view.records[i].record, today);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (ages[a] != ages[b]) return ages[a] < ages[b];
    const std::string ta = view.records[a].record.time().Str();
    const std::string tb = view.records[b].record.time().Str();
    if (ta != tb) return ta > tb;
    return view.records[a].number > view.records[b].number;
  });
  return order;
}

int64_t NewestRecord(const StationView& view, int today) {
  std::vector<size_t> order = NewestFirst(view, today);
  return order.empty() ? -1 : static_cast<int64_t>(order.front());
}

}  // namespace quor
