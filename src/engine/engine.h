// The record and index engine's shared state: result flag, status code,
// routine names for the fatal report, the page stack and the work buffer.
//
// One Engine serves every open file. All engine operations take it by
// reference; no engine operation may start while another is running.
// Status codes and their texts: engine_errors.h.
#ifndef QUORDATA_ENGINE_ENGINE_H_
#define QUORDATA_ENGINE_ENGINE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/counted_string.h"

namespace quor {

class Clock;
class Console;
class FileSystem;
class Process;
struct IndexFile;

// What the engine needs from below: files, and for the fatal error path the
// console (tone, error box, key), the clock (report time) and the process.
struct EngineEnv {
  FileSystem& files;
  Console& console;
  Clock& clock;
  Process& process;
};

constexpr int kMaxDataRecSize = 177;
constexpr int kMaxKeyLen = 20;
constexpr int kPageItems = 64;
constexpr int kPageSize = 1861;       // in-memory page: 1 + 4 + 64 * 29
constexpr int kWorkBufferSize = 1870;
constexpr int kPageStackEntries = 33;  // default; larger stacks keep LRU semantics

// One page in the in-memory layout (29-byte item stride whatever the key length).
struct PageStackEntry {
  uint8_t page[kPageSize] = {};
  IndexFile* owner = nullptr;
  int32_t pageNumber = 0;
  bool dirty = false;
};

class Engine {
 public:
  // Engine start-up: result flag true, status 0, page stack zeroed with the
  // order list 1..entries, work buffer allocated.
  explicit Engine(EngineEnv env, int pageStackEntries = kPageStackEntries);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  EngineEnv env;

  bool EngineOK = true;
  int16_t EngineStatus = 0;

  uint8_t CallDepth = 0;
  CountedString OuterRoutine;
  CountedString InnerRoutine;

  // Page stack: entries, and the order list (front = least recently used).
  std::vector<PageStackEntry> pageStack;
  std::vector<int> pageOrder;
  std::vector<uint8_t> workBuffer;
};

}  // namespace quor

#endif  // QUORDATA_ENGINE_ENGINE_H_
