// quordb's commands on small databases in a scratch folder: CSV quoting,
// replay of a journal with marker and malformed lines, check's exit codes
// and lines, rebuild, dump of damaged files, and the refusal while a
// station holds the database lock.
#include "dbtool/quordb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/database_lock.h"
#include "database/recovery.h"
#include "dbtool/csv_export.h"
#include "dbtool/tool_platform.h"
#include "engine/engine.h"
#include "platform/fake_platform.h"
#include "platform/scratch_dir.h"

namespace quor {
namespace {

struct Result {
  int code;
  std::string out;
  std::string err;
};

Result Quordb(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = RunQuordb(args, out, err);
  return {code, out.str(), err.str()};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// A journal as the station writes it, with a backup marker, a restart
// marker and two malformed lines among the data lines.
const char kJournal[] =
    "; QUOR/Data started at 0800 on 3\r\n"
    "A,B,C,D,3/0801:,HELLO, \"WORLD\"\r\n"
    "NO COMMAS HERE\r\n"
    "TRAIL  ,     ,Y,Z,3/0802:, LEADING AND TRAILING  \r\n"
    "; Last backup at 0900\r\n"
    "A,B,C,D,3/9:,BAD TIME\r\n"
    "; QUOR/Data restarted at 1000 on 3\r\n"
    "A,B,C,D,3/1001:,AGAIN\r\n";

class QuordbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText("j.jrn", kJournal);
    ASSERT_EQ(std::system("mkdir db"), 0);
  }
  // Checks the database in db directly.
  DatabaseCheck CheckDb() {
    FakePlatform fake;
    Engine engine(EngineEnv{fake.files, fake.console, fake.clock, fake.process});
    EXPECT_EQ(chdir("db"), 0);
    DatabaseCheck check = CheckDatabase(engine, fake.files);
    EXPECT_EQ(chdir(".."), 0);
    return check;
  }

  ScratchDir scratch;
};

TEST(CsvFieldTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* text;
    const char* csv;
  };
  const Case kCases[] = {
      {"PLAIN", "PLAIN"},          {"", ""},
      {"A,B", "\"A,B\""},          {"SAY \"HI\"", "\"SAY \"\"HI\"\"\""},
      {"TRAIL  ", "\"TRAIL  \""},  {" LEAD", "\" LEAD\""},
      {"     ", "\"     \""},      {"IN NER", "IN NER"},
      {"LINE\nBREAK", "\"LINE\nBREAK\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvField(c.text), c.csv);
  }
}

TEST_F(QuordbTest, ReplayMakesTheDataLinesRecordsAndReportsMalformedLines) {
  Result r = Quordb({"replay", "j.jrn", "db"});
  EXPECT_EQ(r.code, kToolProblems);
  EXPECT_EQ(r.out, "3 records made from j.jrn; 2 malformed lines skipped.\n");
  EXPECT_NE(r.err.find("j.jrn:3: malformed line skipped: fewer than five commas"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("j.jrn:6: malformed line skipped: day/time"), std::string::npos) << r.err;
  DatabaseCheck check = CheckDb();
  EXPECT_TRUE(check.Sound());
  EXPECT_EQ(check.recordsInUse, 3);

  // The export shows them in record order, stored exactly as journalled.
  Result csv = Quordb({"export", "db", "--csv"});
  EXPECT_EQ(csv.code, kToolOk) << csv.err;
  EXPECT_EQ(csv.out,
            "record,day,time,field1,field2,field3,field4,message\r\n"
            "1,3,0801,A,B,C,D,\"HELLO, \"\"WORLD\"\"\"\r\n"
            "2,3,0802,\"TRAIL  \",\"     \",Y,Z,\" LEADING AND TRAILING  \"\r\n"
            "3,3,1001,A,B,C,D,AGAIN\r\n");
}

TEST_F(QuordbTest, ReplayRefusesAnExistingDatabaseUnlessForced) {
  ASSERT_EQ(Quordb({"replay", "j.jrn", "db"}).code, kToolProblems);
  std::string before = ReadText("db/QUORDATA.DAT");
  WriteText("k.jrn", "X,Y,Z,W,4/1200:,ONLY\r\n");
  Result refused = Quordb({"replay", "k.jrn", "db"});
  EXPECT_EQ(refused.code, kToolRefused);
  EXPECT_NE(refused.err.find("--force"), std::string::npos);
  EXPECT_EQ(ReadText("db/QUORDATA.DAT"), before);

  Result forced = Quordb({"replay", "k.jrn", "db", "--force"});
  EXPECT_EQ(forced.code, kToolOk) << forced.err;
  EXPECT_EQ(ReadText("db/QUORDATA.OLD"), before);
  EXPECT_EQ(CheckDb().recordsInUse, 1);
  EXPECT_EQ(Quordb({"replay", "missing.jrn", "db", "--force"}).code, kToolFileError);
}

TEST_F(QuordbTest, CheckExitCodesAndProblemLines) {
  ASSERT_EQ(Quordb({"replay", "j.jrn", "db"}).code, kToolProblems);
  Result sound = Quordb({"check", "db"});
  EXPECT_EQ(sound.code, kToolOk);
  EXPECT_EQ(sound.out, "The database in db is sound: 3 records in use.\n");

  // A torn write at the end and a stale free count: two problem lines.
  std::string data = ReadText("db/QUORDATA.DAT");
  data[4] = 2;
  WriteText("db/QUORDATA.DAT", data + std::string(20, 'x'));
  Result damaged = Quordb({"check", "db"});
  EXPECT_EQ(damaged.code, kToolProblems);
  EXPECT_EQ(damaged.out,
            "QUORDATA.DAT: a partial record of 20 bytes at the end (728 bytes is not a whole number of 177-byte "
            "records)\n"
            "QUORDATA.DAT: free list: 0 entries, freeCount 2\n");
  EXPECT_NE(damaged.err.find("2 problems found"), std::string::npos);

  Result rebuilt = Quordb({"rebuild", "db"});
  EXPECT_EQ(rebuilt.code, kToolOk) << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("rebuilt from 3 records"), std::string::npos) << rebuilt.out;
  EXPECT_EQ(ReadText("db/QUORDATA.OLD").size(), data.size() + 20);
  EXPECT_EQ(Quordb({"check", "db"}).code, kToolOk);

  std::remove("db/QUORDATA.DAT");
  EXPECT_EQ(Quordb({"check", "db"}).code, kToolFileError);
  EXPECT_EQ(Quordb({"check", "nowhere"}).code, kToolFileError);
}

TEST_F(QuordbTest, WrongCommandLinesAreUsageErrors) {
  const std::vector<std::vector<std::string>> kLines = {
      {}, {"frob"}, {"check", "a", "b"}, {"replay"}, {"check", "--bogus"}, {"dump", "--csv"}, {"check", "--force"}};
  for (const auto& args : kLines) {
    Result r = Quordb(args);
    EXPECT_EQ(r.code, kToolUsage) << (args.empty() ? "(none)" : args[0]);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("quordb --help"), std::string::npos);
  }
  Result help = Quordb({"--help"});
  EXPECT_EQ(help.code, kToolOk);
  EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
}

