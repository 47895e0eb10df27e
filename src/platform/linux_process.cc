// Ending the program on Linux.
#include "platform/linux_process.h"

#include <cstdio>
#include <cstdlib>

namespace quor {

void LinuxProcess::Exit(int code) {
  std::function<void()> hook = std::move(hook_);
  hook_ = nullptr;
  if (hook) hook();
  std::fflush(nullptr);
  std::exit(code);
}

}  // namespace quor
