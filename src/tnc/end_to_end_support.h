// Pieces of the end-to-end tests that run the built station (quordata) and
// the host-mode TNC emulator (quortnc) as real processes: the station on an
// 80x25 terminal inside tmux, the emulator with its control socket, both in
// one scratch folder. Binaries are found through QUOR_BUILD_DIR.
//
// Every wait polls (the screen, the control socket) against a deadline.
#ifndef QUORDATA_TNC_END_TO_END_SUPPORT_H_
#define QUORDATA_TNC_END_TO_END_SUPPORT_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quor::e2e {

using Clock = std::chrono::steady_clock;

inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Polls done() every 20 ms until it holds or ms milliseconds pass.
inline bool WaitUntil(int ms, const std::function<bool()>& done) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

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

// The control interface's escapes undone: \\ \r \n \t \xHH.
inline std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Where the built programs are; empty when QUOR_BUILD_DIR is not set.
inline std::string BuildDir() {
  const char* dir = std::getenv("QUOR_BUILD_DIR");
  return dir ? dir : "";
}

inline bool TmuxRuns() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

// A private tmux server with one 80x25 session "station".
class Tmux {
 public:
  Tmux() : socket_("quore2e-" + std::to_string(getpid())) {}
  ~Tmux() { std::system((Base() + " kill-server >/dev/null 2>&1").c_str()); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts command in a fresh session (an old one is ended first).
  bool Start(const std::string& command) {
    std::system((Base() + " kill-session -t station >/dev/null 2>&1").c_str());
    std::string line = Base() + " new-session -d -x 80 -y 25 -s station '" + command + "'";
    return std::system(line.c_str()) == 0;
  }
  std::string Screen() const { return CommandOutput(Base() + " capture-pane -p -t station"); }
  // The screen's rows, 1-based (row 0 is empty), trailing blanks removed.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows{""};
    std::string screen = Screen();
    size_t start = 0;
    for (size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1) {
      rows.push_back(screen.substr(start, end - start));
    }
    return rows;
  }
  // Keys in tmux send-keys words: "F2", "Escape", "Enter", "'text'".
  void Keys(const std::string& keys) {
    std::system((Base() + " send-keys -t station " + keys).c_str());
  }
  bool WaitFor(const std::string& text, int ms = 10000) const {
    return WaitUntil(ms, [&] { return Screen().find(text) != std::string::npos; });
  }
  bool WaitForRow(int row, const std::string& text, int ms = 10000) const {
    return WaitUntil(ms, [&] {
      std::vector<std::string> rows = Rows();
      return row < static_cast<int>(rows.size()) && rows[static_cast<size_t>(row)] == text;
    });
  }

 private:
  std::string Base() const { return "tmux -f /dev/null -L " + socket_; }
  std::string socket_;
};

// quortnc as a child process; SIGTERM and wait on destruction.
class EmulatorProcess {
 public:
  EmulatorProcess() = default;
  ~EmulatorProcess() { Stop(); }
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Starts binary with args; returns once it has printed where its control
  // socket is (false after 5 s, or when it ends first). *banner gets its
  // stdout so far.
  bool Start(const std::string& binary, const std::vector<std::string>& args,
             std::string* banner) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("quortnc"));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    auto end = Clock::now() + std::chrono::seconds(5);
    bool ready = false;
    while (!ready && Clock::now() < end) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      banner->append(buffer, static_cast<size_t>(n));
      size_t at = banner->find("control socket ");
      ready = at != std::string::npos && banner->find('\n', at) != std::string::npos;
    }
    close(out[0]);
    return ready;
  }

  // SIGTERM, then the exit status (-1 when not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

// A client of the emulator's control socket: one line out, one reply line in.
class ControlClient {
 public:
  ControlClient() = default;
  ~ControlClient() {
    if (fd_ >= 0) close(fd_);
  }
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  bool Connect(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // The reply without its line end; "" when none came within 5 s.
  std::string Command(const std::string& line) {
    std::string sent = line + "\n";
    if (write(fd_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) return "";
    auto end = Clock::now() + std::chrono::seconds(5);
    while (pending_.find('\n') == std::string::npos && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    size_t at = pending_.find('\n');
    if (at == std::string::npos) return "";
    std::string reply = pending_.substr(0, at);
    pending_.erase(0, at + 1);
    return reply;
  }

  // What the station sent on ch since the last READ, unescaped.
  std::string Read(int ch) {
    std::string reply = Command("READ " + std::to_string(ch));
    if (reply.rfind("OK", 0) != 0) return "";
    return Unescape(reply.size() > 3 ? reply.substr(3) : "");
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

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