TEST_F(QuordbTest, DumpShowsDamagedFilesWithoutFollowingBadLinks) {
  ASSERT_EQ(Quordb({"replay", "j.jrn", "db"}).code, kToolProblems);
  std::string index = ReadText("db/F1INDEX.NDX");
  index.replace(0, 4, std::string("\x01\0\0\0", 4));  // freeHead 1: the root page claimed free
  index[1861] = static_cast<char>(200);  // root page: 200 items
  WriteText("db/F1INDEX.NDX", index);
  WriteText("db/F2INDEX.NDX", "short");
  Result r = Quordb({"dump", "db"});
  EXPECT_EQ(r.code, kToolOk) << r.err;
  EXPECT_NE(r.out.find("QUORDATA.DAT: 708 bytes, 4 records of 177\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("F1INDEX.NDX: 3722 bytes"), std::string::npos);
  EXPECT_NE(r.out.find("page 1: free, next"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("F2INDEX.NDX: 5 bytes, 0 records of 1861"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("F3INDEX.NDX: 3722 bytes"), std::string::npos);
  EXPECT_EQ(Quordb({"check", "db"}).code, kToolProblems);
}

TEST_F(QuordbTest, RefusesWhileAStationHoldsTheLock) {
  ASSERT_EQ(Quordb({"replay", "j.jrn", "db"}).code, kToolProblems);
  std::string before = ReadText("db/F1INDEX.NDX");
  DatabaseLock station;
  int dosError = 0;
  ASSERT_EQ(station.Acquire("db/QUORDATA.LCK", &dosError), DatabaseLock::kLocked);
  for (const char* command : {"check", "rebuild", "export", "dump"}) {
    SCOPED_TRACE(command);
    Result r = Quordb({command, "db"});
    EXPECT_EQ(r.code, kToolLocked);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("in use by a running QUOR/Data station"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Quordb({"replay", "j.jrn", "db", "--force"}).code, kToolLocked);
  EXPECT_EQ(ReadText("db/F1INDEX.NDX"), before);
  EXPECT_FALSE(std::ifstream("db/F1INDEX.OLD").good());

  // The program itself, as another process, gets the same answer.
  const char* build = std::getenv("QUOR_BUILD_DIR");
  if (build != nullptr) {
    std::string command = std::string(build) + "/quordb check db >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kToolLocked);
    EXPECT_NE(ReadText("err.txt").find("in use by a running QUOR/Data station"), std::string::npos);
  }
  station.Release();
  EXPECT_EQ(Quordb({"check", "db"}).code, kToolOk);
}

}  // namespace
}  // namespace quor
