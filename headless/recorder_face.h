#pragma once
// What the recorder shows and tells outside its files: the live view and
// review page (WebServer) and the MQTT notices, fed by the recording loop as
// its observer. Owns them all; the loop only hands pictures and notices
// over, and never waits for any of them.

#include <QString>
#include <memory>

#include "headless/event_board.h"
#include "headless/live_picture.h"
#include "headless/record_options.h"
#include "headless/recording_observer.h"

namespace headless {

class MqttNotifier;
class WebServer;

class RecorderFace final : public RecordingObserver {
 public:
  explicit RecorderFace(const RecordOptions& options, LivePictureSettings live = {});
  ~RecorderFace() override;

  // Starts the server and the MQTT client that the options ask for; false
  // with *error when one cannot start. Lines for the log in *said.
  bool Start(QString* error, QStringList* said);
  bool Wanted() const;
  int Port() const;

  void Picture(const AVFrame& frame) override;
  void EventStarted(const RecordingNotice& notice) override;
  void FileFinished(const RecordingNotice& notice) override;
  void EarlierEvent(const RecordingNotice& notice) override;

  LivePicture& Live() { return live_; }
  EventBoard& Board() { return board_; }

 private:
  RecordOptions options_;
  EventBoard board_;
  // After the board: its thread, which hands pictures to the board, ends
  // before the board goes.
  LivePicture live_;
  std::unique_ptr<WebServer> server_;
  std::unique_ptr<MqttNotifier> mqtt_;
  bool eventRunning_ = false;  // recording thread only
};

}  // namespace headless
