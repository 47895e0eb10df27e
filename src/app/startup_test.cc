// Start-up and shut-down on the headless console: the lines in order in
// automatic and prompted mode, the database made, kept or rebuilt, the
// lock between two stations, and the shut-down steps.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/main_loop.h"
#include "app/signals.h"
#include "app/station.h"
#include "commands/command_dispatch.h"
#include "database/record_keys.h"
#include "engine/data_file.h"
#include "output/journal.h"

namespace quor {
namespace {

using testing_support::DosLines;
using testing_support::NoTncSettings;
using testing_support::ScreenRows;
using testing_support::StationFixture;
using testing_support::TestPlatform;

const char* const kDatabaseFiles[] = {"QUORDATA.DAT", "F1INDEX.NDX", "F2INDEX.NDX",
                                      "F3INDEX.NDX", "F4INDEX.NDX"};

std::vector<std::string> Prompted() {
  std::vector<std::string> lines = NoTncSettings();
  lines[0] = "P";
  return lines;
}

// The last recorded screen that shows text, or an empty screen.
const ScreenRows* LastFrameWith(const StationFixture& f, const std::string& text) {
  const ScreenRows* found = nullptr;
  for (const ScreenRows& frame : f.fake.backend.frames) {
    for (const std::string& row : frame) {
      if (row.find(text) != std::string::npos) found = &frame;
    }
  }
  return found;
}

ScreenRows Rows(const ScreenRows& frame, int first, int last) {
  return ScreenRows(frame.begin() + (first - 1), frame.begin() + last);
}

void AddEntry(Station& station, const std::string& line) {
  CountedString text(line);
  station.curChan = -1;
  ParseLine(station, text);
}

TEST(StartStation, AutomaticModeWithoutFilesMakesAllFiveAndShowsTheLinesInOrder) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(NoTncSettings()));
  f.fake.backend.record = true;
  ASSERT_EQ(f.Run([&] { StartStation(f.station); }), -1) << f.ScreenText();

  const ScreenRows* banner = LastFrameWith(f, "Emergency Response V 0.D");
  ASSERT_NE(banner, nullptr);
  const std::string rule = "───────────────────────────────────────────────────────────────────────────────";
  EXPECT_EQ(Rows(*banner, 1, 3),
            (ScreenRows{rule, "QUOR/Data - QUOR Radio Database for Emergency Response V 0.D", rule}));
  EXPECT_EQ((*banner)[3], "");
  EXPECT_FALSE((*banner)[4].empty());  // the notice
  EXPECT_EQ((*banner)[5], "");

  // Just before the status screen: the banner on top, the start-up lines
  // scrolled beneath it in rows 13 to 25.
  const ScreenRows* lines = LastFrameWith(f, "datarecsize= 177");
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(Rows(*lines, 1, 3), Rows(*banner, 1, 3));
  EXPECT_EQ(Rows(*lines, 12, 25), (ScreenRows{
                                      "",
                                      "QUOR/Data running in automatic mode.",
                                      "",
                                      "Journal file name is .\\QUORDATA.JRN",
                                      "No journal file found - making a new one",
                                      "TNC set off, RS232 not initialized.",
                                      "",
                                      "Database files are QUORDATA.DAT, F1INDEX.NDX, ... F4INDEX.NDX",
                                      "Backup files on path B:\\",
                                      "Journal  file  is  .\\QUORDATA.JRN",
                                      "    0 Records now in use",
                                      "datarecsize= 177",
                                      "",
                                      "",
                                  }));

  // Then the status screen without a TNC, and the no-TNC line.
  EXPECT_TRUE(f.station.screenReady);
  EXPECT_EQ(f.fake.console.Row(3), "QUOR/Data running with no TNC support.");
  EXPECT_GE(f.fake.clock.sleptMs, 4000);  // the two 2-second waits
  for (const char* name : kDatabaseFiles) EXPECT_TRUE(std::filesystem::exists(name)) << name;
  EXPECT_EQ(FileBytes("QUORDATA.JRN"), "; QUOR/Data started at 0905 on 7\r\n");
  EXPECT_FALSE(f.fake.serial.opened);
}

