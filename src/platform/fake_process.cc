// The test Process.
#include "platform/fake_process.h"

namespace quor {

void FakeProcess::Exit(int code) {
  ++exits;
  lastCode = code;
  throw ProcessExit{code};
}

}  // namespace quor
