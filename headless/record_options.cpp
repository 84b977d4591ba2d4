#include "headless/record_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <optional>

#include "batch/detector_options.h"
#include "batch/detector_settings.h"
#include "video/engine/capture/recording_writer.h"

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
    {"output", "folder", "Folder for the recordings (default: the working folder)."},
    {"name-pattern", "pattern",
     "File names from the start time, strftime fields (default %Y-%m-%d_%H-%M-%S); .avi is added."},
    {"segment", "minutes", "A new file every so many minutes (default 60; fractions allowed)."},
    {"max-disk", "size",
     "Remove this recorder's oldest files while they take more than this (e.g. 500G)."},
    {"keep-days", "days", "Remove this recorder's files older than this many days."},
    {"motion-only", nullptr,
     "Record only while something moves in the picture, one file per event. The detector learns "
     "the camera's noise and the codec's pulses and ignores them, changes of light and a camera "
     "that shakes by a pixel or two; it finds motion from the second picture after the source "
     "opens (with --moving-background after the first five seconds, which it needs to learn what "
     "moves by itself)."},
    {"before", "seconds", "With --motion-only: seconds kept before the motion (default 5)."},
    {"after", "seconds", "With --motion-only: seconds kept after the motion (default 5)."},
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
    {"fps", "rate", "Frames per second asked of the camera."},
    {"pixel-format", "name", "Pixel format asked of the camera (FFmpeg's name, e.g. yuyv422)."},
    {"control", "name=value",
     "A camera setting, as the camera names it (e.g. brightness=140); may be repeated. In the "
     "configuration file: control = brightness=140, contrast=30."},
    {"codec", "name", "mjpeg (default), mpeg4, h264, ffv1 or utvideo."},
    {"quality", "value", "MJPEG/MPEG-4 quantiser 2..31 (default 3), H.264 CRF 0..51."},
};

