// The quordb commands (quordb.h).
#include "dbtool/quordb.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/database_lock.h"
#include "app/station.h"
#include "database/entry_record.h"
#include "database/recovery.h"
#include "dbtool/csv_export.h"
#include "dbtool/database_dump.h"
#include "dbtool/journal_replay.h"
#include "dbtool/tool_platform.h"

namespace quor {
namespace {

constexpr char kQuordbHelp[] =
    "Usage: quordb COMMAND [ARGUMENTS]\n"
    "Checks, repairs and exports the QUOR/Data database (QUORDATA.DAT and\n"
    "F1INDEX.NDX..F4INDEX.NDX) in DIR, the current folder when DIR is left out.\n"
    "A database that a running station holds is never touched.\n"
    "\n"
    "Commands:\n"
    "  check [DIR]                 check the data file and the four indexes;\n"
    "                              one line per problem\n"
    "  rebuild [DIR]               rebuild the indexes and the free list from the\n"
    "                              data file; replaced files are kept as\n"
    "                              F1INDEX.OLD..F4INDEX.OLD and QUORDATA.OLD\n"
    "  export [DIR] [--csv]        the records in use as CSV on standard output\n"
    "  replay JOURNAL [DIR] [--force]\n"
    "                              make a new database from the data lines of a\n"
    "                              journal; an existing database is replaced only\n"
    "                              with --force (its files kept as .OLD)\n"
    "  dump [DIR]                  headers, free lists and every index page\n"
    "  --help                      this text\n"
    "\n"
    "Exit codes:\n"
    "  0  done; check: the database is sound\n"
    "  1  check found problems; rebuild left problems; replay skipped lines\n"
    "  2  wrong command line\n"
    "  3  a running QUOR/Data station holds the database (QUORDATA.LCK is locked)\n"
    "  4  the folder, the data file or the journal is missing or cannot be\n"
    "     read or written\n"
    "  5  replay: a database is already there (use --force)\n"
    "  6  the record engine stopped on a file error (details in ENGINE.ERR)\n";

struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool csv = false;
  bool force = false;
  bool help = false;
  std::string unknownOption;
};

Options Parse(const std::vector<std::string>& args) {
  Options o;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--csv") {
      o.csv = true;
    } else if (a == "--force" || a == "-f") {
      o.force = true;
    } else if (a.size() > 1 && a[0] == '-') {
      o.unknownOption = a;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.operands.push_back(a);
    }
  }
  return o;
}

// Works in the database folder, and goes back on destruction.
class FolderScope {
 public:
  bool Enter(const std::string& dir, std::ostream& err) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
      err << "quordb: cannot tell the current folder: " << std::strerror(errno) << "\n";
      return false;
    }
    previous_ = buffer;
    if (chdir(dir.c_str()) != 0) {
      err << "quordb: cannot enter " << dir << ": " << std::strerror(errno) << "\n";
      previous_.clear();
      return false;
    }
    return true;
  }
  ~FolderScope() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
      // Nothing more can be done; the program is about to end anyway.
    }
  }

 private:
  std::string previous_;
};

class Tool {
 public:
  Tool(const Options& options, std::ostream& out, std::ostream& err) : o_(options), out_(out), err_(err) {
    tool_.process.Watch(&station_.engine);
  }

  int Run() {
    const std::string& c = o_.command;
    if (c == "check" || c == "rebuild" || c == "export" || c == "dump") {
      if (o_.operands.size() > 1) return Usage("too many arguments for " + c);
      if (o_.force) return Usage("--force belongs to replay");
      if (o_.csv && c != "export") return Usage("--csv belongs to export");
      return InFolder(o_.operands.empty() ? "." : o_.operands[0], c != "rebuild");
    }
    if (c == "replay") {
      if (o_.operands.empty()) return Usage("replay needs a journal file");
      if (o_.operands.size() > 2) return Usage("too many arguments for replay");
      if (o_.csv) return Usage("--csv belongs to export");
      if (!ReadJournal(o_.operands[0])) return kToolFileError;
      return InFolder(o_.operands.size() == 2 ? o_.operands[1] : ".", false);
    }
    return Usage("unknown command " + c);
  }

  int Usage(const std::string& why) {
    err_ << "quordb: " << why << "\nTry 'quordb --help'.\n";
    return kToolUsage;
  }

 private:
  bool ReadJournal(const std::string& path) {
    std::vector<uint8_t> bytes;
    int rc = ReadWholeFile(tool_.files, path, &bytes);
    if (rc != kDosOk) {
      err_ << "quordb: cannot read the journal " << path << " (DOS error " << rc << ")\n";
      return false;
    }
    journalName_ = path;
    journal_ = SplitLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
  }

  int InFolder(const std::string& dir, bool readOnly) {
    FolderScope folder;
    if (!folder.Enter(dir, err_)) return kToolFileError;
    dir_ = dir;
    DatabaseLock lock;
    int dosError = 0;
    switch (lock.Acquire(kDatabaseLockName, &dosError)) {
      case DatabaseLock::kLocked:
        break;
      case DatabaseLock::kHeldByOther:
        err_ << "quordb: the database in " << dir
             << " is in use by a running QUOR/Data station (QUORDATA.LCK is locked); stop the station first\n";
        return kToolLocked;
      case DatabaseLock::kCannotCreate:
        if (!readOnly) {
          err_ << "quordb: cannot create the lock file " << kDatabaseLockName << " in " << dir << " (DOS error "
               << dosError << ")\n";
          return kToolFileError;
        }
        // A folder where the lock file cannot be made has no station writing in it.
        break;
    }
    const std::string& c = o_.command;
    if (c == "check") return Check();
    if (c == "rebuild") return Rebuild();
    if (c == "export") return Export();
    if (c == "dump") return DumpDatabase(tool_.files, out_) ? kToolOk : kToolFileError;
    return Replay();
  }