TEST(StartStation, PromptedModeAsksAtItsThreePoints) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(Prompted()));
  f.fake.backend.PushKeys("b:\r");   // the line typed at "press ENTER" is discarded
  f.fake.backend.PushKeys("q");      // not an answer: a beep
  f.fake.backend.PushExtended(59);   // F1 is no answer either
  f.fake.backend.PushKeys("y");      // lower case accepted, echoed as typed
  f.fake.backend.PushExtended(68);   // "any key" may be an extended key
  f.fake.backend.record = true;
  ASSERT_EQ(f.Run([&] { StartStation(f.station); }), -1) << f.ScreenText();
  EXPECT_EQ(f.fake.backend.KeysLeft(), 0);
  EXPECT_EQ(f.fake.backend.bells, 2);
  ASSERT_NE(LastFrameWith(f, "Make sure B:\\ is ready and press ENTER."), nullptr);
  const ScreenRows* last = LastFrameWith(f, "Now turn on the TNC");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Rows(*last, 17, 25), (ScreenRows{
                                     "Backup files on path B:\\",
                                     "Journal  file  is  .\\QUORDATA.JRN",
                                     "Data files missing. Create new files (Y/N)? y",
                                     "    0 Records now in use",
                                     "datarecsize= 177",
                                     "",
                                     "",
                                     "Now turn on the TNC, and press any key to begin host mode operation.",
                                     "",
                                 }));
  EXPECT_TRUE(std::filesystem::exists("QUORDATA.DAT"));
}

TEST(StartStation, PromptedNoToNewFilesEndsWithCode10AndCreatesNothing) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(Prompted()));
  f.fake.backend.PushKeys("\rN");
  EXPECT_EQ(f.Run([&] { StartStation(f.station); }), kExitNoNewFiles);
  for (const char* name : kDatabaseFiles) EXPECT_FALSE(std::filesystem::exists(name)) << name;
}

TEST(StartStation, MissingIndexIsRebuiltFromTheRecordsInUse) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(NoTncSettings()));
  {
    TestPlatform first;
    Station station(first.platform);
    ASSERT_EQ(f.Run([&] { StartStation(station); }), -1);
    AddEntry(station, "ALPHA,BRAVO,CHARLIE,DELTA,one");
    AddEntry(station, "ECHO,FOXTROT,GOLF,HOTEL,two");
    AddEntry(station, "INDIA,JULIETT,KILO,LIMA,three");
    ASSERT_EQ(UsedRecCount(station.database.dataFile), 3);
    EntryRecord second;
    GetRec(station.engine, station.database.dataFile, 2, second.bytes.data());
    DeleteEntryKeys(station, 2, second);
    DeleteRec(station.engine, station.database.dataFile, 2);
    EXPECT_EQ(f.Run([&] { ShutdownStation(station); }), kExitNormal);
  }
  std::string dataBefore = FileBytes("QUORDATA.DAT");
  std::filesystem::remove("F3INDEX.NDX");

  TestPlatform second;
  second.backend.record = true;
  Station station(second.platform);
  ASSERT_EQ(f.Run([&] { StartStation(station); }), -1);
  EXPECT_EQ(FileBytes("QUORDATA.DAT").substr(kEntryRecordSize),
            dataBefore.substr(kEntryRecordSize));  // the records are untouched
  EXPECT_EQ(UsedRecCount(station.database.dataFile), 2);
  struct Lookup {
    int field;
    const char* key;
    bool found;
    int32_t record;
  };
  const Lookup kLookups[] = {{3, "CHARLIE", true, 1}, {3, "KILO", true, 3}, {3, "GOLF", false, 0},
                             {1, "INDIA", true, 3},   {4, "HOTEL", false, 0}};
  for (const Lookup& l : kLookups) {
    SCOPED_TRACE(l.key);
    CountedString key(l.key);
    int32_t r = 0;
    FindFieldKey(station, l.field, r, key);
    EXPECT_EQ(station.engine.EngineOK, l.found);
    if (l.found) {
      EXPECT_EQ(r, l.record);
    }
  }
  // The start-up lines have been replaced by the status screen since.
  bool shown = false;
  for (const auto& frame : second.backend.frames) {
    for (const auto& row : frame) shown = shown || row == "Index files rebuilt from 2 records";
  }
  EXPECT_TRUE(shown);
}

