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

bool ParseNumber(const QString& text, double minimum, double maximum, double* out) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(value) || value < minimum || value > maximum) return false;
  *out = value;
  return true;
}

}  // namespace

std::int64_t ParseByteSize(const QString& text) {
  static const QRegularExpression pattern(R"(^\s*(\d+(?:\.\d+)?)\s*([KMGT]?)i?B?\s*$)",
                                          QRegularExpression::CaseInsensitiveOption);
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return -1;
  double value = match.captured(1).toDouble();
  const QString unit = match.captured(2).toUpper();
  const int power = unit.isEmpty() ? 0 : QString("KMGT").indexOf(unit) + 1;
  value *= std::pow(1024.0, power);
  if (value > 9.0e18) return -1;
  return static_cast<std::int64_t>(value);
}

ParsedOptions ParseRecordOptions(const QStringList& arguments) {
  ParsedOptions parsed;
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Records a camera, a network stream or the test pattern into AVI, MKV or MP4 files, one every "
      "--segment minutes or one per motion event, until stopped (SIGINT, SIGTERM).\n"
      "Exit codes: 0 stopped, or a file source came to its end; 1 a file source cannot be "
      "read; 2 bad options (also a --region or --mask that leaves nothing of the source's picture "
      "watched); 3 the disk is full; 4 the folder cannot be written.");
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, "Show this help.");
  const QCommandLineOption version("version", "Show the version.");
  const QCommandLineOption list("list-sources", "List the cameras and sources there are.");
  const QCommandLineOption config("config", "Read options from this INI file.", "file");
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(list);
  parser.addOption(config);
  for (const OptionSpec& spec : kOptions) {
    parser.addOption(spec.valueName ? QCommandLineOption(spec.name, spec.help, spec.valueName)
                                    : QCommandLineOption(spec.name, spec.help));
  }
  for (const ServeOptionSpec& spec : ServeOptionSpecs())
    parser.addOption(QCommandLineOption(spec.name, spec.help, spec.valueName));
  parser.addPositionalArgument("source", "Same as --source.", "[source]");

  if (!parser.parse(QStringList{"tamblet-record"} + arguments)) {
    parsed.message = parser.errorText();
    return parsed;
  }
  if (parser.isSet(help)) {
    parsed.action = ParsedOptions::Action::Help;
    parsed.message = parser.helpText();
    return parsed;
  }
  if (parser.isSet(version)) {
    parsed.action = ParsedOptions::Action::Version;
    return parsed;
  }
  if (parser.isSet(list)) {
    parsed.action = ParsedOptions::Action::ListSources;
    return parsed;
  }

  // Values: the command line first, then the file, read by the suite's one
  // INI dialect: values exactly as written, names in any case.
  std::map<QString, QString> settings;  // by the option's name
  RecordOptions& o = parsed.options;
  if (parser.isSet(config)) {
    o.configFile = parser.value(config);
    const platform::IniDocument document = platform::ReadIniDocument(o.configFile);
    if (!document.read) {
      parsed.message = QString("cannot read the configuration file %1").arg(o.configFile);
      return parsed;
    }
    if (!document.badLines.empty()) {
      parsed.message = QString("%1, line %2: not a setting (give name = value)")
                           .arg(o.configFile)
                           .arg(document.badLines.front());
      return parsed;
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
        parsed.message = QString("%1, line %2: unknown setting \"%3\"")
                             .arg(o.configFile)
                             .arg(entry.line)
                             .arg(inRoot ? entry.key : "[" + entry.section + "] " + entry.key);
        return parsed;
      }
      settings.emplace(knownName, entry.value);  // the first of a name wins
    }
  }
  auto inFile = [&](const char* name) -> const QString* {
    const auto it = settings.find(name);
    return it == settings.end() ? nullptr : &it->second;
  };
  auto value = [&](const char* name) -> std::optional<QString> {
    if (parser.isSet(name)) return parser.value(name);
    if (const QString* text = inFile(name)) return *text;
    return std::nullopt;
  };
  auto fail = [&](const char* name, const QString& text, const QString& what) {
    parsed.action = ParsedOptions::Action::Error;
    parsed.message = QString("--%1 %2: %3").arg(name, text, what);
    return parsed;
  };
  auto number = [&](const char* name, double minimum, double maximum, double* out) {
    const auto text = value(name);
    return !text || ParseNumber(*text, minimum, maximum, out);
  };

  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) {
    parsed.message = "give one source only";
    return parsed;
  }
  if (!positional.isEmpty() && parser.isSet("source")) {
    parsed.message = "give the source once: as --source or as the last argument, not both";
    return parsed;
  }
  if (!positional.isEmpty()) o.source = positional.front();
  else if (auto s = value("source")) o.source = s->trimmed();
  if (o.source.isEmpty()) {
    parsed.message = "no source: give --source (see --list-sources)";
    return parsed;
  }
  const auto passwordFile = value("password-file");
  const auto passwordCredential = value("password-credential");
  if (passwordFile || passwordCredential) {
    QString path;
    if (passwordFile && passwordCredential) {
      parsed.message = "give --password-file or --password-credential, not both";
      return parsed;
    }
    if (passwordFile) {
      // Beside the configuration file unless the path is absolute.
      path = passwordFile->trimmed();
      if (!parser.isSet("password-file") && QFileInfo(path).isRelative())
        path = QFileInfo(o.configFile).absoluteDir().filePath(path);
    } else {
      const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
      const QString name = passwordCredential->trimmed();
      if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return fail("password-credential", name, "give the credential's name, as LoadCredential= gives it");
      if (folder.isEmpty())
        return fail("password-credential", name,
                    "systemd passes no credentials ($CREDENTIALS_DIRECTORY is not set; LoadCredential= in "
                    "the unit passes one)");
      path = QDir(folder).filePath(name);
    }
    QString error;
    const std::optional<QString> password = ReadPassword(path, &error);
    if (password) o.source = WithPassword(o.source, *password, &error);
    if (!password || o.source.isEmpty()) {
      parsed.message = error;
      return parsed;
    }
  }
  if (auto s = value("output")) o.outputFolder = *s;
  if (auto s = value("name")) {
    o.recorderName = s->trimmed();
    if (o.recorderName.isEmpty()) return fail("name", *s, "give a name");
  } else {
    o.recorderName = o.configFile.isEmpty() ? NameFromSource(o.source)
                                            : QFileInfo(o.configFile).completeBaseName();
  }
  if (auto s = value("name-pattern")) {
    o.namePattern = *s;
    if (o.namePattern.trimmed().isEmpty() || o.namePattern.startsWith('/') ||
        o.namePattern.split('/').contains("..") || o.namePattern.split('/').contains("."))
      return fail("name-pattern", *s, "must name a file inside the output folder");
  }
  if (!number("segment", 0.001, 7 * 24 * 60, &o.segmentMinutes))
    return fail("segment", *value("segment"), "give minutes, more than 0");
  if (auto s = value("max-disk")) {
    o.maxDiskBytes = ParseByteSize(*s);
    if (o.maxDiskBytes < 0) return fail("max-disk", *s, "give a size such as 500M or 20G");
  }
  if (!number("keep-days", 0, 100000, &o.keepDays))
    return fail("keep-days", *value("keep-days"), "give days, 0 or more");
  // A switch: set on the command line, or true/false in the file.
  auto flag = [&](const char* name, bool* on) {
    const auto s = value(name);
    if (!s) return true;
    const QString t = s->trimmed().toLower();
    *on = parser.isSet(name) || t == "true" || t == "1" || t == "yes" || t == "on";
    return *on || t == "false" || t == "0" || t == "no" || t == "off";
  };
  if (!flag("verbose", &o.verbose)) return fail("verbose", *value("verbose"), "give true or false");
  bool motionOnly = false;
  if (!flag("motion-only", &motionOnly)) return fail("motion-only", *value("motion-only"), "give true or false");
  if (value("motion-only")) o.mode = motionOnly ? RecordMode::MotionOnly : RecordMode::Continuous;
  if (!number("before", 0, 600, &o.beforeSeconds))
    return fail("before", *value("before"), "give seconds, 0 to 600");
  if (!number("after", 0, 3600, &o.afterSeconds))
    return fail("after", *value("after"), "give seconds, 0 to 3600");
  if (auto s = value("on-event-start")) o.onEventStart = s->trimmed();
  if (auto s = value("on-event-end")) o.onEventEnd = s->trimmed();
  if (!number("hook-time-limit", 0.1, 24 * 3600, &o.hookSeconds))
    return fail("hook-time-limit", *value("hook-time-limit"), "give seconds, more than 0");

  // The watch values mean what they mean to the batch splicer's scene
  // detector: the motion core reads both programs' values and words their
  // faults.
  auto motionWatch = std::make_shared<motion::DetectorSettings>();
  motionWatch->kind = motion::DetectorKind::Scene;
  for (const char* name : {"sensitivity", "min-area", "settle"}) {
    const auto s = value(name);
    if (!s) continue;
    const std::string refused = motion::SetDetectorValue(name, s->trimmed().toStdString(), motionWatch.get());
    if (!refused.empty()) {
      parsed.message = QString::fromStdString(refused);
      return parsed;
    }
  }
  QStringList regions = parser.values("region");
  if (regions.isEmpty() && inFile("region")) {
    // The file's value is one text: numbers in fours, a rectangle after a
    // space or a comma.
    const QString text = *value("region");
    static const QRegularExpression separators(R"([\s,]+)");
    const QStringList numbers = text.split(separators, Qt::SkipEmptyParts);
    if (numbers.isEmpty() || numbers.size() % 4 != 0)
      return fail("region", text, "give x,y,width,height in pixels, and any further rectangle after a space");
    for (qsizetype i = 0; i < numbers.size(); i += 4) regions << numbers.mid(i, 4).join(',');
  }
  for (const QString& region : regions) {
    const std::string refused = motion::SetDetectorValue("region", region.toStdString(), motionWatch.get());
    if (!refused.empty()) {
      parsed.message = QString::fromStdString(refused);
      return parsed;
    }
  }
  if (auto s = value("mask")) {
    // A mask named in the file lies beside it unless the path is absolute.
    QString path = s->trimmed();
    if (!parser.isSet("mask") && QFileInfo(path).isRelative())
      path = QFileInfo(o.configFile).absoluteDir().filePath(path);
    if (const std::string refused = platform::NotARegularFile(path.toStdString()); !refused.empty()) {
      parsed.message = QString("cannot read the mask %1: %2").arg(path, QString::fromStdString(refused));
      return parsed;
    }
    cv::Mat mask;
    std::string why;
    if (!video::media::ReadGreyPicture(path.toStdString(), &mask, &why)) mask.release();
    const std::string refused = motion::SetMask(mask, path.toStdString(), motionWatch.get());
    if (!refused.empty()) {
      parsed.message = QString::fromStdString(refused);
      return parsed;
    }
  }
  bool movingBackground = false;
  if (!flag("moving-background", &movingBackground))
    return fail("moving-background", *value("moving-background"), "give true or false");
  motionWatch->scene.background = movingBackground ? motion::BackgroundModel::Moving : motion::BackgroundModel::Still;
  o.motionWatch = std::move(motionWatch);
  if (auto s = value("size")) {
    static const QRegularExpression size(R"(^\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*$)");
    const auto m = size.match(*s);
    // Beyond 8K no camera delivers, and an encoder refuses to open: the
    // source would be reopened for ever.
    constexpr int kSmallest = 16;
    constexpr int kLargest = 8192;
    const auto outside = [](int side) { return side < kSmallest || side > kLargest; };
    if (!m.hasMatch() || outside(m.captured(1).toInt()) || outside(m.captured(2).toInt()))
      return fail("size", *s, "give width x height from 16x16 to 8192x8192, such as 640x480");
    o.format.width = m.captured(1).toInt();
    o.format.height = m.captured(2).toInt();
  }
  double fps = 0;
  if (!number("fps", 1, 240, &fps)) return fail("fps", *value("fps"), "give 1 to 240");
  o.format.framesPerSecond = static_cast<int>(fps);
  if (auto s = value("pixel-format")) o.format.pixelFormat = s->trimmed();
  if (!flag("audio", &o.withAudio)) return fail("audio", *value("audio"), "give true or false");
  if (parser.isSet("control")) {
    o.cameraControls = parser.values("control");
  } else if (const QString* text = inFile("control")) {
    // Several settings on the line, after commas.
    o.cameraControls = text->split(',', Qt::SkipEmptyParts);
  }
  for (QString& setting : o.cameraControls) {
    setting = setting.trimmed();
    if (setting.indexOf('=') <= 0) return fail("control", setting, "give name=value");
  }
  if (auto s = value("codec"); s && s->trimmed().compare("copy", Qt::CaseInsensitive) == 0) {
    o.route = VideoRoute::Copy;
  } else if (s) {
    const auto codec = CodecByName(s->trimmed());
    if (!codec) return fail("codec", *s, "give copy, mjpeg, mpeg4, h264, ffv1 or utvideo");
    o.route = VideoRoute::Encode;
    o.compression.codec = *codec;
    if (*codec == VideoCodec::H264) o.compression.quality = 23;
  }
  double quality = o.compression.quality;
  const bool h264 = o.compression.codec == VideoCodec::H264;
  if (!number("quality", h264 ? 0 : 2, h264 ? 51 : 31, &quality))
    return fail("quality", *value("quality"), h264 ? "give 0 to 51" : "give 2 to 31");
  o.compression.quality = static_cast<int>(quality);
  if (auto s = value("container")) {
    o.container = video::media::ContainerByName(s->trimmed().toStdString());
    if (!o.container) return fail("container", *s, "give avi, mkv or mp4");
    if (*o.container == video::media::Container::Mp4 && o.withAudio)
      return fail("container", *s, "an MP4 file holds no PCM sound, as --audio records it: give mkv or avi");
  }
  const QString serveProblem = ReadServeOptions(
      value,
      [&](const char* name, const QString& path) {
        // A file named in the configuration lies beside it unless absolute.
        return !parser.isSet(name) && QFileInfo(path).isRelative() ? QFileInfo(o.configFile).absoluteDir().filePath(path)
                                                                   : path;
      },
      &o.serve, &o.mqtt);
  if (!serveProblem.isEmpty()) {
    parsed.message = serveProblem;
    return parsed;
  }
  parsed.action = ParsedOptions::Action::Record;
  return parsed;
}

}  // namespace headless
