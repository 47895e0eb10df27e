// The state of the TNC layer on top of the database layer's: the channels,
// the host-mode link, the status screen, the current channel and the
// station's status file. The command layer works on this state too.
#ifndef QUORDATA_TNC_TNC_STATION_H_
#define QUORDATA_TNC_TNC_STATION_H_

#include <cstdint>

#include "database/database_station.h"
#include "tnc/channel_table.h"
#include "tnc/screen_state.h"
#include "tnc/station_status.h"
#include "tnc/tnc_state.h"

namespace quor {

struct TncStation : DatabaseStation {
  using DatabaseStation::DatabaseStation;

  ChannelTable channels;
  TncState tnc;
  ScreenState screen;
  // The channel whose user the replies go to; 0 is the console.
  int16_t curChan = 1;
  // A backup is made when the TNC comes back from recovery.
  bool recoveryBackupArmed = false;
  // What the status file QUORDATA.STA tells readers outside the station.
  StationStatusFile statusFile;
};

}  // namespace quor

#endif  // QUORDATA_TNC_TNC_STATION_H_