TEST(StartStation, ADataFileThatCannotBeOpenedIsNeverReplaced) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(NoTncSettings()));
  std::filesystem::create_directory("QUORDATA.DAT");  // present, but no data file
  EXPECT_EQ(f.Run([&] { StartStation(f.station); }), kExitDatabaseUnusable);
  EXPECT_TRUE(f.OnScreen("Error:  QUORDATA.DAT cannot be opened (DOS error 5).  Halting."))
      << f.ScreenText();
  EXPECT_TRUE(std::filesystem::is_directory("QUORDATA.DAT"));
  EXPECT_FALSE(std::filesystem::exists("F1INDEX.NDX"));
}

TEST(StartStation, ASecondStationOnTheSameDatabaseIsRefused) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(NoTncSettings()));
  ASSERT_EQ(f.Run([&] { StartStation(f.station); }), -1);

  TestPlatform other;
  Station second(other.platform);
  EXPECT_EQ(f.Run([&] { StartStation(second); }), kExitDatabaseLocked);
  std::string screen;
  for (int y = 1; y <= kScreenRows; ++y) screen += other.console.RowText(y);
  EXPECT_NE(screen.find("Error:  QUORDATA.DAT is in use by another QUOR/Data station"),
            std::string::npos)
      << screen;
  EXPECT_FALSE(second.database.dataFile.file);

  // Once the first station has ended, the database is free again.
  EXPECT_EQ(f.Run([&] { ShutdownStation(f.station); }), kExitNormal);
  TestPlatform third;
  Station later(third.platform);
  EXPECT_EQ(f.Run([&] { StartStation(later); }), -1);
}

TEST(ShutdownStation, WritesTheJournalClosesTheFilesAndEndsWithTheLastLine) {
  StationFixture f;
  WriteFileBytes("QUORDATA.CFG", DosLines(NoTncSettings()));
  ASSERT_EQ(f.Run([&] { StartStation(f.station); }), -1);
  f.station.config.journalInterval = 25;  // the line stays collected until shut-down
  AddEntry(f.station, "ALPHA,BRAVO,CHARLIE,DELTA,kept");
  ASSERT_EQ(f.station.journalCount, 1);
  EXPECT_EQ(f.Run([&] { ShutdownStation(f.station); }), kExitNormal);
  EXPECT_NE(FileBytes("QUORDATA.JRN").find("ALPHA,BRAVO,CHARLIE,DELTA,7/0905:,KEPT\r\n"),
            std::string::npos)
      << FileBytes("QUORDATA.JRN");
  EXPECT_FALSE(f.station.database.dataFile.file);
  for (const IndexFile& index : f.station.database.indexes) EXPECT_FALSE(index.dataFile.file);
  EXPECT_EQ(f.fake.console.Row(1), "QUOR/Data ends...");
  for (int y = 2; y <= kScreenRows; ++y) EXPECT_EQ(f.fake.console.Row(y), "") << y;
  // The header record was written at close: the data file says one record.
  std::string data = FileBytes("QUORDATA.DAT");
  EXPECT_EQ(data.size(), 2u * kEntryRecordSize);
}

TEST(ShutdownStation, AStopSignalEndsTheMainLoopWithTheShutDownSteps) {
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    StationFixture f;
    WriteFileBytes("QUORDATA.CFG", DosLines(NoTncSettings()));
    ASSERT_EQ(f.Run([&] { StartStation(f.station); }), -1);
    InstallStopSignals(f.station);
    int idle = 0;
    f.fake.backend.onIdle = [&] {
      if (++idle == 3) raise(signo);  // blocked: stays pending until collected
    };
    EXPECT_EQ(f.Run([&] {
                MainLoop(f.station);
                ShutdownStation(f.station);
              }),
              kExitNormal);
    EXPECT_TRUE(f.station.shutdownReq);
    EXPECT_EQ(f.station.stopSignals.received, signo);
    EXPECT_EQ(f.fake.console.Row(1), "QUOR/Data ends...");
    EXPECT_FALSE(f.station.database.dataFile.file);
  }
}

}  // namespace
}  // namespace quor
