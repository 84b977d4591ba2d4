#pragma once
// Tells a home-automation system of the recorder's events over MQTT: a JSON
// message on tamblet/<camera>/event as each event starts and ends, and a
// retained "online" / "offline" on tamblet/<camera>/state ("offline" also
// as the connection's last will, so a recorder killed or cut off shows so).
//
// A broker that is down or slow never holds anything up: messages go into
// a bounded outbox that a thread of this class's own hands to libmosquitto,
// whose own thread talks to the broker and reconnects by itself. Messages
// beyond the outbox's bound are dropped and counted.
//
// Threads: Publish* from any thread.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

namespace headless {

struct MqttSettings {
  QString host;
  int port = 0;  // 0: 1883, or 8883 with TLS
  QString user;  // empty: none
  QString password;
  QString caFile;  // set: TLS, the broker's certificate checked against it
  QString camera;  // the topics' middle part, made safe for a topic
};

class MqttNotifier {
 public:
  static constexpr std::size_t kOutboxLimit = 256;

  explicit MqttNotifier(MqttSettings settings);
  ~MqttNotifier();  // says "offline", disconnects, waits for its threads
  MqttNotifier(const MqttNotifier&) = delete;
  MqttNotifier& operator=(const MqttNotifier&) = delete;

  // Starts connecting (the broker may come later); false with *error when
  // the settings cannot work (TLS files unreadable, no such host name).
  bool Start(QString* error);
  // A JSON object's text, on the event topic.
  void PublishEvent(std::string json);

  std::string EventTopic() const;
  std::string StateTopic() const;
  std::int64_t Dropped() const { return dropped_.load(); }

  // "garage/cam 1" -> "garage_cam_1": no level separators or wildcards.
  static QString TopicPart(const QString& name);

 private:
  void Work();
  static void OnConnect(mosquitto*, void* self, int code);
  static void OnPublish(mosquitto*, void* self, int mid);

  MqttSettings settings_;
  mosquitto* client_ = nullptr;
  bool looping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable published_;
  std::deque<std::string> outbox_;
  int offlineMid_ = -1;
  bool offlineSent_ = false;
  bool stopping_ = false;
  std::atomic<std::int64_t> dropped_{0};
  std::thread worker_;
};

}  // namespace headless
