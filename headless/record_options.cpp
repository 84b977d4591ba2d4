#include "headless/record_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <map>
#include <optional>

#include "motion/detector_settings.h"
#include "platform/regular_file.h"
#include "motion/detector_values.h"
#include "media/picture_file.h"
#include "platform/ini_file.h"
#include "capture/recording_writer.h"

namespace headless {
namespace {

using video::engine::capture::VideoCodec;

// One row of kOptions. A new row is enough to make an option known to the command line, the help
// and the configuration file, but ParseRecordOptions must still read its value.
struct OptionSpec {
  const char* name;
  const char* valueName;  // null: a switch
  const char* help;
};

// Every option but --config, --help, --version and --list-sources may also
// stand in the configuration file under the same name.
constexpr OptionSpec kOptions[] = {
    {"source", "source",
     "What to record: \"test\" (the built-in test pattern), a V4L2 node (/dev/video0) or camera "
     "name, a stream URL (rtsp://, http://, udp://, ...) or a video file."},
    {"password-file", "file",
     "Read the stream's password from this file (its first line) and use it with the user name of "
     "the source's URL (rtsp://user@camera/stream), so that no configuration holds it."},
    {"password-credential", "name",
     "As --password-file, from the credential of this name that systemd passes to the service "
     "(LoadCredential=, read from $CREDENTIALS_DIRECTORY)."},
    {"output", "folder", "Folder for the recordings (default: the working folder)."},
    {"name", "name",
     "This recorder's name. Old recordings are removed only from this recorder's own list, which "
     "is kept under its name, so recorders sharing a folder need different names (default: the "
     "configuration file's name, else taken from the source)."},
    {"name-pattern", "pattern",
     "File names from the start time, strftime fields (default %Y-%m-%d_%H-%M-%S); the "
     "container's extension (.avi, .mkv, .mp4) is added."},
    {"segment", "minutes", "A new file every so many minutes (default 60; fractions allowed)."},
    {"max-disk", "size",
     "Remove this recorder's oldest files while they take more than this (e.g. 500G)."},
    {"keep-days", "days", "Remove this recorder's files older than this many days."},
    {"verbose", nullptr,
     "Also say, about twice a second, how many pictures the open file holds whole on disk (what "
     "the file keeps if the recorder is killed)."},
    {"motion-only", nullptr,
     "Record only while something moves in the picture, one file per event. The detector learns "
     "the camera's noise and the codec's pulses and ignores them, changes of light and a camera "
     "that shakes by a pixel or two; it finds motion from the second picture after the source "
     "opens (with --moving-background after the first five seconds, which it needs to learn what "
     "moves by itself). Its events are the batch splicer's (ordvane-splice) on the same pictures: "
     "an event starts at the first picture it calls motion, ends after half a second of stillness, "
     "and one of fewer than 4 pictures is not kept; an event that starts within the last one's "
     "--after goes on in its file."},
    {"before", "seconds", "With --motion-only: seconds kept before each event (default 5)."},
    {"after", "seconds", "With --motion-only: seconds kept after each event's end (default 5)."},
    {"on-event-start", "command",
     "With --motion-only: run this program as each event starts (no shell: the program and its "
     "arguments, quotes keep blanks), with the event as environment variables TAMBLET_EVENT "
     "(start), TAMBLET_CAMERA, TAMBLET_START (time of day, ISO 8601), TAMBLET_FILE and "
     "TAMBLET_PEAK (the highest share of the watched area that changed so far, in percent, such "
     "as 12.50). At most one runs at a time; its end is logged."},
    {"on-event-end", "command",
     "With --motion-only: the same as each event's file is finished, with TAMBLET_EVENT (end), "
     "TAMBLET_END and TAMBLET_FRAMES besides, TAMBLET_PEAK of the whole event, and TAMBLET_PICTURE: "
     "a JPEG of the picture where the most changed, written beside the file as NAME.peak.jpg and "
     "removed with it when it is old."},
    {"hook-time-limit", "seconds", "Stop an event program still running after this long (default 30)."},
    {"sensitivity", "level",
     "With --motion-only: low, normal (the default) or high, or the share of the watched area "
     "that must change, such as 0.5%."},
    {"min-area", "size",
     "With --motion-only: the smallest moving object that counts, in pixels of the picture (such "
     "as 400) or as a share of it (such as 0.1%; the default is 0.05%)."},
    {"region", "x,y,w,h",
     "With --motion-only: watch only this rectangle of the picture, x,y,width,height in pixels; "
     "give it again for more rectangles. In the configuration file: region = 0,100,640,380 and "
     "any further rectangle after a space."},
    {"mask", "file",
     "With --motion-only: watch only where this picture (PNG) is white; it is stretched over "
     "the source's picture."},
    {"settle", "seconds",
     "With --motion-only: something that came to rest (a parked car, a door left open, a lamp "
     "switched on) is part of the scene after this many seconds and no longer motion; when it "
     "moves again it is motion at once (default 0.75)."},
    {"moving-background", nullptr,
     "With --motion-only: learn parts of the scene that move by themselves (leaves, water, "
     "flags) as background, so that they do not count."},
    {"size", "WxH", "Picture size asked of the camera (a stream is scaled to it)."},
    {"audio", nullptr,
     "Record a camera's sound too, from its own sound input (the test pattern: a tone), at 44.1 kHz "
     "stereo. A stream's sound is recorded whenever it has some."},
    {"fps", "rate", "Frames per second asked of the camera."},
    {"pixel-format", "name", "Pixel format asked of the camera (FFmpeg's name, e.g. yuyv422)."},
    {"control", "name=value",
     "A camera setting, as the camera names it (e.g. brightness=140); may be repeated. In the "
     "configuration file: control = brightness=140, contrast=30."},
    {"codec", "name",
     "copy, mjpeg, mpeg4, h264, ffv1 or utvideo. copy keeps the source's packets as they came, "
     "nothing encoded again, and cuts files only at the source's key frames: a file may run up "
     "to one group of pictures (often 1 to 10 s) past --segment, and a motion file starts up to "
     "one group before --before. The default: copy for network streams and for cameras that "
     "send MJPEG or H.264 (at the --size asked for), mjpeg for files, the test pattern and "
     "cameras of raw pictures."},
    {"container", "format",
     "avi, mkv or mp4. Default: avi, and with copy avi for MJPEG sources and mkv for the others "
     "(AVI cannot hold pictures that are reordered, such as H.264's B-frames); mp4 holds no PCM "
     "sound. Every format survives a recorder that is killed: the file plays to about its last "
     "second."},
    {"quality", "value", "MJPEG/MPEG-4 quantiser 2..31 (default 3), H.264 CRF 0..51."},
};

std::optional<VideoCodec> CodecByName(const QString& name) {
  for (VideoCodec c : {VideoCodec::Mjpeg, VideoCodec::Mpeg4, VideoCodec::H264, VideoCodec::Ffv1,
                       VideoCodec::UtVideo})
    if (name.compare(video::engine::capture::CodecName(c), Qt::CaseInsensitive) == 0) return c;
  return std::nullopt;
}

// A readable name from the source: a URL's host and path (never its user
// or password), a device's path, a file's name.
QString NameFromSource(const QString& source) {
  const QUrl url(source);
  QString name = url.isValid() && !url.scheme().isEmpty() && source.contains("://")
                     ? url.host() + url.path()
                     : source;
  name.replace('/', '_');
  while (name.startsWith('_')) name.remove(0, 1);
  return name.isEmpty() ? QString("default") : name;
}

// The URL with `password` in its user part; empty with *error set when the
// URL names no user or holds a password already. No message quotes the
// password.
QString WithPassword(const QString& url, const QString& password, QString* error) {
  const qsizetype scheme = url.indexOf("://");
  qsizetype end = scheme < 0 ? -1 : scheme + 3;
  while (end >= 0 && end < url.size() && !QString("/?#").contains(url[end])) ++end;
  const qsizetype at = end < 0 ? -1 : url.lastIndexOf('@', end - 1);
  if (scheme <= 0 || at < scheme + 3) {
    *error = "a password is given, but the source names no user: give it as scheme://user@camera/...";
    return {};
  }
  const qsizetype colon = url.indexOf(':', scheme + 3);
  if (colon >= 0 && colon < at) {
    *error = "a password is given, but the source's URL holds one already: give it in one place only";
    return {};
  }
  for (const QChar c : password) {
    if (QString("@/?#").contains(c) || c.isSpace() || c.category() == QChar::Other_Control) {
      *error = "the password holds a character that cannot stand in a URL's user part (@ / ? # or a space)";
      return {};
    }
  }
  return url.left(at) + ':' + password + url.mid(at);
}

// The first line of a password file, without its end of line.
std::optional<QString> ReadPassword(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QString("cannot read the password from %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  const QString password = QString::fromUtf8(file.readLine(4096)).remove('\n').remove('\r');
  if (password.isEmpty()) {
    *error = QString("the password file %1 is empty").arg(path);
    return std::nullopt;
  }
  return password;
}

// Both bounds are allowed values. On failure *out is left alone, so a default stored there
// survives.
bool ParseNumber(const QString& text, double minimum, double maximum, double* out) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < minimum || value > maximum) return false;
  *out = value;
  return true;
}

}  // namespace

