// The comma tokeniser, data entry and LABELS.
#include "commands/data_entry.h"

#include <gtest/gtest.h>

#include "commands/command_dispatch.h"
#include "database/test_station.h"
#include "engine/data_file.h"
#include "util/text.h"

namespace quor {
namespace {

using testing::TestStation;
using testing::Transcript;

TEST(NextTokenTest, CutsTrimmedTokensAtCommas) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;  // until the line is empty
  };
  const Case kCases[] = {
      {"A,B,C", {"A", "B", "C"}},
      {" A , B B ,  C ", {"A", "B B", "C"}},
      {",,X", {"", "", "X"}},
      {"X,", {"X"}},
      {"   ", {""}},
      {"A ,", {"A"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    CountedString line(c.line);
    std::vector<std::string> tokens;
    while (!line.Empty()) tokens.push_back(NextToken(line).Str());
    EXPECT_EQ(tokens, c.tokens);
  }
  CountedString empty;
  EXPECT_EQ(NextToken(empty), "");
  EXPECT_TRUE(empty.Empty());
}

TEST(SkipCommasTest, RemovesLeadingCommasOnly) {
  const std::pair<std::string, std::string> kCases[] = {{",,A,B", "A,B"}, {",,,", ""}, {"A,", "A,"}, {" ,A", " ,A"}};
  for (const auto& [in, out] : kCases) {
    SCOPED_TRACE(in);
    CountedString line(in);
    SkipCommas(line);
    EXPECT_EQ(line.Str(), out);
  }
}

class DataEntryTest : public ::testing::Test {
 protected:
  std::string Enter(const std::string& text) {
    CountedString line(text);
    ParseLine(t.station, line);
    return t.TakePrinted();
  }
  TestStation t;
};

TEST_F(DataEntryTest, FieldsDefaultsAndCuts) {
  t.station.config.journalInterval = 25;  // every entry's line stays collected
  struct Case {
    std::string line;
    std::array<std::string, 4> fields;
    std::string message;
  };
  const std::string twentyFive = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  const Case kCases[] = {
      {"one,", {"ONE", "     ", "     ", "     "}, ""},
      {",,,,msg", {"     ", "     ", "     ", "     "}, "MSG"},
      {"a,b,c,d,,,msg, with, commas", {"A", "B", "C", "D"}, "MSG, WITH, COMMAS"},
      {"a,b,c,d, lead", {"A", "B", "C", "D"}, " LEAD"},
      {"a b , c ,d", {"A B", "C", "D", "     "}, ""},
      {twentyFive + ",x", {"ABCDEFGHIJKLMNOPQRST", "X", "     ", "     "}, ""},
      {"a,b,c,d," + std::string(100, 'm'), {"A", "B", "C", "D"}, std::string(80, 'M')},
      {"/abc,def", {"ABC", "DEF", "     ", "     "}, ""},
      {"?x,y", {"X", "Y", "     ", "     "}, ""},
      {"Hello Me, there", {"HELLO ME", "THERE", "     ", "     "}, ""},
  };
  int32_t expectedNumber = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    ++expectedNumber;
    CountedString upper(c.line);
    upcase(upper);
    EXPECT_EQ(Enter(c.line), Transcript({upper.Str(), "1430: data input accepted, #" + std::to_string(expectedNumber) + "."}));
    EntryRecord record = t.Record(expectedNumber);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(record.field(n).Str(), c.fields[static_cast<size_t>(n - 1)]) << n;
    EXPECT_EQ(record.message().Str(), c.message);
    EXPECT_EQ(record.day(), "23");
    EXPECT_EQ(record.time(), "1430");
  }
  EXPECT_EQ(t.station.backupCount, expectedNumber);
  EXPECT_EQ(t.station.journalCount, expectedNumber);
}

TEST_F(DataEntryTest, LinesThatAreNotEntries) {
  const char* kLines[] = {",,,;;..", "HELLO", "HELP ME", "LABELS", "DELET 5", "12345", "a-b"};
  for (const char* text : kLines) {
    SCOPED_TRACE(text);
    CountedString upper(text);
    upcase(upper);
    EXPECT_EQ(Enter(text), Transcript({upper.Str(), "Input ignored."}));
  }
  EXPECT_EQ(UsedRecCount(t.station.database.dataFile), 0);
  EXPECT_EQ(t.station.backupCount, 0);
  EXPECT_EQ(t.station.journalCount, 0);
}

TEST_F(DataEntryTest, RecordsInUseLineGoesToTheScreenOnly) {
  Enter("a,b");
  std::string printed = Enter("c,d");
  EXPECT_EQ(printed.find("Records now in use"), std::string::npos);
  EXPECT_TRUE(t.ScreenHas("    2 Records now in use"));
}

TEST_F(DataEntryTest, LabelsKeepTheirCaseAndAreCut) {
  struct Case {
    std::string line;
    std::string reply;
    std::array<std::string, 4> labels;
  };
  const Case kCases[] = {
      {"labels,Name,Place", "Labels set to:Name,Place,,", {"Name", "Place", "", ""}},
      {"LABELS, Who , What,When,Where,extra", "Labels set to:Who,What,When,Where", {"Who", "What", "When", "Where"}},
      {"Labels,,x,ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "Labels set to:,x,ABCDEFGHIJKLMNOPQRST,",
       {"", "x", "ABCDEFGHIJKLMNOPQRST", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    CountedString upper(c.line);
    upcase(upper);
    EXPECT_EQ(Enter(c.line), Transcript({upper.Str(), c.reply}));
    for (int n = 0; n < 4; ++n) EXPECT_EQ(t.station.database.fieldLabel[static_cast<size_t>(n)].Str(), c.labels[static_cast<size_t>(n)]);
  }
  EXPECT_EQ(UsedRecCount(t.station.database.dataFile), 0);
}

TEST_F(DataEntryTest, TraceLinesNameEachToken) {
  t.station.debugOn = true;
  Enter("a,b,c,d,msg");
  for (const char* text : {"first tok= A", "field2 tok= B", "field3 tok= C", "field4 tok= D", "message tok= MSG"}) {
    EXPECT_TRUE(t.ScreenHas(text)) << text;
  }
}

}  // namespace
}  // namespace quor
