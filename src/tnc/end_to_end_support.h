// Pieces of the end-to-end tests with a TNC (users_end_to_end_test.cc):
// the station (quordata) on an 80x25 terminal inside tmux and the host-mode
// TNC emulator (quortnc) with its control socket, both in one scratch
// folder. The processes, tmux and the control socket are driven through
// platform/end_to_end_support.h; here are the clock readings and the
// channel log these tests compare the station's replies with.
//
// Every wait polls (the screen, the control socket) against a deadline.
#ifndef QUORDATA_TNC_END_TO_END_SUPPORT_H_
#define QUORDATA_TNC_END_TO_END_SUPPORT_H_

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "platform/end_to_end_support.h"

namespace quor::e2e {

// The local time of day as the station writes it: four digits HHMM.
inline std::string LocalHhmm() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour, local.tm_min);
  return text;
}

inline std::string LocalDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::to_string(local.tm_mday);
}

// Collects what the station sends on one channel, READ by READ.
class ChannelLog {
 public:
  ChannelLog(ControlClient& control, int ch) : control_(control), ch_(ch) {}
  // Reads until the text collected since the last Take ends with tail (or
  // ms pass); returns that text and starts afresh.
  std::string TakeUntilEnd(const std::string& tail, int ms = 10000) {
    WaitUntil(ms, [&] {
      text_ += control_.Read(ch_);
      return text_.size() >= tail.size() &&
             text_.compare(text_.size() - tail.size(), tail.size(), tail) == 0;
    });
    return std::exchange(text_, std::string());
  }
  // Reads for ms milliseconds and returns everything.
  std::string TakeFor(int ms) {
    WaitUntil(ms, [&] {
      text_ += control_.Read(ch_);
      return false;
    });
    text_ += control_.Read(ch_);
    return std::exchange(text_, std::string());
  }

 private:
  ControlClient& control_;
  int ch_;
  std::string text_;
};

// text with every occurrence of HHMM replaced by hhmm.
inline std::string WithTime(std::string text, const std::string& hhmm) {
  for (size_t at; (at = text.find("HHMM")) != std::string::npos;) text.replace(at, 4, hhmm);
  return text;
}

// A station reply stamped with the time of day, taken between two readings
// of the clock (before the line was sent, after the answer came): got must
// be pattern with HHMM as one of them.
inline bool SameAtEitherTime(const std::string& got, const std::string& pattern,
                             const std::string& before, const std::string& after) {
  return got == WithTime(pattern, before) || got == WithTime(pattern, after);
}

}  // namespace quor::e2e

#endif  // QUORDATA_TNC_END_TO_END_SUPPORT_H_