  int Check() {
    DatabaseCheck check = CheckDatabase(station_.engine, tool_.files);
    if (check.Sound()) {
      out_ << "The database in " << dir_ << " is sound: " << check.recordsInUse << " records in use.\n";
      return kToolOk;
    }
    for (const std::string& line : check.problems) out_ << line << "\n";
    err_ << "quordb: " << check.problemCount << (check.problemCount == 1 ? " problem" : " problems") << " found in "
         << dir_ << (check.Repairable() ? "; 'quordb rebuild' repairs them" : "") << "\n";
    return check.Repairable() ? kToolProblems : kToolFileError;
  }

  int Rebuild() {
    DatabaseCheck check = CheckDatabase(station_.engine, tool_.files);
    if (!check.Repairable()) {
      for (const std::string& line : check.problems) err_ << "quordb: " << line << "\n";
      return kToolFileError;
    }
    std::vector<std::string> kept;
    RepairResult repair = RepairDatabase(station_, check, /*keepOldFiles=*/true);
    if (!repair.rebuilt) {
      err_ << "quordb: rebuild failed: " << repair.failure << "\n";
      return kToolFileError;
    }
    if (repair.dataFileRewritten) kept.push_back(kDataFileOldName);
    for (size_t i = 0; i < 4; ++i) {
      if (tool_.files.Exists(kIndexOldNames[i])) kept.push_back(kIndexOldNames[i]);
    }
    out_ << check.problemCount << (check.problemCount == 1 ? " problem" : " problems") << " found; ";
    if (repair.partialBytesCut > 0) out_ << "a partial last record (" << repair.partialBytesCut << " bytes) cut off; ";
    out_ << "indexes and free list rebuilt from " << repair.recordsIndexed << " records.\n";
    if (!kept.empty()) {
      out_ << "Replaced files kept as";
      for (const std::string& k : kept) out_ << " " << k;
      out_ << ".\n";
    }
    if (!repair.ok) {
      err_ << "quordb: after the rebuild " << repair.failure << "; run 'quordb check'\n";
      return kToolProblems;
    }
    return kToolOk;
  }

  int Export() {
    std::vector<EntryRecord> records;
    std::vector<int32_t> numbers;
    if (!ReadRecordsInUse(tool_.files, &records, &numbers)) {
      err_ << "quordb: " << kDatabaseFileName << " in " << dir_ << " is missing or has no header record\n";
      return kToolFileError;
    }
    std::vector<uint8_t> bytes;
    ReadWholeFile(tool_.files, kDatabaseFileName, &bytes);
    if (bytes.size() % kEntryRecordSize != 0) {
      err_ << "quordb: warning: a partial record of " << bytes.size() % kEntryRecordSize
           << " bytes at the end of " << kDatabaseFileName << " is left out\n";
    }
    WriteCsv(out_, records, numbers);
    return kToolOk;
  }

  int Replay() {
    std::vector<std::string> present;
    if (tool_.files.Exists(kDatabaseFileName)) present.push_back(kDatabaseFileName);
    for (const char* name : kIndexFileNames) {
      if (tool_.files.Exists(name)) present.push_back(name);
    }
    if (!present.empty() && !o_.force) {
      err_ << "quordb: " << dir_ << " already holds a database (" << present.front()
           << "); use --force to replace it (its files are then kept as .OLD)\n";
      return kToolRefused;
    }
    for (const std::string& name : present) {
      std::vector<uint8_t> bytes;
      const std::string old = name.substr(0, name.find('.')) + ".OLD";
      int rc = ReadWholeFile(tool_.files, name, &bytes);
      if (rc == kDosOk) rc = WriteWholeFile(tool_.files, old, bytes);
      if (rc != kDosOk) {
        err_ << "quordb: cannot keep " << name << " as " << old << " (DOS error " << rc << ")\n";
        return kToolFileError;
      }
    }
    ReplayResult result = ReplayJournal(station_, journal_, journalName_, err_);
    out_ << result.records << " records made from " << journalName_;
    if (result.malformed > 0) {
      out_ << "; " << result.malformed << (result.malformed == 1 ? " malformed line" : " malformed lines") << " skipped";
    }
    out_ << ".\n";
    return result.malformed > 0 ? kToolProblems : kToolOk;
  }

  const Options& o_;
  std::ostream& out_;
  std::ostream& err_;
  ToolPlatform tool_;
  Station station_{tool_.platform};
  std::string dir_;
  std::string journalName_;
  std::vector<std::string> journal_;
};

}  // namespace

int RunQuordb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options = Parse(args);
  if (options.help) {
    out << kQuordbHelp;
    return kToolOk;
  }
  if (!options.unknownOption.empty()) {
    err << "quordb: unknown option " << options.unknownOption << "\nTry 'quordb --help'.\n";
    return kToolUsage;
  }
  if (options.command.empty()) {
    err << "quordb: a command is needed\nTry 'quordb --help'.\n";
    return kToolUsage;
  }
  auto tool = std::make_unique<Tool>(options, out, err);
  return tool->Run();
}

}  // namespace quor