std::int64_t ParseByteSize(const QString& text) {
  // The unit may be written K, KB or KiB in either case, all meaning 1024. A sign does not match,
  // so negative sizes are refused here.
  static const QRegularExpression pattern(R"(^\s*(\d+(?:\.\d+)?)\s*([KMGT]?)i?B?\s*$)",
                                          QRegularExpression::CaseInsensitiveOption);
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return -1;
  double value = match.captured(1).toDouble();
  const QString unit = match.captured(2).toUpper();
  // The place in "KMGT" gives the power: for "20G" the index is 2, the power 3, and the result 20
  // * 1024^3 = 21474836480.
  const int power = unit.isEmpty() ? 0 : QString("KMGT").indexOf(unit) + 1;
  value *= std::pow(1024.0, power);
  // Stays below the largest int64 (about 9.22e18), beyond which the cast would be undefined.
  if (value > 9.0e18) return -1;
  return static_cast<std::int64_t>(value);
}

namespace {

// Reads one command line and its configuration file into RecordOptions, a
// step for each group of options. Steps run in a fixed order and the first
// fault found is the one told; each returns what is wrong, empty when
// nothing is.
class OptionReader {
 public:
  explicit OptionReader(RecordOptions* options) : o_(*options) { AddOptions(); }

  // False with *error set when the command line does not parse.
  bool Parse(const QStringList& arguments, QString* error);
  // Help, version or the list of sources when one is asked for.
  std::optional<ParsedOptions::Action> ActionAsked() const;
  QString HelpText() const { return parser_.helpText(); }

