// The backup of the database: the five files copied to the backup path as
// one set (output/backup_set.h), each committed to the disk.
#ifndef QUORDATA_DATABASE_DATABASE_BACKUP_H_
#define QUORDATA_DATABASE_DATABASE_BACKUP_H_

namespace quor {

struct DatabaseStation;

// Takes one backup. True when all five copies were written and replaced the
// previous ones; a failure has been shown and the old copies are kept.
bool MakeBackup(DatabaseStation& station);

}  // namespace quor

#endif  // QUORDATA_DATABASE_DATABASE_BACKUP_H_
