// quordb, the database tool: check, rebuild, export, replay and dump the
// station's database in a folder, never while a running station holds it
// (the station's flock on QUORDATA.LCK, tried without waiting). The usage
// text and the exit codes are in kQuordbHelp (quordb.cc) and ToolExit
// (tool_platform.h).
#ifndef QUORDATA_DBTOOL_QUORDB_H_
#define QUORDATA_DBTOOL_QUORDB_H_

#include <ostream>
#include <string>
#include <vector>

namespace quor {

// Runs one command line (args without the program name); output on out,
// errors on err. Returns the exit code. Changes into the database folder
// while it works and back again before it returns.
int RunQuordb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quor

#endif  // QUORDATA_DBTOOL_QUORDB_H_