std::optional<VideoCodec> CodecByName(const QString& name) {
  for (VideoCodec c : {VideoCodec::Mjpeg, VideoCodec::Mpeg4, VideoCodec::H264, VideoCodec::Ffv1,
                       VideoCodec::UtVideo})
    if (name.compare(video::engine::capture::CodecName(c), Qt::CaseInsensitive) == 0) return c;
  return std::nullopt;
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
      "Records a camera, a network stream or the test pattern into AVI files, one every "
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

  // Values: the command line first, then the file.
  std::optional<QSettings> settings;
  RecordOptions& o = parsed.options;
  if (parser.isSet(config)) {
    o.configFile = parser.value(config);
    if (!QFileInfo(o.configFile).isFile()) {
      parsed.message = QString("cannot read the configuration file %1").arg(o.configFile);
      return parsed;
    }
    settings.emplace(o.configFile, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError) {
      parsed.message = QString("the configuration file %1 is not a valid INI file").arg(o.configFile);
      return parsed;
    }
    for (const QString& key : settings->allKeys()) {
      bool known = false;
      for (const OptionSpec& spec : kOptions) known = known || key == spec.name;
      if (!known) {
        parsed.message = QString("%1: unknown setting \"%2\"").arg(o.configFile, key);
        return parsed;
      }
    }
  }
  auto value = [&](const char* name) -> std::optional<QString> {
    if (parser.isSet(name)) return parser.value(name);
    if (settings && settings->contains(name)) {
      // A value with a comma comes back as a list; it was one text.
      const QVariant v = settings->value(name);
      return v.typeId() == QMetaType::QStringList ? v.toStringList().join(",") : v.toString();
    }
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
  if (!positional.isEmpty()) o.source = positional.front();
  else if (auto s = value("source")) o.source = s->trimmed();
  if (o.source.isEmpty()) {
    parsed.message = "no source: give --source (see --list-sources)";
    return parsed;
  }
  if (auto s = value("output")) o.outputFolder = *s;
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
  bool motionOnly = false;
  if (!flag("motion-only", &motionOnly)) return fail("motion-only", *value("motion-only"), "give true or false");
  if (value("motion-only")) o.mode = motionOnly ? RecordMode::MotionOnly : RecordMode::Continuous;
  if (!number("before", 0, 600, &o.beforeSeconds))
    return fail("before", *value("before"), "give seconds, 0 to 600");
  if (!number("after", 0, 3600, &o.afterSeconds))
    return fail("after", *value("after"), "give seconds, 0 to 3600");

  // The watch options mean what they mean to the batch splicer's scene
  // detector, so they are read by its own reader: both programs take the
  // same values and say the same about bad ones.
  QStringList watch{"tamblet-record", "--detector", "scene"};
  for (const char* name : {"sensitivity", "min-area", "settle"})
    if (auto s = value(name)) watch << QString("--%1=%2").arg(name, s->trimmed());
  if (auto s = value("mask")) {
    // A mask named in the file lies beside it unless the path is absolute.
    QString path = s->trimmed();
    if (!parser.isSet("mask") && QFileInfo(path).isRelative())
      path = QFileInfo(o.configFile).absoluteDir().filePath(path);
    watch << "--mask=" + path;
  }
  QStringList regions = parser.values("region");
  if (regions.isEmpty() && settings && settings->contains("region")) {
    // The file's value is one text (value() joined QSettings' list at its
    // commas): numbers in fours, a rectangle after a space or a comma.
    const QString text = *value("region");
    static const QRegularExpression separators(R"([\s,]+)");
    const QStringList numbers = text.split(separators, Qt::SkipEmptyParts);
    if (numbers.isEmpty() || numbers.size() % 4 != 0)
      return fail("region", text, "give x,y,width,height in pixels, and any further rectangle after a space");
    for (qsizetype i = 0; i < numbers.size(); i += 4) regions << numbers.mid(i, 4).join(',');
  }
  for (const QString& region : regions) watch << "--region=" + region;
  bool movingBackground = false;
  if (!flag("moving-background", &movingBackground))
    return fail("moving-background", *value("moving-background"), "give true or false");
  if (movingBackground) watch << "--moving-background";
  QCommandLineParser watchParser;
  watchParser.addOptions(batch::DetectorCommandLineOptions());
  watchParser.addOption({"trigger", "the batch splicer's editor level; never given here", "level"});
  auto motionWatch = std::make_shared<batch::DetectorSettings>();
  std::string watchError;
  if (!watchParser.parse(watch)) {
    parsed.message = watchParser.errorText();
    return parsed;
  }
  if (!batch::ReadDetectorOptions(watchParser, motionWatch.get(), &watchError)) {
    parsed.message = QString::fromStdString(watchError);
    return parsed;
  }
  o.motionWatch = std::move(motionWatch);
  if (auto s = value("size")) {
    static const QRegularExpression size(R"(^\s*(\d{1,5})\s*[xX]\s*(\d{1,5})\s*$)");
    const auto m = size.match(*s);
    if (!m.hasMatch() || m.captured(1).toInt() < 16 || m.captured(2).toInt() < 16)
      return fail("size", *s, "give width x height, such as 640x480");
    o.format.width = m.captured(1).toInt();
    o.format.height = m.captured(2).toInt();
  }
  double fps = 0;
  if (!number("fps", 1, 240, &fps)) return fail("fps", *value("fps"), "give 1 to 240");
  o.format.framesPerSecond = static_cast<int>(fps);
  if (auto s = value("pixel-format")) o.format.pixelFormat = s->trimmed();
  if (parser.isSet("control")) {
    o.cameraControls = parser.values("control");
  } else if (settings && settings->contains("control")) {
    const QVariant v = settings->value("control");
    o.cameraControls = v.typeId() == QMetaType::QStringList ? v.toStringList() : QStringList{v.toString()};
  }
  for (QString& setting : o.cameraControls) {
    setting = setting.trimmed();
    if (setting.indexOf('=') <= 0) return fail("control", setting, "give name=value");
  }
  if (auto s = value("codec")) {
    const auto codec = CodecByName(s->trimmed());
    if (!codec) return fail("codec", *s, "give mjpeg, mpeg4, h264, ffv1 or utvideo");
    o.compression.codec = *codec;
    if (*codec == VideoCodec::H264) o.compression.quality = 23;
  }
  double quality = o.compression.quality;
  const bool h264 = o.compression.codec == VideoCodec::H264;
  if (!number("quality", h264 ? 0 : 2, h264 ? 51 : 31, &quality))
    return fail("quality", *value("quality"), h264 ? "give 0 to 51" : "give 2 to 31");
  o.compression.quality = static_cast<int>(quality);
  parsed.action = ParsedOptions::Action::Record;
  return parsed;
}

}  // namespace headless
