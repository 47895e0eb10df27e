// The operator's status screen: title row, channel lines, message area,
// key bar and command-line area, and the switching between its windows.
#ifndef QUORDATA_TNC_STATUS_SCREEN_H_
#define QUORDATA_TNC_STATUS_SCREEN_H_

namespace quor {

struct TncStation;

void ToMsgWindow(TncStation& station);
void ToStatusWindow(TncStation& station);
void ToCmdWindow(TncStation& station);
void ShowScreen(TncStation& station);
void ShowModes(TncStation& station);
void ShowCounts(TncStation& station);

}  // namespace quor

#endif  // QUORDATA_TNC_STATUS_SCREEN_H_
