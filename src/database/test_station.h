// Test fixture shared by the database, command and journal tests: a Station
// over the fake platform in a scratch folder, with a fresh database, the
// clock at 23 November 1988 14:30, and every event line captured through
// the printer copy. Radio users are simulated by a TNC that answers every
// frame, with their replies decoded from the information frames sent.
#ifndef QUORDATA_DATABASE_TEST_STATION_H_
#define QUORDATA_DATABASE_TEST_STATION_H_

#include <map>
#include <string>
#include <vector>

#include "app/station.h"
#include "database/database_files.h"
#include "database/entry_record.h"
#include "database/entry_acceptance.h"
#include "database/record_keys.h"
#include "engine/data_file.h"
#include "engine/index_file.h"
#include "output/message_output.h"
#include "platform/fake_files.h"
#include "platform/fake_platform.h"
#include "platform/scratch_dir.h"

namespace quor::testing {

// The printer copy of a sequence of event lines.
inline std::string Transcript(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += WidenCarriageReturns(line).Str() + "\r\n";
  return all;
}

class TestStation {
 public:
  explicit TestStation(bool fakeFiles = false)
      : platform{fake.console, fakeFiles ? static_cast<FileSystem&>(fakeFs) : fake.files, fake.clock,
                 fake.printer, fake.serial, fake.process, fake.locks, fake.stopSignals},
        station(platform) {
    fake.clock.SetLocal(1988, 11, 23, 14, 30);
    station.curChan = -1;
    station.printerOn = true;
    station.config.tncOff = true;
    station.config.journalName = "QUORDATA.JRN";
    station.config.journalInterval = 1;
    MakeDatabaseFiles(station.engine, station.database);
  }

  // Event lines shown since the last call, as printed (each ends in CR LF).
  std::string TakePrinted() {
    std::string printed = fake.printer.printed;
    fake.printer.printed.clear();
    return printed;
  }

  // The screen rows as text, top to bottom, trailing blanks removed.
  std::vector<std::string> ScreenRows() {
    std::vector<std::string> rows;
    for (int y = 1; y <= 25; ++y) {
      std::string row = fake.console.Row(y);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }

  bool ScreenHas(const std::string& text) {
    for (const std::string& row : ScreenRows()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Every (key, record number) of index n in index order.
  std::vector<std::pair<std::string, int32_t>> IndexEntries(int n) {
    std::vector<std::pair<std::string, int32_t>> entries;
    IndexFile& index = station.database.indexes[static_cast<size_t>(n - 1)];
    RewindIndex(index);
    int32_t r = 0;
    CountedString key;
    for (;;) {
      NextKey(station.engine, index, r, key);
      if (!station.engine.EngineOK) break;
      entries.emplace_back(key.Str(), r);
    }
    return entries;
  }

  // Stores a record as data entry would (day 23, 1430) and forgets its reply.
  int32_t Store(const std::string& f1, const std::string& f2 = "B", const std::string& f3 = "C",
                const std::string& f4 = "D", const std::string& message = "") {
    EntryRecord& entry = station.database.entry;
    entry.set_field(1, CountedString(f1));
    entry.set_field(2, CountedString(f2));
    entry.set_field(3, CountedString(f3));
    entry.set_field(4, CountedString(f4));
    entry.set_day("23");
    entry.set_time("1430");
    entry.set_message(CountedString(message));
    int16_t saved = station.curChan;
    station.curChan = -1;
    StoreEntry(station);
    station.curChan = saved;
    TakePrinted();
    return FileRecCount(station.database.dataFile) - 1;
  }

  void Delete(int32_t r) {
    EntryRecord record = Record(r);
    DeleteEntryKeys(station.engine, station.database, r, record);
    DeleteRec(station.engine, station.database.dataFile, r);
  }

  EntryRecord Record(int32_t r) {
    EntryRecord record;
    GetRec(station.engine, station.database.dataFile, r, record.bytes.data());
    return record;
  }

  // --- Radio users ----------------------------------------------------------
  // Channels 1..nChans get a TNC that answers every frame: the L command
  // with a connected link (or "0" for channels without a callsign), the C
  // command with the callsign, everything else with code 0.
  void ConnectUsers(int nChans, std::map<int, std::string> calls) {
    station.config.tncOff = false;
    station.config.tncTimeout = 20;
    station.channels.nChans = static_cast<int16_t>(nChans);
    station.channels.maxChans = static_cast<int16_t>(nChans);
    callsigns = std::move(calls);
    fake.serial.openResult = true;
    fake.serial.opened = true;
    fake.serial.onByte = [this](uint8_t byte) { OnByte(byte); };
  }

  // Texts sent as information frames to channel c since the last call.
  std::vector<std::string> TakeSent(int channel) {
    std::vector<std::string> texts = sentInfo[channel];
    sentInfo[channel].clear();
    return texts;
  }

  std::vector<std::string> TakeCommands(int channel) {
    std::vector<std::string> texts = sentCommands[channel];
    sentCommands[channel].clear();
    return texts;
  }

  ScratchDir scratch;
  FakePlatform fake;
  FakeFileSystem fakeFs;
  Platform platform;
  Station station;
  std::map<int, std::string> callsigns;
  std::map<int, std::vector<std::string>> sentInfo;
  std::map<int, std::vector<std::string>> sentCommands;

 private:
  void OnByte(uint8_t byte) {
    frame_.push_back(static_cast<char>(byte));
    if (frame_.size() < 3) return;
    size_t length = static_cast<uint8_t>(frame_[2]) + 1u;
    if (frame_.size() < 3 + length) return;
    int channel = static_cast<uint8_t>(frame_[0]);
    int kind = static_cast<uint8_t>(frame_[1]);
    std::string text = frame_.substr(3, length);
    frame_.clear();
    std::string answer(1, static_cast<char>(channel));
    if (kind == 0) {
      sentInfo[channel].push_back(text);
      answer += '\0';
    } else if (text == "L" || text == "C" || text == "G") {
      auto call = callsigns.find(channel);
      bool connected = call != callsigns.end();
      if (text == "G") {
        answer += '\0';
      } else if (text == "L") {
        answer += std::string("\x01") + (connected ? "0 0 0 0 0 4" : "0 0 0 0 0 0") + '\0';
      } else {
        answer += std::string("\x01") + (connected ? call->second + " CONNECTED" : "CHANNEL NOT CONNECTED") + '\0';
      }
    } else {
      sentCommands[channel].push_back(text);
      answer += '\0';
    }
    fake.serial.QueueInput(answer);
  }

  std::string frame_;
};

}  // namespace quor::testing

#endif  // QUORDATA_DATABASE_TEST_STATION_H_
