#include "batch/sharding/input_report.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstddef>
#include <cstdio>

#include "batch/reports/html_report.h"
#include "batch/common/regular_file.h"

namespace batch {

namespace {

// Names the format and its version; a file without it is not ours.
constexpr char kFormatKey[] = "ordvane_splice_input_report";
// 3: the motion trace and each event's peak and pictures, for a merged page.
constexpr int kFormatVersion = 3;

// A value and its name in the report, both ways.
template <typename Value>
struct Named {
  Value value;
  const char* name;
};
template <typename Value, std::size_t N>
const char* NameOf(const Named<Value> (&table)[N], Value value) {
  for (const Named<Value>& entry : table)
    if (entry.value == value) return entry.name;
  return nullptr;
}
// False when the name is none of the table's; *value is then left as it was.
template <typename Value, std::size_t N>
bool ValueOf(const Named<Value> (&table)[N], const std::string& name, Value* value) {
  for (const Named<Value>& entry : table) {
    if (name == entry.name) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

constexpr Named<FileResult::Status> kStatusNames[] = {{FileResult::Status::Complete, "complete"},
                                       {FileResult::Status::Truncated, "truncated"},
                                       {FileResult::Status::Damaged, "damaged"},
                                       {FileResult::Status::Failed, "failed"},
                                       {FileResult::Status::Growing, "growing"}};

constexpr Named<SpliceEndReason> kReasonNames[] = {{SpliceEndReason::Threshold, "threshold"},
                                       {SpliceEndReason::DropTime, "drop_time"},
                                       {SpliceEndReason::EndOfFile, "end_of_file"}};

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Pictures travel as the page embeds them: JPEG bytes in base64.
QString Base64(const std::string& bytes) {
  return QString::fromLatin1(
      QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}
bool FromBase64(const QJsonValue& value, std::string* bytes) {
  if (!value.isString()) return false;
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  *bytes = decoded.decoded.toStdString();
  return true;
}

QJsonObject EventObject(const ReportEvent& event) {
  const ClipRecord& r = event.record;
  QJsonObject object{{"file", Text(event.file)},
                     {"clip", Text(event.clipName)},
                     {"clip_error", Text(event.clipError)},
                     {"clip_id", r.clipId},
                     {"start_frame", static_cast<qint64>(r.startFrame)},
                     {"end_frame", static_cast<qint64>(r.endFrame)},
                     {"first_frame", static_cast<qint64>(r.firstFrame)},
                     {"clip_end", static_cast<qint64>(r.clipEnd)},
                     {"start_time", r.startTime},
                     {"end_time", r.endTime},
                     {"peak_delta", r.peakDelta},
                     {"kept", r.kept},
                     {"first_pts", static_cast<qint64>(r.firstPts)},
                     {"peak_frame", static_cast<qint64>(event.pictures.peakFrame)},
                     {"peak_measure", event.pictures.peakMeasure},
                     {"first_jpeg", Base64(event.pictures.firstJpeg)},
                     {"peak_jpeg", Base64(event.pictures.peakJpeg)},
                     {"last_jpeg", Base64(event.pictures.lastJpeg)}};
  if (!event.pictures.peakLargeJpeg.empty()) object.insert("peak_large_jpeg", Base64(event.pictures.peakLargeJpeg));
  if (const char* reason = NameOf(kReasonNames, r.reason)) object.insert("reason", reason);
  if (!event.pictures.areas.empty()) {
    QJsonArray areas;
    for (const MovingArea& a : event.pictures.areas) areas.append(QJsonArray{a.x, a.y, a.width, a.height});
    object.insert("moving_areas", areas);
  }
  if (r.endPts) object.insert("end_pts", static_cast<qint64>(*r.endPts));
  return object;
}

// Every member must be there with its type: a report that lacks one was not
// written by this program and is not trusted for a skip.
class Reader {
 public:
  explicit Reader(const QJsonObject& object) : object_(object) {}
  bool ok() const { return missing_.empty(); }
  const std::string& missing() const { return missing_; }

  qint64 Integer(const char* key) {
    const QJsonValue value = object_.value(key);
    if (!value.isDouble()) return Missing(key), 0;
    return value.toInteger();
  }
  double Number(const char* key) {
    const QJsonValue value = object_.value(key);
    if (!value.isDouble()) return Missing(key), 0.0;
    return value.toDouble();
  }
  std::string String(const char* key) {
    const QJsonValue value = object_.value(key);
    if (!value.isString()) return Missing(key), std::string();
    return value.toString().toStdString();
  }
  bool Bool(const char* key) {
    const QJsonValue value = object_.value(key);
    if (!value.isBool()) return Missing(key), false;
    return value.toBool();
  }

 private:
  void Missing(const char* key) {
    if (missing_.empty()) missing_ = key;
  }
  const QJsonObject& object_;
  std::string missing_;
};

// The report's object, once it is one of this program's and of this format.
bool ReportObject(const QByteArray& text, QJsonObject* object, std::string* error) {
  QJsonParseError problem;
  const QJsonDocument document = QJsonDocument::fromJson(text, &problem);
  if (document.isNull()) {
    *error = "not a report: " + problem.errorString().toStdString();
    return false;
  }
  *object = document.object();
  if (!object->value(kFormatKey).isDouble()) {
    *error = "not a report of one input written by ordvane-splice --report-dir";
    return false;
  }
  // An older program's report lacks what this one writes: not trusted.
  if (object->value(kFormatKey).toInt() != kFormatVersion) {
    *error = "a report of another version of ordvane-splice (format " +
             std::to_string(object->value(kFormatKey).toInt()) + ", this one writes " + std::to_string(kFormatVersion) +
             "): run its input again";
    return false;
  }
  return true;
}

// The input's place in its list, the settings, and what was read of it.
bool ReadOutcome(const QJsonObject& object, InputReport* parsed, std::string* error) {
  Reader read(object);
  parsed->listIndex = read.Integer("list_index");
  parsed->settings = read.String("settings");
  parsed->clipFolder = read.String("clip_folder");
  FileResult& result = parsed->result;
  result.file = read.String("file");
  result.message = read.String("message");
  result.frames = read.Integer("frames");
  result.framesExpected = read.Integer("frames_expected");
  result.secondsRead = read.Number("seconds_read");
  result.secondsExpected = read.Number("seconds_expected");
  result.damagedFrames = read.Integer("damaged_frames");
  result.fps = read.Number("fps");
  const std::string status = read.String("status");
  const bool knownStatus = ValueOf(kStatusNames, status, &result.status);
  if (!read.ok() || !knownStatus || !object.value("events").isArray()) {
    *error = "damaged report: no valid \"" + (read.ok() ? std::string(knownStatus ? "events" : "status") : read.missing()) +
             "\"";
    return false;
  }
  // The clips are where the report says, for the page's links.
  result.clipFolder = parsed->clipFolder;
  return true;
}

// Added within format 3: a report without it is an older one's, still read.
bool ReadSource(const QJsonObject& object, SourceIdentity* source, std::string* error) {
  if (!object.contains("source")) return true;
  const QJsonObject sourceObject = object.value("source").toObject();
  Reader readSource(sourceObject);
  source->sizeBytes = readSource.Integer("size_bytes");
  bool number = false;
  source->modifiedNs = QString::fromStdString(readSource.String("modified_ns")).toLongLong(&number);
  source->headTailHash = readSource.String("head_tail_fnv1a");
  if (!readSource.ok() || !number || source->sizeBytes < 0) {
    *error = "damaged report: no valid \"source\"";
    return false;
  }
  return true;
}

// Added within format 3, as "source" was.
bool ReadRecordingStart(const QJsonObject& object, RecordingStart* start, std::string* error) {
  if (!object.contains("recording_start")) return true;
  const QJsonObject startObject = object.value("recording_start").toObject();
  bool number = false;
  start->epochMs = startObject.value("epoch_ms").toString().toLongLong(&number);
  start->source = StartSourceFromName(startObject.value("source").toString().toStdString());
  if (!number || !start->Known()) {
    *error = "damaged report: no valid \"recording_start\"";
    return false;
  }
  return true;
}

bool ReadTrace(const QJsonObject& object, MotionTrace* trace, std::string* error) {
  const QJsonObject traceObject = object.value("trace").toObject();
  Reader readTrace(traceObject);
  trace->triggerLevel = readTrace.Number("trigger_level");
  trace->measureName = readTrace.String("measure_name");
  bool measuresValid = traceObject.value("measures").isArray();
  for (const QJsonValue& value : traceObject.value("measures").toArray()) {
    measuresValid = measuresValid && value.isDouble();
    trace->measures.push_back(static_cast<float>(value.toDouble()));
  }
  if (!readTrace.ok() || !measuresValid) {
    *error = "damaged report: no valid \"trace\"";
    return false;
  }
  return true;
}

// The event's pictures and moving areas; the key of the first that is not
// valid, null when all are.
const char* ReadEventPictures(const QJsonObject& eventObject, EventPictures* pictures) {
  const char* badPicture = nullptr;
  for (const auto& [key, bytes] : {std::pair{"first_jpeg", &pictures->firstJpeg},
                                   std::pair{"peak_jpeg", &pictures->peakJpeg},
                                   std::pair{"last_jpeg", &pictures->lastJpeg}}) {
    if (!badPicture && !FromBase64(eventObject.value(key), bytes)) badPicture = key;
  }
  if (eventObject.contains("peak_large_jpeg") && !FromBase64(eventObject.value("peak_large_jpeg"), &pictures->peakLargeJpeg))
    badPicture = "peak_large_jpeg";
  for (const QJsonValue& area : eventObject.value("moving_areas").toArray()) {
    const QJsonArray box = area.toArray();
    if (box.size() != 4) {
      badPicture = "moving_areas";
      break;
    }
    pictures->areas.push_back({box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt()});
  }
  return badPicture;
}

bool ReadEvent(const QJsonObject& eventObject, ReportEvent* event, std::string* error) {
  Reader field(eventObject);
  ClipRecord& r = event->record;
  event->file = field.String("file");
  event->clipName = field.String("clip");
  event->clipError = field.String("clip_error");
  r.clipId = static_cast<int>(field.Integer("clip_id"));
  r.startFrame = field.Integer("start_frame");
  r.endFrame = field.Integer("end_frame");
  r.firstFrame = field.Integer("first_frame");
  r.clipEnd = field.Integer("clip_end");
  r.startTime = field.Number("start_time");
  r.endTime = field.Number("end_time");
  r.peakDelta = static_cast<std::int16_t>(field.Integer("peak_delta"));
  r.kept = field.Bool("kept");
  r.firstPts = field.Integer("first_pts");
  const std::string reason = field.String("reason");
  const bool knownReason = ValueOf(kReasonNames, reason, &r.reason);
  if (eventObject.contains("end_pts")) r.endPts = field.Integer("end_pts");
  EventPictures& pictures = event->pictures;
  pictures.peakFrame = field.Integer("peak_frame");
  pictures.peakMeasure = static_cast<float>(field.Number("peak_measure"));
  const char* badPicture = ReadEventPictures(eventObject, &pictures);
  if (!field.ok() || !knownReason || badPicture) {
    *error = "damaged report: an event has no valid \"" +
             (!field.ok() ? field.missing() : std::string(knownReason ? badPicture : "reason")) + "\"";
    return false;
  }
  return true;
}

}  // namespace

std::string JobFingerprint(const JobSettings& settings) {
  const SpliceSettings& s = settings.splice;
  const char* output = settings.output == ClipOutput::Reencode ? "reencode"
                       : settings.output == ClipOutput::Copy   ? "copy"
                       : settings.output == ClipOutput::H264   ? "h264"
                                                               : "none";
  char text[200];
  std::snprintf(text, sizeof text, "trigger=%d drop=%s:%d min-frames=%d before=%.17g after=%.17g clips=%s",
                s.triggerLevel, s.dropMode == DropMode::Threshold ? "below" : "seconds", s.dropValue, s.minFrames,
                settings.beforeSeconds, settings.afterSeconds, output);
  std::string fingerprint = text;
  // Said only when given, so that reports made before these existed still match.
  if (!settings.clipContainer.empty() && settings.output != ClipOutput::None)
    fingerprint += " container=" + settings.clipContainer;
  if (!settings.nameTimePattern.empty()) fingerprint += " name-time=" + settings.nameTimePattern;
  // Another detector, or the scene detector watching differently, finds other
  // events: a report made so is no result of these settings.
  const DetectorSettings& d = settings.detector;
  if (d.kind == DetectorKind::Scene) {
    std::snprintf(text, sizeof text, " detector=scene trigger-share=%.17g min-share=%.17g min-pixels=%d background=%s",
                  d.scene.triggerShare, d.scene.minObjectShare, d.minObjectPixels,
                  d.scene.background == BackgroundModel::Moving ? "moving" : "still");
    fingerprint += text;
    for (const WatchRegion& r : d.regions)
      fingerprint += " region=" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) +
                     "," + std::to_string(r.height);
    if (!d.maskPath.empty()) fingerprint += " mask=" + d.maskPath;
  }
  return fingerprint;
}

QByteArray InputReportText(const InputReport& report) {
  const FileResult& result = report.result;
  QJsonArray events;
  for (const ReportEvent& event : result.events) events.append(EventObject(event));
  QJsonObject object{{kFormatKey, kFormatVersion},
                     {"list_index", static_cast<qint64>(report.listIndex)},
                     {"settings", Text(report.settings)},
                     {"clip_folder", Text(report.clipFolder)},
                     {"file", Text(result.file)},
                     {"message", Text(result.message)},
                     {"frames", static_cast<qint64>(result.frames)},
                     {"frames_expected", static_cast<qint64>(result.framesExpected)},
                     {"seconds_read", result.secondsRead},
                     {"seconds_expected", result.secondsExpected},
                     {"damaged_frames", static_cast<qint64>(result.damagedFrames)},
                     {"fps", result.fps},
                     {"events", events}};
  // The trace as the page draws it: a day of frames keeps the page's
  // resolution, a short file every frame. Floats print exactly.
  QJsonArray measures;
  for (const float measure : PlotPeaks(result.trace.measures)) measures.append(measure);
  object.insert("trace", QJsonObject{{"trigger_level", result.trace.triggerLevel},
                                     {"measure_name", Text(result.trace.measureName)},
                                     {"measures", measures}});
  if (const char* status = NameOf(kStatusNames, result.status)) object.insert("status", status);
  if (result.start.Known())
    object.insert("recording_start", QJsonObject{{"epoch_ms", QString::number(result.start.epochMs)},
                                                 {"source", StartSourceName(result.start.source)}});
  if (report.source.Known())
    object.insert("source", QJsonObject{{"size_bytes", static_cast<qint64>(report.source.sizeBytes)},
                                        // As text: nanoseconds since 1970 pass a double's exact range.
                                        {"modified_ns", QString::number(report.source.modifiedNs)},
                                        {"head_tail_fnv1a", Text(report.source.headTailHash)}});
  return QJsonDocument(object).toJson();
}

bool ParseInputReport(const QByteArray& text, InputReport* report, std::string* error) {
  QJsonObject object;
  if (!ReportObject(text, &object, error)) return false;
  InputReport parsed;
  FileResult& result = parsed.result;
  if (!ReadOutcome(object, &parsed, error) || !ReadSource(object, &parsed.source, error) ||
      !ReadRecordingStart(object, &result.start, error) || !ReadTrace(object, &result.trace, error))
    return false;
  for (const QJsonValue& value : object.value("events").toArray()) {
    ReportEvent event;
    if (!ReadEvent(value.toObject(), &event, error)) return false;
    result.events.push_back(std::move(event));
  }
  *report = std::move(parsed);
  return true;
}

bool WriteInputReport(const std::string& path, const InputReport& report, std::string* error) {
  const QByteArray text = InputReportText(report);
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    *error = "cannot write the report " + path + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

bool ReadInputReport(const std::string& path, InputReport* report, std::string* error) {
  if (const std::string refused = NotARegularFile(path); !refused.empty()) {
    *error = path + ": " + refused;
    return false;
  }
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    *error = path + ": " + file.errorString().toStdString();
    return false;
  }
  std::string problem;
  if (!ParseInputReport(file.readAll(), report, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace batch
