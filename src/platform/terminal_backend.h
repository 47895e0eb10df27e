// The console on a real terminal, through ncursesw.
//
// Present mirrors the grid, redrawing only cells that changed, with CP437
// glyphs shown as their Unicode characters and high intensity as bold.
// Keys become PC key codes: F1..F10 are 0 then 59..68, Ctrl-F3 is 0 then
// 96, cursor keys their PC scan codes, Enter 13, Backspace 8, Esc 27 (after
// a 25 ms escape delay), Ctrl-C 3 (the terminal is in raw mode, so Ctrl-C,
// Ctrl-Z and Ctrl-\ raise no signal). A terminal smaller than 80 x 25 shows
// a message instead of the screen until it is made large enough; the grid
// goes on being kept meanwhile.
#ifndef QUORDATA_PLATFORM_TERMINAL_BACKEND_H_
#define QUORDATA_PLATFORM_TERMINAL_BACKEND_H_

#include <deque>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quor {

class TerminalBackend : public ConsoleBackend {
 public:
  TerminalBackend() = default;
  ~TerminalBackend() override;  // Shutdown({}) when still started
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  // Takes over the terminal. False (with nothing changed) when standard
  // input or output is not a terminal or curses cannot start.
  bool Start();
  bool Started() const { return started_; }
  // Gives the terminal back as it was found, then prints the lines (CP437
  // bytes, shown as their glyphs) so that they stay readable after the
  // program has gone. Harmless when not started or called twice.
  void Shutdown(const std::vector<std::string>& lines);
  // True when the terminal is at least 80 x 25.
  bool LargeEnough() const;

  void Present(const ScreenGrid& grid, int cursorColumn, int cursorRow) override;
  bool KeyWaiting(int waitMs) override;
  uint8_t NextKey() override;
  void Bell() override;
  bool WaitForKey() override;

 private:
  void ReadInput(int waitMs);
  void TranslateKey(int code, bool isKeyCode);
  void ReadEscapeSequence();
  void PushExtended(uint8_t scanCode);
  void DrawAll(const ScreenGrid& grid);
  void ShowTooSmall();

  bool started_ = false;
  bool shadowValid_ = false;  // shadow_ matches what the terminal shows
  bool tooSmallShown_ = false;
  bool inputEnded_ = false;   // standard input is gone (end of file)
  int quickFailures_ = 0;     // reads in a row that failed at once
  ScreenGrid shadow_{};
  ScreenGrid last_{};         // the last grid presented, for redraws
  int lastColumn_ = 1;
  int lastRow_ = 1;
  std::deque<uint8_t> keys_;
};

// The PC key codes for a terminal key, as TerminalBackend delivers them;
// empty for keys the station does not know. A sequence of bytes that
// followed ESC (without the ESC) is decoded by EscapeSequenceKeys.
std::vector<uint8_t> EscapeSequenceKeys(const std::string& afterEscape);
// The CP437 byte of a Unicode character typed at the keyboard, or -1.
int UnicodeToCp437(char32_t code);

}  // namespace quor

#endif  // QUORDATA_PLATFORM_TERMINAL_BACKEND_H_
