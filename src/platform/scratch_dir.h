// A test helper: a fresh temporary folder that becomes the current
// directory for the helper's lifetime; on destruction the previous current
// directory is restored and the folder removed with everything in it.
#ifndef QUORDATA_PLATFORM_SCRATCH_DIR_H_
#define QUORDATA_PLATFORM_SCRATCH_DIR_H_

#include <string>

namespace quor {

class ScratchDir {
 public:
  // Creates the folder under $TMPDIR (or /tmp) and changes into it.
  // Aborts the test program when it cannot: nothing else could run.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Absolute path of the folder.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_SCRATCH_DIR_H_
