// Reading the operator's keys; the break check (see key_input.h).
#include "app/key_input.h"

#include "app/startup.h"
#include "app/station.h"
#include "platform/console.h"

namespace quor {

bool KeyWaiting(Station& station) {
  if (!station.keyAhead.empty()) return true;
  return station.platform.console.KeyPressed();
}

uint8_t TakeKey(Station& station) {
  if (!station.keyAhead.empty()) {
    uint8_t key = station.keyAhead.front();
    station.keyAhead.pop_front();
    return key;
  }
  return station.platform.console.ReadKey();
}

void CheckStop(Station& station) {
  if (station.platform.stopSignals.Received() != 0) ShutdownStation(station);
  if (!station.tnc.breakCheck) return;
  Console& console = station.platform.console;
  while (console.KeyPressed()) {
    uint8_t key = console.ReadKey();
    bool extended = key == kKeyExtended;
    // An extended key's second code is never Ctrl-C: keep both together.
    station.keyAhead.push_back(key);
    if (extended) {
      uint8_t scan = console.ReadKey();
      if (scan == kScanCtrlF3) {
        station.keyAhead.pop_back();
        ShutdownStation(station);
      }
      station.keyAhead.push_back(scan);
      continue;
    }
    if (key == kKeyCtrlC) {
      station.keyAhead.pop_back();
      ShutdownStation(station);
    }
  }
}

uint8_t WaitForKey(Station& station) {
  for (;;) {
    CheckStop(station);
    if (KeyWaiting(station)) break;
  }
  uint8_t key = TakeKey(station);
  if (key == kKeyExtended) TakeKey(station);
  return key;
}

}  // namespace quor
