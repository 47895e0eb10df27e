// Polling one channel, and the channel lines of the status screen filled
// from the TNC's C (connection) and L (link figures) answers.
#include "tnc/polling.h"

#include "tnc/tnc_station.h"
#include "output/message_output.h"
#include "tnc/host_mode.h"
#include "tnc/status_screen.h"
#include "tnc/user_lines.h"
#include "util/scoped_value.h"
#include "util/text.h"

namespace quor {

namespace {

constexpr int kLinkStatusWidth = 55;
constexpr int kLinkStatusColumn = 4;
constexpr int kFiguresColumn = 60;
// The L figures end in column 79, so a long answer neither wraps into the
// next channel's line nor scrolls the status window.
constexpr int kFiguresWidth = 20;

// Texts from the TNC keep their place on a channel line: bytes that would
// move the cursor or ring the bell are shown as blanks.
CountedString ForChannelLine(CountedString text) {
  for (int i = 0; i < text.Length(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '\b' || c == '\a') text[i] = ' ';
  }
  return text;
}

void SaveStatusCursor(TncStation& station) {
  Console& console = station.platform.console;
  station.screen.statusCursor = {console.WhereX(), console.WhereY()};
}

void DebugFromStatusWindow(TncStation& station, const CountedString& text) {
  if (!station.debugOn) return;
  SaveStatusCursor(station);
  ToMsgWindow(station);
  DebugLine(station, text);
  ToStatusWindow(station);
}

}  // namespace

void WriteLinkStatus(Console& console, int channel, const CountedString& text, LinkStatusForm form) {
  CountedString shown = text;
  if (shown.Length() > kLinkStatusWidth) {
    shown.Truncate(kLinkStatusWidth - 3);
    shown += "...";
  }
  shown = ForChannelLine(shown);
  if (form == LinkStatusForm::kReport) {
    while (shown.Length() < kLinkStatusWidth) shown += ' ';
    console.GotoXY(kLinkStatusColumn, channel + 1);
    console.Write(shown.View());
  } else {
    console.GotoXY(1, channel + 1);
    console.Write((IntToText(channel) + "  " + shown).View());
    console.ClrEol();
  }
}

// One item per poll: a line the channel's user sent while the station was
// busy comes first, in order; otherwise the TNC is asked with G. A line is
// handled only here, never inside another exchange, and is followed by the
// prompt in database mode. A frame that does not end its line is held and
// gets no prompt.
void PollChannel(TncStation& station) {
  if (station.config.tncOff) return;
  const int channel = station.curChan;
  CountedString line;
  if (!NextUserLine(station, channel, line)) {
    CountedString answer;
    int code = TncExchange(station, 1, "G", answer);
    if (code != 7 || !NextUserLine(station, channel, line)) return;
  }
  if (station.tnc.userLineHandler) station.tnc.userLineHandler(line);
  if (station.channels.chanMode(station.curChan) == 0) {
    CountedString answer;
    TncExchange(station, 0, ">", answer);
  }
}

void lstatus(TncStation& station) {
  if (station.config.tncOff) return;
  TncState& tnc = station.tnc;
  Console& console = station.platform.console;
  {
    ScopedValue<int16_t> served(station.curChan);
    ToStatusWindow(station);
    for (int channel = 0; channel <= station.channels.nChans; ++channel) {
      station.curChan = static_cast<int16_t>(channel);
      tnc.tncCmd = "C";
      tnc.tncRC = TNCIO(station, 1, tnc.tncCmd, tnc.tncAnswer);
      if (tnc.tncRC == 1 || tnc.tncRC == 3) {
        WriteLinkStatus(console, channel, tnc.tncAnswer, LinkStatusForm::kWholeLine);
      } else {
        DebugFromStatusWindow(station, "TNC rc <> 1 or 3 in lstatus");
      }
    }
    lcounts(station);
    SaveStatusCursor(station);
    ToMsgWindow(station);
  }
  ShowModes(station);
}

void lcounts(TncStation& station) {
  TncState& tnc = station.tnc;
  Console& console = station.platform.console;
  for (int channel = 0; channel <= station.channels.nChans; ++channel) {
    station.curChan = static_cast<int16_t>(channel);
    tnc.tncCmd = "L";
    tnc.tncRC = TNCIO(station, 1, tnc.tncCmd, tnc.tncAnswer);
    if (tnc.tncRC == 1) {
      console.GotoXY(kFiguresColumn, channel + 1);
      console.Write(ForChannelLine(tnc.tncAnswer.Substr(0, kFiguresWidth)).View());
      console.ClrEol();
    } else {
      DebugFromStatusWindow(station, "TNC return code not 1 in lstatus");
    }
  }
}

}  // namespace quor
