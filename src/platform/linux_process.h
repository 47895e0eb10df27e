// Ending the program on Linux: a registered shutdown hook (the terminal
// restore) runs first, then the process exits with the code.
#ifndef QUORDATA_PLATFORM_LINUX_PROCESS_H_
#define QUORDATA_PLATFORM_LINUX_PROCESS_H_

#include <functional>

#include "platform/process.h"

namespace quor {

class LinuxProcess : public Process {
 public:
  // The hook runs once, on the first Exit; it may be empty.
  void SetShutdownHook(std::function<void()> hook) { hook_ = std::move(hook); }
  [[noreturn]] void Exit(int code) override;

 private:
  std::function<void()> hook_;
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_LINUX_PROCESS_H_
