#include "headless/recorder_face.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "headless/mqtt_notifier.h"
#include "headless/web_server.h"
#include "platform/url_redaction.h"

namespace headless {
namespace {

QString TimeText(const QDateTime& t) {
  const QDateTime local = t.toLocalTime();
  return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

std::string EventJson(const char* kind, const RecordingNotice& n) {
  QJsonObject o;
  o["event"] = kind;
  o["camera"] = platform::RedactUrlPasswords(n.camera);
  o["start"] = TimeText(n.start);
  if (n.end.isValid()) {
    o["end"] = TimeText(n.end);
    o["seconds"] = n.start.msecsTo(n.end) / 1000.0;
    o["frames"] = static_cast<qint64>(n.frames);
  }
  o["file"] = n.path;
  return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

RecorderFace::RecorderFace(const RecordOptions& options, LivePictureSettings live)
    : options_(options), board_(options.outputFolder, options.recorderName), live_(live) {
  // Every picture the live view makes is also a candidate for the running
  // event's first and last picture.
  live_.SetListener([this](const std::shared_ptr<const LiveJpeg>& jpeg) {
    board_.Seen(jpeg);
  });
}

RecorderFace::~RecorderFace() {
  server_.reset();
  mqtt_.reset();
}

bool RecorderFace::Wanted() const { return options_.serve.serve || !options_.mqtt.host.isEmpty(); }

int RecorderFace::Port() const { return server_ ? server_->Port() : 0; }

bool RecorderFace::Start(QString* error, QStringList* said) {
  if (options_.serve.serve) {
    WebServerSettings settings;
    settings.address = options_.serve.address;
    settings.port = options_.serve.port;
    settings.user = options_.serve.user;
    settings.password = options_.serve.password;
    settings.certFile = options_.serve.certFile;
    settings.keyFile = options_.serve.keyFile;
    settings.maxClients = options_.serve.maxClients;
    settings.maxViewers = options_.serve.maxViewers;
    settings.folder = options_.outputFolder;
    server_ = std::make_unique<WebServer>(settings, live_, board_);
    if (!server_->Start(error)) return false;
    const QString host = settings.address.contains(':') ? '[' + settings.address + ']' : settings.address;
    said->append(QString("serving %1://%2:%3/ (live view at /live, events at /events.json)%4")
                     .arg(server_->Secure() ? "https" : "http", host)
                     .arg(server_->Port())
                     .arg(settings.user.isEmpty() ? "" : ", login required"));
  }
  if (!options_.mqtt.host.isEmpty()) {
    MqttSettings settings;
    settings.host = options_.mqtt.host;
    settings.port = options_.mqtt.port;
    settings.user = options_.mqtt.user;
    settings.password = options_.mqtt.password;
    settings.caFile = options_.mqtt.caFile;
    settings.camera = options_.recorderName;
    mqtt_ = std::make_unique<MqttNotifier>(settings);
    if (!mqtt_->Start(error)) return false;
    said->append(QString("telling %1 of events on %2").arg(settings.host, QString::fromStdString(mqtt_->EventTopic())));
  }
  return true;
}

void RecorderFace::Picture(const AVFrame& frame) {
  // Pictures are made while an event runs too, for its first and last
  // picture, whether anyone watches or not.
  live_.KeepMaking(eventRunning_);
  live_.Offer(frame);
}

void RecorderFace::EventStarted(const RecordingNotice& notice) {
  eventRunning_ = true;
  board_.Started(notice.start, notice.file);
  if (mqtt_) mqtt_->PublishEvent(EventJson("start", notice));
}

void RecorderFace::EarlierEvent(const RecordingNotice& notice) {
  board_.Finished(EventBoard::Kind::Motion, notice.start, notice.end, notice.file, notice.frames, notice.peakPercent,
                  notice.peakPicture);
}

void RecorderFace::FileFinished(const RecordingNotice& notice) {
  if (notice.motion) eventRunning_ = false;
  board_.Finished(notice.motion ? EventBoard::Kind::Motion : EventBoard::Kind::Recording, notice.start, notice.end,
                  notice.file, notice.frames, notice.peakPercent, notice.peakPicture);
  if (notice.motion && mqtt_) mqtt_->PublishEvent(EventJson("end", notice));
}

}  // namespace headless
