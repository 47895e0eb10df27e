// The lock that keeps two stations off one database: an exclusive flock
// on QUORDATA.LCK beside the data file, held from before the database is
// opened until the program ends. The lock file is never removed (removing
// it would let a third station lock a different file of the same name).
#ifndef QUORDATA_APP_DATABASE_LOCK_H_
#define QUORDATA_APP_DATABASE_LOCK_H_

#include <string>

namespace quor {

inline constexpr char kDatabaseLockName[] = "QUORDATA.LCK";

class DatabaseLock {
 public:
  enum Result { kLocked, kHeldByOther, kCannotCreate };

  DatabaseLock() = default;
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;
  ~DatabaseLock();

  // Creates path when missing and takes the lock without waiting.
  // kHeldByOther when another open of the file (another station, in this
  // process or another) holds it; kCannotCreate when the file cannot be
  // opened (*dosError receives the DOS error number).
  Result Acquire(const std::string& path, int* dosError);
  bool Held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

// True when a running station (another open of the file) holds the lock at
// path. Never creates the file: a folder without one has no station. The
// probe takes a shared lock for an instant, so a station starting in that
// instant finds the database in use.
bool DatabaseLockHeldByOther(const std::string& path);

}  // namespace quor

#endif  // QUORDATA_APP_DATABASE_LOCK_H_
