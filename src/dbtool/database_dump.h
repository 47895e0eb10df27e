// A readable dump of the five database files for debugging: each file's
// size and header, its free list, and for each index every page in page
// number order with its items. Reads the files itself and trusts nothing
// in them: a broken link or count is shown, never followed out of bounds.
#ifndef QUORDATA_DBTOOL_DATABASE_DUMP_H_
#define QUORDATA_DBTOOL_DATABASE_DUMP_H_

#include <ostream>

namespace quor {

class FileSystem;

// Dumps the database in the current directory. False when the data file
// cannot be read.
bool DumpDatabase(FileSystem& files, std::ostream& out);

}  // namespace quor

#endif  // QUORDATA_DBTOOL_DATABASE_DUMP_H_
