// The web view's searches and summaries against the record API over the
// station's engine: the same records, in the same order, with the same
// groups and counts, read from the data file the station wrote.
#include "web/station_view.h"

#include <gtest/gtest.h>

#include "database/record_store.h"
#include "testing/test_station.h"

namespace quor {
namespace {

using testing::TestStation;

class StationViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Store("ABC", "X", "C", "D", "ONE");                     // 1
    t.Store("ABD", "X", "C", "D", "TWO");                     // 2
    t.Store("ABC", "Y", "C", "D", "THREE");                   // 3
    t.Store("AB", "Y", "C ", "D", "FOUR");                    // 4
    t.Store("ABC", "Z", "C", "D", "FIVE");                    // 5
    t.Store("     ", "Z", "C", "D", "SIX");                   // 6
    t.Store("BCD", "Z", "\x82T\xE9", "D", "SEVEN");           // 7
    t.Store("ABCDEFGHIJKLMNOPQRST", "X", "C", "D", "EIGHT");  // 8
    t.Store("ABC", "\x01Z", "c", "D", "NINE");                // 9
    t.Store("AB ", "Y", "C", "D", "TEN");                     // 10
    t.Delete(3);
    t.Store("ZULU", "X", "C", "D", "REUSED 3");  // 3 again
    t.Delete(5);
    view = LoadStationView(t.station.platform.files, "");
  }
  TestStation t;
  StationView view;
};

TEST_F(StationViewTest, ReadsTheRecordsInUseFromTheDataFile) {
  ASSERT_TRUE(view.dataFound);
  EXPECT_EQ(view.records.Numbers(), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
  EXPECT_EQ(view.records.Find(3)->message().Str(), "REUSED 3");
}

TEST_F(StationViewTest, SearchesMatchTheStationsSearches) {
  struct Case {
    int field;
    std::string typed;  // as the keyword after "/n," is typed
  };
  const Case kCases[] = {
      {1, "ABC"},
      {1, "abc"},
      {1, " ABC "},
      {1, "AB"},
      {1, "AB*"},
      {1, "*"},
      {1, "ABC*"},
      {1, "ZZZ"},
      {1, "ZZ*"},
      {1, "ABCDEFGHIJKLMNOPQRSTUV"},
      {1, "ABCDEFGHIJKLMNOPQRSTU*"},
      {1, "ABCDEFGHIJKLMNOPQRST*"},
      {2, "Y"},
      {2, "\x01Z"},
      {2, "Z"},
      {3, "C"},
      {3, "C*"},
      {3, "\x82*"},
      {4, "D"},
      {1, "ABC,XYZ"},
      {1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.field) + "," + c.typed);
    SearchKeyword keyword = ParseSearchKeyword(CountedString(c.typed));
    EngineRecords station(t.station.engine, t.station.database);
    RecordList web = ViewRecords(view);
    std::vector<int32_t> expected = KeywordMatches(station, c.field, keyword);
    EXPECT_EQ(KeywordMatches(web, c.field, keyword), expected);
  }
}

TEST_F(StationViewTest, SummariesMatchTheStationsSummaries) {
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EngineRecords station(t.station.engine, t.station.database);
    RecordList web = ViewRecords(view);
    std::vector<FieldGroup> expected = FieldGroups(station, n);
    std::vector<FieldGroup> groups = FieldGroups(web, n);
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].value, expected[i].value);
      EXPECT_EQ(groups[i].count, expected[i].count);
    }
    EXPECT_FALSE(groups.empty());
  }
}

TEST(StationViewNewest, NewestFirstCountsDaysBackAcrossTheMonth) {
  StationView view;
  auto add = [&](int32_t number, const char* day, const char* time) {
    ViewRecord v;
    v.number = number;
    v.record.set_day(day);
    v.record.set_time(time);
    view.records.Put(v);
  };
  add(1, "30", "2300");  // the month before
  add(2, "1", "0900");
  add(3, "2", "0800");
  add(4, "2", "1200");
  add(5, "1", "0900");  // same minute as 2, entered after it
  add(6, "31", "0100");
  EXPECT_EQ(NewestFirst(view, 2, 0, 10), (std::vector<int32_t>{4, 3, 5, 2, 6, 1}));
  EXPECT_EQ(NewestFirst(view, 2, 2, 2), (std::vector<int32_t>{5, 2}));
  EXPECT_EQ(NewestRecord(view, 2), 4);
  EXPECT_EQ(NewestRecord(StationView(), 2), 0);
}

TEST(StationStatusParse, ReadsEscapesAndChannelUsersAndPassesOverJunk) {
  StationStatusView s = ParseStationStatus(
      "; QUOR/Data station status\ncallsign=W1ABC-5\nday=22\ntime=1430\nchannels=3\n"
      "channel1=(1) CONNECTED to N0CALL via RELAY\nchannel2=(2) DISCONNECTED fm K1XYZ\n"
      "channel3=\nlabel1=Name\\x1B[31m\nlabel2=\\x5C\nlabel3=\nlabel4=ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
      "channel9=(9) CONNECTED to NOPE\nnonsense\nchannels=99x\nbackupFolder=./B/\n");
  EXPECT_EQ(s.callsign, "W1ABC-5");
  EXPECT_EQ(s.day, "22");
  EXPECT_EQ(s.time, "1430");
  EXPECT_EQ(s.channels, 0);  // the later bad line wins as nothing
  ASSERT_EQ(s.channelUsers.size(), 3u);
  EXPECT_EQ(s.channelUsers[0].call, "N0CALL");
  EXPECT_EQ(s.channelUsers[1].call, "");
  EXPECT_EQ(s.channelUsers[2].call, "");
  EXPECT_EQ(s.labels[0], "Name\x1B[31m");
  EXPECT_EQ(s.labels[1], "\\");
  EXPECT_EQ(s.labels[2], "");
  EXPECT_EQ(s.labels[3], "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(s.backupFolder, "./B/");
}

}  // namespace
}  // namespace quor
