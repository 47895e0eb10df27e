// Ending the program, behind an interface so that tests can see an exit
// instead of dying.
#ifndef QUORDATA_PLATFORM_PROCESS_H_
#define QUORDATA_PLATFORM_PROCESS_H_

namespace quor {

class Process {
 public:
  virtual ~Process() = default;
  // Ends the program with the exit code. The Linux implementation restores
  // the terminal first. A test fake throws ProcessExit instead.
  [[noreturn]] virtual void Exit(int code) = 0;
};

// Thrown by the test fake of Process::Exit; never seen in the station.
struct ProcessExit {
  int code;
};

}  // namespace quor

#endif  // QUORDATA_PLATFORM_PROCESS_H_
