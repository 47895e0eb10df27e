// Channels and users: who is connected on a channel, answers to whoever is
// served, and the conversation commands USERS, TELL and the QST broadcast.
#include "tnc/channels.h"

#include "output/message_output.h"
#include "tnc/host_mode.h"
#include "tnc/tnc_station.h"
#include "util/scoped_value.h"
#include "util/text.h"

namespace quor {

namespace {

constexpr int kMaxInfoFrame = CountedString::kCapacity;

// The first word of text: the part before the first blank, or all of it.
// The callsign of a C answer: its first word. It ends at a control byte
// too, so that a CR in what the TNC sent can never start a line of its own
// where the callsign is shown.
CountedString FirstWord(const CountedString& text) {
  int end = 0;
  while (end < text.Length() && text[end] != ' ' && !IsControlByte(static_cast<unsigned char>(text[end]))) ++end;
  return text.Substr(0, end);
}

// True when the L answer's last figure, the link state, is 0. An answer too
// short to hold " 0" (as after a failed exchange) counts as no connection
// too, so no C is asked of a channel the TNC did not describe.
bool NotConnected(const CountedString& lAnswer) {
  if (lAnswer.Length() < 2) return true;
  return lAnswer[lAnswer.Length() - 2] == ' ' && lAnswer[lAnswer.Length() - 1] == '0';
}

bool IsWordOrInitial(const CountedString& word, std::string_view full) {
  return word == full || word == full.substr(0, 1);
}

void UnavailableWithoutTnc(OutputStation& station) {
  ShowLine(station, "Command not available, TNC operation not in cfg file.");
}

void UsersCommand(TncStation& station) {
  CountedString list = "Users at " + station.channels.stationCall + ":  ";
  {
    ScopedValue<int16_t> served(station.curChan);
    for (int channel = 1; channel <= station.channels.nChans; ++channel) {
      station.curChan = static_cast<int16_t>(channel);
      list += curCall(station);
      list += "   ";
    }
  }
  ShowLine(station, curCall(station) + " issued USERS command.");
  Reply(station, list);
}

void TellCommand(TncStation& station, const CountedString& typed, CountedString rest) {
  if (station.curChan == -1) ShowLine(station, typed);
  CountedString target = NextWord(rest);
  upcase(target);
  if (target.Empty()) {
    Reply(station, "Usage is:  \"tell <callsign> <msg>\" or \"tell * <msg>\".");
    return;
  }
  CountedString message = TimeText(station) + " " + curCall(station) + "> " + rest;
  if (target == "ALL" || target == "*") {
    SendQST(station, message);
  } else {
    TellCall(station, target, message);
  }
}

}  // namespace

CountedString curCall(TncStation& station) {
  if (station.curChan == -1) return "SYSOP";
  CountedString answer;
  CountedString call;
  TNCIO(station, 1, "L", answer);
  if (!NotConnected(answer)) {
    TNCIO(station, 1, "C", answer);
    call = FirstWord(answer);
  }
  if (station.debugOn) {
    DebugLine(station, "curCall on chan " + IntToText(station.curChan) + "=\"" + call + "\"");
  }
  return call;
}

void ChannelReplies::Reply(const CountedString& text) {
  TncStation& station = station_;
  if (station.debugOn) {
    DebugLine(station, "Replying to chan. " + IntToText(station.curChan) + " with " + text);
  }
  if (station.curChan == -1) {
    ShowLine(station, text);
    return;
  }
  // One information frame holds at most 255 bytes: a longer reply is cut
  // so that its closing CR still fits.
  CountedString frame = text;
  frame.Truncate(kMaxInfoFrame - 1);
  frame += '\r';
  CountedString answer;
  TncExchange(station, 0, frame, answer);
}

bool ConfCmd(TncStation& station, const CountedString& line) {
  CountedString rest = line;
  CountedString word = NextWord(rest);
  upcase(word);
  if (IsWordOrInitial(word, "USERS")) {
    if (station.config.tncOff) {
      UnavailableWithoutTnc(station);
    } else {
      UsersCommand(station);
    }
    return true;
  }
  if (IsWordOrInitial(word, "TELL")) {
    if (station.config.tncOff) {
      UnavailableWithoutTnc(station);
    } else {
      TellCommand(station, line, rest);
    }
    return true;
  }
  return false;
}

void SendQST(TncStation& station, const CountedString& message) {
  CountedString qst = "QST:" + message;
  ShowLine(station, qst);
  ScopedValue<int16_t> served(station.curChan);
  for (int channel = 1; channel <= station.channels.nChans; ++channel) {
    station.curChan = static_cast<int16_t>(channel);
    if (!curCall(station).Empty()) Reply(station, qst);
  }
}

void TellCall(TncStation& station, const CountedString& target, const CountedString& message) {
  bool delivered = false;
  if (station.channels.stationCall.Find(target.View()) >= 0 || target == "SYSOP") {
    ShowLine(station, message);
    delivered = true;
  }
  {
    ScopedValue<int16_t> served(station.curChan);
    for (int channel = 1; channel <= station.channels.nChans; ++channel) {
      station.curChan = static_cast<int16_t>(channel);
      if (curCall(station).Find(target.View()) >= 0) {
        Reply(station, message);
        delivered = true;
      }
    }
  }
  if (!delivered) Reply(station, target + " not logged on.");
}

}  // namespace quor
