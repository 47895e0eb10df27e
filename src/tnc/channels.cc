// Channels and users: who is connected on a channel, answers to whoever is
// served, and the conversation commands USERS, TELL and the QST broadcast.
#include "tnc/channels.h"

#include "output/message_output.h"
#include "tnc/host_mode.h"
#include "tnc/line_origin.h"
#include "tnc/tnc_station.h"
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

void UsersCommand(TncStation& station, const LineOrigin& origin) {
  CountedString list = "Users at " + station.channels.stationCall + ":  ";
  for (int channel = 1; channel <= station.channels.nChans; ++channel) {
    list += CallsignOn(station, channel);
    list += "   ";
  }
  ShowLine(station, CallsignOn(station, origin.channel) + " issued USERS command.");
  Reply(origin, list);
}

void TellCommand(TncStation& station, const LineOrigin& origin, const CountedString& typed, CountedString rest) {
  if (origin.Console()) ShowLine(station, typed);
  CountedString target = NextWord(rest);
  upcase(target);
  if (target.Empty()) {
    Reply(origin, "Usage is:  \"tell <callsign> <msg>\" or \"tell * <msg>\".");
    return;
  }
  CountedString message = TimeText(station) + " " + CallsignOn(station, origin.channel) + "> " + rest;
  if (target == "ALL" || target == "*") {
    SendQST(station, message);
  } else {
    TellCall(station, origin, target, message);
  }
}

}  // namespace

CountedString CallsignOn(TncStation& station, int channel) {
  if (channel == kConsoleChannel) return "SYSOP";
  CountedString answer;
  CountedString call;
  TNCIO(station, channel, 1, "L", answer);
  if (!NotConnected(answer)) {
    TNCIO(station, channel, 1, "C", answer);
    call = FirstWord(answer);
  }
  if (station.debugOn) {
    DebugLine(station, "curCall on chan " + IntToText(channel) + "=\"" + call + "\"");
  }
  return call;
}

void ChannelReplies::Reply(const CountedString& text) {
  TncStation& station = station_;
  if (station.debugOn) {
    DebugLine(station, "Replying to chan. " + IntToText(channel_) + " with " + text);
  }
  if (channel_ == kConsoleChannel) {
    ShowLine(station, text);
    return;
  }
  // One information frame holds at most 255 bytes: a longer reply is cut
  // so that its closing CR still fits.
  CountedString frame = text;
  frame.Truncate(kMaxInfoFrame - 1);
  frame += '\r';
  CountedString answer;
  TncExchange(station, channel_, 0, frame, answer);
}

ChannelOrigin::ChannelOrigin(TncStation& station, int channel)
    : replies_(station, channel), origin_{static_cast<int16_t>(channel), replies_, channel >= 1} {}

bool ConfCmd(TncStation& station, const LineOrigin& origin, const CountedString& line) {
  CountedString rest = line;
  CountedString word = NextWord(rest);
  upcase(word);
  if (IsWordOrInitial(word, "USERS")) {
    if (station.config.tncOff) {
      UnavailableWithoutTnc(station);
    } else {
      UsersCommand(station, origin);
    }
    return true;
  }
  if (IsWordOrInitial(word, "TELL")) {
    if (station.config.tncOff) {
      UnavailableWithoutTnc(station);
    } else {
      TellCommand(station, origin, line, rest);
    }
    return true;
  }
  return false;
}

void SendQST(TncStation& station, const CountedString& message) {
  CountedString qst = "QST:" + message;
  ShowLine(station, qst);
  for (int channel = 1; channel <= station.channels.nChans; ++channel) {
    if (!CallsignOn(station, channel).Empty()) ChannelReplies(station, channel).Reply(qst);
  }
}

void TellCall(TncStation& station, const LineOrigin& origin, const CountedString& target,
              const CountedString& message) {
  bool delivered = false;
  if (station.channels.stationCall.Find(target.View()) >= 0 || target == "SYSOP") {
    ShowLine(station, message);
    delivered = true;
  }
  for (int channel = 1; channel <= station.channels.nChans; ++channel) {
    if (CallsignOn(station, channel).Find(target.View()) >= 0) {
      ChannelReplies(station, channel).Reply(message);
      delivered = true;
    }
  }
  if (!delivered) Reply(origin, target + " not logged on.");
}

}  // namespace quor
