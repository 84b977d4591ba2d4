#include "headless/mqtt_notifier.h"

#include <mosquitto.h>

#include <QFile>
#include <QRegularExpression>
#include <chrono>

namespace headless {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;

// libmosquitto wants its global set-up once; every notifier of the process
// shares it, and it stays until the process ends.
void InitialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

QString MqttNotifier::TopicPart(const QString& name) {
  static const QRegularExpression unsafe(R"([^A-Za-z0-9._\-]+)");
  QString part = QString(name).replace(unsafe, "_");
  return part.isEmpty() ? "camera" : part;
}

MqttNotifier::MqttNotifier(MqttSettings settings) : settings_(std::move(settings)) {}

MqttNotifier::~MqttNotifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (client_) {
    if (looping_) {
      // A clean end: "offline" is said, and given a moment to reach the
      // broker, before the connection is closed (a broker that is not
      // there does not hold the end up).
      const std::string offline = "offline";
      int mid = 0;
      if (mosquitto_publish(client_, &mid, StateTopic().c_str(), static_cast<int>(offline.size()), offline.data(),
                            kQos, true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock lock(mutex_);
        offlineMid_ = mid;
        published_.wait_for(lock, std::chrono::seconds(2), [this] { return offlineSent_; });
      }
      mosquitto_disconnect(client_);
      mosquitto_loop_stop(client_, false);
    }
    mosquitto_destroy(client_);
  }
}

std::string MqttNotifier::EventTopic() const {
  return ("tamblet/" + TopicPart(settings_.camera) + "/event").toStdString();
}
std::string MqttNotifier::StateTopic() const {
  return ("tamblet/" + TopicPart(settings_.camera) + "/state").toStdString();
}

void MqttNotifier::OnConnect(mosquitto* client, void* self, int code) {
  if (code != 0) return;
  auto* notifier = static_cast<MqttNotifier*>(self);
  const std::string online = "online";
  mosquitto_publish(client, nullptr, notifier->StateTopic().c_str(), static_cast<int>(online.size()), online.data(),
                    kQos, true);
}

void MqttNotifier::OnPublish(mosquitto*, void* self, int mid) {
  auto* notifier = static_cast<MqttNotifier*>(self);
  std::lock_guard lock(notifier->mutex_);
  if (mid == notifier->offlineMid_) {
    notifier->offlineSent_ = true;
    notifier->published_.notify_all();
  }
}

bool MqttNotifier::Start(QString* error) {
  InitialiseLibraryOnce();
  const std::string id = ("tamblet-record-" + TopicPart(settings_.camera)).left(60).toStdString();
  client_ = mosquitto_new(id.c_str(), true, this);
  if (!client_) {
    *error = "cannot make an MQTT client (out of memory)";
    return false;
  }
  mosquitto_connect_callback_set(client_, &MqttNotifier::OnConnect);
  mosquitto_publish_callback_set(client_, &MqttNotifier::OnPublish);
  mosquitto_reconnect_delay_set(client_, 1, 30, true);
  const std::string offline = "offline";
  mosquitto_will_set(client_, StateTopic().c_str(), static_cast<int>(offline.size()), offline.data(), kQos, true);
  if (!settings_.user.isEmpty()) {
    const std::string user = settings_.user.toStdString();
    const std::string password = settings_.password.toStdString();
    mosquitto_username_pw_set(client_, user.c_str(), settings_.password.isEmpty() ? nullptr : password.c_str());
  }
  if (!settings_.caFile.isEmpty()) {
    const int rc = mosquitto_tls_set(client_, QFile::encodeName(settings_.caFile).constData(), nullptr, nullptr,
                                     nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = QString("--mqtt-ca %1: %2").arg(settings_.caFile, mosquitto_strerror(rc));
      return false;
    }
  }
  const int port = settings_.port > 0 ? settings_.port : settings_.caFile.isEmpty() ? 1883 : 8883;
  const int rc = mosquitto_connect_async(client_, settings_.host.toUtf8().constData(), port, kKeepAliveSeconds);
  // A broker that is not up yet is no error: the client's thread keeps
  // trying. A name that does not resolve is a setting to fix.
  if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_INVAL) {
    *error = QString("--mqtt %1: %2").arg(settings_.host, rc == MOSQ_ERR_EAI ? "no such host" : "not usable");
    return false;
  }
  if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
    *error = "cannot start the MQTT client's thread";
    return false;
  }
  looping_ = true;
  worker_ = std::thread([this] { Work(); });
  return true;
}

void MqttNotifier::PublishEvent(std::string json) {
  {
    std::lock_guard lock(mutex_);
    if (outbox_.size() >= kOutboxLimit) {
      dropped_.fetch_add(1);
      return;
    }
    outbox_.push_back(std::move(json));
  }
  wake_.notify_one();
}

void MqttNotifier::Work() {
  const std::string topic = EventTopic();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !outbox_.empty(); });
    if (outbox_.empty()) return;
    std::string message = std::move(outbox_.front());
    outbox_.pop_front();
    lock.unlock();
    // Not retained: an event is news once. QoS 1: libmosquitto keeps it
    // while the broker is away and sends it when it is back.
    if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(message.size()), message.data(), kQos,
                          false) != MOSQ_ERR_SUCCESS)
      dropped_.fetch_add(1);
    lock.lock();
  }
}

}  // namespace headless
