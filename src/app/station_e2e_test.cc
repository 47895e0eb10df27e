// End to end: the built station (quordata) on a real terminal, in tmux,
// in a scratch folder without a TNC. Keys are sent as the operator types
// them; the screen is read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_test_support.h"
#include "platform/scratch_dir.h"

namespace quor {
namespace {

using testing_support::DosLines;
using testing_support::NoTncSettings;
using testing_support::ReadFileBytes;
using testing_support::WriteFile;

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class Tmux {
 public:
  Tmux() : socket_("quortest-" + std::to_string(getpid())) {}
  ~Tmux() { std::system((Base() + " kill-server >/dev/null 2>&1").c_str()); }

  bool Start(const std::string& command) {
    std::string line = Base() + " new-session -d -x 80 -y 25 -s station '" + command + "'";
    return std::system(line.c_str()) == 0;
  }
  std::string Screen() { return Output(Base() + " capture-pane -p -t station"); }
  void Keys(const std::string& keys) {
    std::system((Base() + " send-keys -t station " + keys).c_str());
  }
  // Waits up to 10 s for text on the screen.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string Base() const { return "tmux -f /dev/null -L " + socket_; }
  std::string socket_;
};

TEST(StationEndToEnd, RunsOnATerminalWithoutATnc) {
  const char* buildDir = std::getenv("QUOR_BUILD_DIR");
  ASSERT_NE(buildDir, nullptr) << "QUOR_BUILD_DIR is set by ctest";
  std::string binary = std::string(buildDir) + "/quordata";
  ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux cannot run here";

  ScratchDir dir;
  std::vector<std::string> settings = NoTncSettings();
  settings[13] = "1 ./print.log ; printer copy to a file";
  WriteFile("QUORDATA.CFG", DosLines(settings));
  std::filesystem::create_directory("B");
  Tmux tmux;
  ASSERT_TRUE(tmux.Start("cd " + dir.Path() + " && TERM=xterm " + binary +
                         "; echo $? > exit.code; sleep 60"));

  ASSERT_TRUE(tmux.WaitFor("QUOR/Data running with no TNC support.")) << tmux.Screen();
  std::string screen = tmux.Screen();
  EXPECT_NE(screen.find("QUOR/Data: QUOR Radio Database for Emergency Response V0.D─S R T A # L"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("──F1-Backup  F2-Mode  ^F3-Shutdown  F5-PollT  F6-Show  F7/8 ->A:/B:  F10-Print──"),
            std::string::npos);

  tmux.Keys("'alpha,bravo,charlie,delta,hello' Enter");
  EXPECT_TRUE(tmux.WaitFor("ALPHA,BRAVO,CHARLIE,DELTA,HELLO")) << tmux.Screen();
  EXPECT_TRUE(tmux.WaitFor("data input accepted, #1.")) << tmux.Screen();

  tmux.Keys("F9");
  EXPECT_TRUE(tmux.WaitFor("Debugging is now ON")) << tmux.Screen();
  tmux.Keys("F10");
  EXPECT_TRUE(tmux.WaitFor("Printer is now ON")) << tmux.Screen();

  tmux.Keys("F6");  // the screen drawn afresh: the message area is empty again
  for (int i = 0; i < 200 && tmux.Screen().find("HELLO") != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  screen = tmux.Screen();
  EXPECT_EQ(screen.find("HELLO"), std::string::npos) << screen;
  EXPECT_NE(screen.find("F10-Print"), std::string::npos) << screen;

  tmux.Keys("C-F3");
  for (int i = 0; i < 200 && !std::filesystem::exists("exit.code"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists("exit.code")) << tmux.Screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadFileBytes("exit.code"), "0\n");
  // The terminal is back as it was, the last line still readable.
  EXPECT_NE(tmux.Screen().find("QUOR/Data ends..."), std::string::npos) << tmux.Screen();
  EXPECT_NE(ReadFileBytes("print.log").find("QUOR/Data ends...\r\n"), std::string::npos);
  EXPECT_NE(ReadFileBytes("QUORDATA.JRN").find("ALPHA,BRAVO,CHARLIE,DELTA,"), std::string::npos);
}

}  // namespace
}  // namespace quor
