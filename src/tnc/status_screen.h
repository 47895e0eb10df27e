// The operator's status screen: title row, channel lines, message area,
// key bar and command-line area, and the switching between its windows.
#ifndef QUORDATA_TNC_STATUS_SCREEN_H_
#define QUORDATA_TNC_STATUS_SCREEN_H_

namespace quor {

struct Station;

void ToMsgWindow(Station& station);
void ToStatusWindow(Station& station);
void ToCmdWindow(Station& station);
void ShowScreen(Station& station);
void ShowModes(Station& station);
void ShowCounts(Station& station);

}  // namespace quor

#endif  // QUORDATA_TNC_STATUS_SCREEN_H_
