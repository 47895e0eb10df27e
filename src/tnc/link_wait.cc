// Waiting on the TNC link.
#include "tnc/link_wait.h"

#include <algorithm>

#include "tnc/tnc_state.h"
#include "tnc/tnc_station.h"

namespace quor {

namespace {

constexpr int64_t kStopCheckMs = 50;

void LookForStop(TncStation& station) {
  station.tnc.lastStopCheckMs = station.platform.clock.MonotonicMs();
  CheckForStop(station);
}

}  // namespace

void CheckForStop(TncStation& station) {
  if (station.tnc.stopCheck) station.tnc.stopCheck();
}

void WatchForStop(TncStation& station) {
  if (station.platform.clock.MonotonicMs() - station.tnc.lastStopCheckMs < kStopCheckMs) return;
  LookForStop(station);
}

int AwaitByte(TncStation& station, int64_t cycles) {
  for (int64_t cycle = 0; cycle < cycles; ++cycle) {
    station.platform.console.Flush();
    int byte = station.platform.serial.GetByte(kWaitCycleMs);
    if (byte >= 0) {
      WatchForStop(station);
      return byte;
    }
    LookForStop(station);
  }
  return -1;
}

void TncDelay(TncStation& station, int ms) {
  while (ms > 0) {
    station.platform.console.Flush();
    LookForStop(station);
    int slice = std::min(ms, kWaitCycleMs);
    station.platform.clock.SleepMs(slice);
    ms -= slice;
  }
}

int64_t AnswerAllowanceCycles(uint16_t tncTimeout) {
  int64_t cycles = tncTimeout & 0x7FFF;
  return cycles == 0 ? 65536 : cycles;
}

}  // namespace quor
