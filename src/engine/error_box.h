// Where the engine's fatal error is shown: the alarm, then a box with the
// engine's status and the pointer to its report, waiting for a key. The
// station draws it on the console (ConsoleErrorBox); a tool without a
// console gives its own.
#ifndef QUORDATA_ENGINE_ERROR_BOX_H_
#define QUORDATA_ENGINE_ERROR_BOX_H_

#include <string>

namespace quor {

class Console;

class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  // Sounds the alarm (before the report is written).
  virtual void Alarm() = 0;
  // Shows the status line and the report line, waits for a key, and clears
  // the trace of the box from the screen's cursor row.
  virtual void Show(const std::string& statusLine, const std::string& line) = 0;
};

// The box on rows 18..23, columns 5..75 of the console, a 220 Hz tone.
class ConsoleErrorBox : public ErrorBox {
 public:
  explicit ConsoleErrorBox(Console& console) : console_(console) {}
  void Alarm() override;
  void Show(const std::string& statusLine, const std::string& line) override;

 private:
  Console& console_;
};

}  // namespace quor

#endif  // QUORDATA_ENGINE_ERROR_BOX_H_