  QString ReadConfigFile();
  QString ReadSource();
  QString ReadPasswordOfSource();
  QString ReadFiles();
  QString ReadEvents();
  QString ReadMotionWatch();
  QString ReadCamera();
  QString ReadEncoding();
  QString ReadServe();

 private:
  void AddOptions();
  const QString* InFile(const char* name) const;
  // The command line's value, else the file's; none when not given.
  std::optional<QString> Value(const char* name) const;
  static QString Fault(const char* name, const QString& text, const QString& what) {
    return QString("--%1 %2: %3").arg(name, text, what);
  }
  // True when not given or given within [minimum, maximum].
  bool Number(const char* name, double minimum, double maximum, double* out) const;
  // A switch: set on the command line, or true/false in the file. False
  // when the file's value is neither.
  bool Flag(const char* name, bool* on) const;
  // A file named in the configuration lies beside it unless the path is
  // absolute.
  QString BesideConfig(const char* name, const QString& path) const;
  QString ReadRegions(motion::DetectorSettings* watch);
  QString ReadMask(motion::DetectorSettings* watch);

  RecordOptions& o_;
  QCommandLineParser parser_;
  const QCommandLineOption help_{{"h", "help"}, "Show this help."};
  const QCommandLineOption version_{"version", "Show the version."};
  const QCommandLineOption list_{"list-sources", "List the cameras and sources there are."};
  const QCommandLineOption config_{"config", "Read options from this INI file.", "file"};
  std::map<QString, QString> settings_;  // the file's, by the option's name
};

void OptionReader::AddOptions() {
  parser_.setApplicationDescription(
      "Records a camera, a network stream or the test pattern into AVI, MKV or MP4 files, one every "
      "--segment minutes or one per motion event, until stopped (SIGINT, SIGTERM).\n"
      "Exit codes: 0 stopped, or a file source came to its end; 1 a file source cannot be "
      "read; 2 bad options (also a --region or --mask that leaves nothing of the source's picture "
      "watched); 3 the disk is full; 4 the folder cannot be written.");
  parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser_.addOption(help_);
  parser_.addOption(version_);
  parser_.addOption(list_);
  parser_.addOption(config_);
  for (const OptionSpec& spec : kOptions) {
    parser_.addOption(spec.valueName ? QCommandLineOption(spec.name, spec.help, spec.valueName)
                                     : QCommandLineOption(spec.name, spec.help));
  }
  for (const ServeOptionSpec& spec : ServeOptionSpecs())
    parser_.addOption(QCommandLineOption(spec.name, spec.help, spec.valueName));
  parser_.addPositionalArgument("source", "Same as --source.", "[source]");
}

bool OptionReader::Parse(const QStringList& arguments, QString* error) {
  if (parser_.parse(QStringList{"tamblet-record"} + arguments)) return true;
  *error = parser_.errorText();
  return false;
}

std::optional<ParsedOptions::Action> OptionReader::ActionAsked() const {
  if (parser_.isSet(help_)) return ParsedOptions::Action::Help;
  if (parser_.isSet(version_)) return ParsedOptions::Action::Version;
  if (parser_.isSet(list_)) return ParsedOptions::Action::ListSources;
  return std::nullopt;
}

const QString* OptionReader::InFile(const char* name) const {
  const auto it = settings_.find(name);
  return it == settings_.end() ? nullptr : &it->second;
}

std::optional<QString> OptionReader::Value(const char* name) const {
  if (parser_.isSet(name)) return parser_.value(name);
  if (const QString* text = InFile(name)) return *text;
  return std::nullopt;
}

bool OptionReader::Number(const char* name, double minimum, double maximum, double* out) const {
  const auto text = Value(name);
  return !text || ParseNumber(*text, minimum, maximum, out);
}

bool OptionReader::Flag(const char* name, bool* on) const {
  const auto s = Value(name);
  if (!s) return true;
  const QString t = s->trimmed().toLower();
  *on = parser_.isSet(name) || t == "true" || t == "1" || t == "yes" || t == "on";
  return *on || t == "false" || t == "0" || t == "no" || t == "off";
}

QString OptionReader::BesideConfig(const char* name, const QString& path) const {
  return !parser_.isSet(name) && QFileInfo(path).isRelative() ? QFileInfo(o_.configFile).absoluteDir().filePath(path)
                                                              : path;
}

// Values: the command line first, then the file, read by the suite's one
// INI dialect: values exactly as written, names in any case.
QString OptionReader::ReadConfigFile() {
  if (!parser_.isSet(config_)) return {};
  o_.configFile = parser_.value(config_);
  const platform::IniDocument document = platform::ReadIniDocument(o_.configFile);
  if (!document.read) return QString("cannot read the configuration file %1").arg(o_.configFile);
  if (!document.badLines.empty()) {
    return QString("%1, line %2: not a setting (give name = value)")
        .arg(o_.configFile)
        .arg(document.badLines.front());
  }
  for (const platform::IniEntry& entry : document.entries) {
    const OptionSpec* known = nullptr;
    for (const OptionSpec& spec : kOptions)
      if (entry.key.compare(spec.name, Qt::CaseInsensitive) == 0) known = &spec;
    const char* knownName = known ? known->name : nullptr;
    for (const ServeOptionSpec& spec : ServeOptionSpecs())
      if (entry.key.compare(spec.name, Qt::CaseInsensitive) == 0) knownName = spec.name;
    // Settings stand before any section, or in [General].
    const bool inRoot = entry.section.isEmpty() || entry.section.compare("General", Qt::CaseInsensitive) == 0;
    if (!knownName || !inRoot) {
      return QString("%1, line %2: unknown setting \"%3\"")
          .arg(o_.configFile)
          .arg(entry.line)
          .arg(inRoot ? entry.key : "[" + entry.section + "] " + entry.key);
    }
    settings_.emplace(knownName, entry.value);  // the first of a name wins
  }
  return {};
}

QString OptionReader::ReadSource() {
  const QStringList positional = parser_.positionalArguments();
  if (positional.size() > 1) return "give one source only";
  if (!positional.isEmpty() && parser_.isSet("source"))
    return "give the source once: as --source or as the last argument, not both";
  if (!positional.isEmpty()) o_.source = positional.front();
  else if (auto s = Value("source")) o_.source = s->trimmed();
  if (o_.source.isEmpty()) return "no source: give --source (see --list-sources)";
  return {};
}

QString OptionReader::ReadPasswordOfSource() {
  const auto passwordFile = Value("password-file");
  const auto passwordCredential = Value("password-credential");
  if (!passwordFile && !passwordCredential) return {};
  if (passwordFile && passwordCredential) return "give --password-file or --password-credential, not both";
  QString path;
  if (passwordFile) {
    // Beside the configuration file unless the path is absolute.
    path = BesideConfig("password-file", passwordFile->trimmed());
  } else {
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    const QString name = passwordCredential->trimmed();
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
      return Fault("password-credential", name, "give the credential's name, as LoadCredential= gives it");
    if (folder.isEmpty())
      return Fault("password-credential", name,
                   "systemd passes no credentials ($CREDENTIALS_DIRECTORY is not set; LoadCredential= in "
                   "the unit passes one)");
    path = QDir(folder).filePath(name);
  }
  QString error;
  const std::optional<QString> password = ReadPassword(path, &error);
  if (password) o_.source = WithPassword(o_.source, *password, &error);
  if (!password || o_.source.isEmpty()) return error;
  return {};
}

QString OptionReader::ReadFiles() {
  if (auto s = Value("output")) o_.outputFolder = *s;
  if (auto s = Value("name")) {
    o_.recorderName = s->trimmed();
    if (o_.recorderName.isEmpty()) return Fault("name", *s, "give a name");
  } else {
    o_.recorderName = o_.configFile.isEmpty() ? NameFromSource(o_.source)
                                              : QFileInfo(o_.configFile).completeBaseName();
  }
  if (auto s = Value("name-pattern")) {
    o_.namePattern = *s;
    if (o_.namePattern.trimmed().isEmpty() || o_.namePattern.startsWith('/') ||
        o_.namePattern.split('/').contains("..") || o_.namePattern.split('/').contains("."))
      return Fault("name-pattern", *s, "must name a file inside the output folder");
  }
  if (!Number("segment", 0.001, 7 * 24 * 60, &o_.segmentMinutes))
    return Fault("segment", *Value("segment"), "give minutes, more than 0");
  if (auto s = Value("max-disk")) {
    o_.maxDiskBytes = ParseByteSize(*s);
    if (o_.maxDiskBytes < 0) return Fault("max-disk", *s, "give a size such as 500M or 20G");
  }
  if (!Number("keep-days", 0, 100000, &o_.keepDays))
    return Fault("keep-days", *Value("keep-days"), "give days, 0 or more");
  return {};
}

QString OptionReader::ReadEvents() {
  if (!Flag("verbose", &o_.verbose)) return Fault("verbose", *Value("verbose"), "give true or false");
  bool motionOnly = false;
  if (!Flag("motion-only", &motionOnly)) return Fault("motion-only", *Value("motion-only"), "give true or false");
  if (Value("motion-only")) o_.mode = motionOnly ? RecordMode::MotionOnly : RecordMode::Continuous;
  if (!Number("before", 0, 600, &o_.beforeSeconds))
    return Fault("before", *Value("before"), "give seconds, 0 to 600");
  if (!Number("after", 0, 3600, &o_.afterSeconds))
    return Fault("after", *Value("after"), "give seconds, 0 to 3600");
  if (auto s = Value("on-event-start")) o_.onEventStart = s->trimmed();
  if (auto s = Value("on-event-end")) o_.onEventEnd = s->trimmed();
  if (!Number("hook-time-limit", 0.1, 24 * 3600, &o_.hookSeconds))
    return Fault("hook-time-limit", *Value("hook-time-limit"), "give seconds, more than 0");
  return {};
}

// The watch values mean what they mean to the batch splicer's scene
// detector: the motion core reads both programs' values and words their
// faults.
QString OptionReader::ReadMotionWatch() {
  auto motionWatch = std::make_shared<motion::DetectorSettings>();
  motionWatch->kind = motion::DetectorKind::Scene;
  for (const char* name : {"sensitivity", "min-area", "settle"}) {
    const auto s = Value(name);
    if (!s) continue;
    const std::string refused = motion::SetDetectorValue(name, s->trimmed().toStdString(), motionWatch.get());
    if (!refused.empty()) return QString::fromStdString(refused);
  }
  if (QString problem = ReadRegions(motionWatch.get()); !problem.isEmpty()) return problem;
  if (QString problem = ReadMask(motionWatch.get()); !problem.isEmpty()) return problem;
  bool movingBackground = false;
  if (!Flag("moving-background", &movingBackground))
    return Fault("moving-background", *Value("moving-background"), "give true or false");
  motionWatch->scene.background = movingBackground ? motion::BackgroundModel::Moving : motion::BackgroundModel::Still;
  o_.motionWatch = std::move(motionWatch);
  return {};
}

QString OptionReader::ReadRegions(motion::DetectorSettings* watch) {
  QStringList regions = parser_.values("region");
  if (regions.isEmpty() && InFile("region")) {
    // The file's value is one text: numbers in fours, a rectangle after a
    // space or a comma.
    const QString text = *Value("region");
    static const QRegularExpression separators(R"([\s,]+)");
    const QStringList numbers = text.split(separators, Qt::SkipEmptyParts);
    if (numbers.isEmpty() || numbers.size() % 4 != 0)
      return Fault("region", text, "give x,y,width,height in pixels, and any further rectangle after a space");
    for (qsizetype i = 0; i < numbers.size(); i += 4) regions << numbers.mid(i, 4).join(',');
  }
  for (const QString& region : regions) {
    const std::string refused = motion::SetDetectorValue("region", region.toStdString(), watch);
    if (!refused.empty()) return QString::fromStdString(refused);
  }
  return {};
}

QString OptionReader::ReadMask(motion::DetectorSettings* watch) {
  const auto s = Value("mask");
  if (!s) return {};
  // A mask named in the file lies beside it unless the path is absolute.
  const QString path = BesideConfig("mask", s->trimmed());
  if (const std::string refused = platform::NotARegularFile(path.toStdString()); !refused.empty())
    return QString("cannot read the mask %1: %2").arg(path, QString::fromStdString(refused));
  cv::Mat mask;
  std::string why;
  if (!video::media::ReadGreyPicture(path.toStdString(), &mask, &why)) mask.release();
  const std::string refused = motion::SetMask(mask, path.toStdString(), watch);
  if (!refused.empty()) return QString::fromStdString(refused);
  return {};
}

QString OptionReader::ReadCamera() {
  if (auto s = Value("size")) {
    static const QRegularExpression size(R"(^\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*$)");
    const auto m = size.match(*s);
    // Beyond 8K no camera delivers, and an encoder refuses to open: the
    // source would be reopened for ever.
    constexpr int kSmallest = 16;
    constexpr int kLargest = 8192;
    const auto outside = [](int side) { return side < kSmallest || side > kLargest; };
    if (!m.hasMatch() || outside(m.captured(1).toInt()) || outside(m.captured(2).toInt()))
      return Fault("size", *s, "give width x height from 16x16 to 8192x8192, such as 640x480");
    o_.format.width = m.captured(1).toInt();
    o_.format.height = m.captured(2).toInt();
  }
  double fps = 0;
  if (!Number("fps", 1, 240, &fps)) return Fault("fps", *Value("fps"), "give 1 to 240");
  o_.format.framesPerSecond = static_cast<int>(fps);
  if (auto s = Value("pixel-format")) o_.format.pixelFormat = s->trimmed();
  if (!Flag("audio", &o_.withAudio)) return Fault("audio", *Value("audio"), "give true or false");
  if (parser_.isSet("control")) {
    o_.cameraControls = parser_.values("control");
  } else if (const QString* text = InFile("control")) {
    // Several settings on the line, after commas.
    o_.cameraControls = text->split(',', Qt::SkipEmptyParts);
  }
  for (QString& setting : o_.cameraControls) {
    setting = setting.trimmed();
    if (setting.indexOf('=') <= 0) return Fault("control", setting, "give name=value");
  }
  return {};
}

QString OptionReader::ReadEncoding() {
  if (auto s = Value("codec"); s && s->trimmed().compare("copy", Qt::CaseInsensitive) == 0) {
    o_.route = VideoRoute::Copy;
  } else if (s) {
    const auto codec = CodecByName(s->trimmed());
    if (!codec) return Fault("codec", *s, "give copy, mjpeg, mpeg4, h264, ffv1 or utvideo");
    o_.route = VideoRoute::Encode;
    o_.compression.codec = *codec;
    if (*codec == VideoCodec::H264) o_.compression.quality = 23;
  }
  double quality = o_.compression.quality;
  const bool h264 = o_.compression.codec == VideoCodec::H264;
  if (!Number("quality", h264 ? 0 : 2, h264 ? 51 : 31, &quality))
    return Fault("quality", *Value("quality"), h264 ? "give 0 to 51" : "give 2 to 31");
  o_.compression.quality = static_cast<int>(quality);
  if (auto s = Value("container")) {
    o_.container = video::media::ContainerByName(s->trimmed().toStdString());
    if (!o_.container) return Fault("container", *s, "give avi, mkv or mp4");
    if (*o_.container == video::media::Container::Mp4 && o_.withAudio)
      return Fault("container", *s, "an MP4 file holds no PCM sound, as --audio records it: give mkv or avi");
  }
  return {};
}

QString OptionReader::ReadServe() {
  return ReadServeOptions([this](const char* name) { return Value(name); },
                          [this](const char* name, const QString& path) { return BesideConfig(name, path); },
                          &o_.serve, &o_.mqtt);
}

}  // namespace

ParsedOptions ParseRecordOptions(const QStringList& arguments) {
  ParsedOptions parsed;  // an error until every step is through
  OptionReader reader(&parsed.options);
  if (!reader.Parse(arguments, &parsed.message)) return parsed;
  if (const auto asked = reader.ActionAsked()) {
    parsed.action = *asked;
    if (*asked == ParsedOptions::Action::Help) parsed.message = reader.HelpText();
    return parsed;
  }
  using Step = QString (OptionReader::*)();
  for (const Step step : {&OptionReader::ReadConfigFile, &OptionReader::ReadSource,
                          &OptionReader::ReadPasswordOfSource, &OptionReader::ReadFiles, &OptionReader::ReadEvents,
                          &OptionReader::ReadMotionWatch, &OptionReader::ReadCamera, &OptionReader::ReadEncoding,
                          &OptionReader::ReadServe}) {
    parsed.message = (reader.*step)();
    if (!parsed.message.isEmpty()) return parsed;
  }
  parsed.action = ParsedOptions::Action::Record;
  return parsed;
}

}  // namespace headless
