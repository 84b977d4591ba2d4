// Options from the command line and from an INI configuration file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QImage>

#include "motion/detector_settings.h"
#include "headless/record_options.h"
#include "headless/recording_loop.h"

namespace {

using headless::ParsedOptions;
using headless::ParseRecordOptions;
using Action = ParsedOptions::Action;

// The name is fixed, so a second call with the same folder replaces the earlier configuration. The
// file is closed, and so flushed, when it goes out of scope on return; the parser can then read it
// at once.
QString WriteConfig(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath("record.conf");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(text);
  return path;
}

TEST(RecordOptions, ConfigFileGivesValuesAndTheCommandLineWins) {
  QTemporaryDir dir;
  const QString config = WriteConfig(dir,
                                     "; the sample configuration's form\n"
                                     "source = rtsp://cam.local:554/stream?a=1,b=2\n"
                                     "output = /var/lib/rec\n"
                                     "name-pattern = cam1/%Y-%m-%d_%H-%M-%S\n"
                                     "segment = 15\n"
                                     "max-disk = 1.5G\n"
                                     "keep-days = 30\n"
                                     "motion-only = true\n"
                                     "before = 3\n"
                                     "codec = h264\n"
                                     "control = brightness=140, power_line_frequency=50 Hz\n");
  // Only segment is given in both places, 15 in the file and 0.5 here, so it alone shows which
  // side wins; the other values must come through from the file.
  const ParsedOptions parsed = ParseRecordOptions({"--config", config, "--segment", "0.5"});
  ASSERT_EQ(parsed.action, Action::Record) << parsed.message.toStdString();
  const headless::RecordOptions& o = parsed.options;
  // The address holds both '=' and ','. Only the first '=' of the line may end the key, and the
  // commas must not split the value into a list.
  EXPECT_EQ(o.source, "rtsp://cam.local:554/stream?a=1,b=2");
  EXPECT_EQ(o.outputFolder, "/var/lib/rec");
  EXPECT_EQ(o.namePattern, "cam1/%Y-%m-%d_%H-%M-%S");
  EXPECT_DOUBLE_EQ(o.segmentMinutes, 0.5);
  // 1.5G counts in powers of 1024: 1.5 x 1073741824 = 1610612736.
  EXPECT_EQ(o.maxDiskBytes, 1610612736);
  EXPECT_DOUBLE_EQ(o.keepDays, 30);
  EXPECT_EQ(o.mode, headless::RecordMode::MotionOnly);
  EXPECT_DOUBLE_EQ(o.beforeSeconds, 3);
  // Neither the file nor the command line sets the time after an event or the quality, so 5 here
  // and 23 below are defaults.
  EXPECT_DOUBLE_EQ(o.afterSeconds, 5);
  EXPECT_EQ(o.compression.codec, video::engine::capture::VideoCodec::H264);
  EXPECT_EQ(o.compression.quality, 23);
  // Unlike the source, this value is a list: it is split at the comma and the blank after it goes,
  // while the blank inside "50 Hz" stays.
  EXPECT_EQ(o.cameraControls, (QStringList{"brightness=140", "power_line_frequency=50 Hz"}));
  // Repeated on the command line, the command line's list wins whole.
  const ParsedOptions twice =
      ParseRecordOptions({"--config", config, "--control", "gain=3", "--control", "zoom=1"});
  EXPECT_EQ(twice.options.cameraControls, (QStringList{"gain=3", "zoom=1"}));
}

TEST(RecordOptions, WatchOptionsFromTheFileAndTheCommandLine) {
  QTemporaryDir dir;
  // Black on the left half: a mask named in the file lies beside it.
  QImage mask(40, 30, QImage::Format_Grayscale8);
  mask.fill(255);
  for (int y = 0; y < 30; ++y) std::fill_n(mask.scanLine(y), 20, std::uint8_t{0});
  ASSERT_TRUE(mask.save(dir.filePath("watched.png")));
  const QString config = WriteConfig(dir,
                                     "source = test\n"
                                     "motion-only = true\n"
                                     "sensitivity = high\n"
                                     "min-area = 400\n"
                                     "region = 0,100,640,380  10, 20, 30, 40\n"
                                     "mask = watched.png\n"
                                     "moving-background = yes\n"
                                     "settle = 5\n");
  const ParsedOptions fromFile = ParseRecordOptions({"--config", config});
  ASSERT_EQ(fromFile.action, Action::Record) << fromFile.message.toStdString();
  ASSERT_TRUE(fromFile.options.motionWatch);
  const motion::DetectorSettings& watch = *fromFile.options.motionWatch;
  EXPECT_DOUBLE_EQ(watch.scene.triggerShare, 0.0003);
  EXPECT_EQ(watch.minObjectPixels, 400);
  ASSERT_EQ(watch.regions.size(), 2u);
  EXPECT_EQ(watch.regions[0].y, 100);
  EXPECT_EQ(watch.regions[1].height, 40);
  ASSERT_EQ(watch.mask.size(), cv::Size(40, 30));
  EXPECT_EQ(cv::countNonZero(watch.mask), 20 * 30);
  EXPECT_EQ(watch.scene.background, motion::BackgroundModel::Moving);
  EXPECT_DOUBLE_EQ(watch.settleSeconds, 5.0);

  // The command line wins, a repeated --region as a whole list.
  const ParsedOptions overridden = ParseRecordOptions(
      {"--config", config, "--sensitivity", "0.5%", "--min-area", "0.1%", "--region", "1,2,3,4"});
  ASSERT_EQ(overridden.action, Action::Record) << overridden.message.toStdString();
  const motion::DetectorSettings& mine = *overridden.options.motionWatch;
  EXPECT_DOUBLE_EQ(mine.scene.triggerShare, 0.005);
  EXPECT_EQ(mine.minObjectPixels, 0);
  EXPECT_DOUBLE_EQ(mine.scene.minObjectShare, 0.001);
  ASSERT_EQ(mine.regions.size(), 1u);
  EXPECT_EQ(mine.regions[0].x, 1);

  // Without any: the whole picture, normal sensitivity, the still background.
  const ParsedOptions plain = ParseRecordOptions({"test", "--motion-only"});
  ASSERT_TRUE(plain.options.motionWatch);
  EXPECT_TRUE(plain.options.motionWatch->regions.empty());
  EXPECT_TRUE(plain.options.motionWatch->mask.empty());
  EXPECT_EQ(plain.options.motionWatch->scene.background, motion::BackgroundModel::Still);
}

// The suite's one INI dialect: a value is what stands after the "=", a ';'
// and a backslash included; names in any case; comments are whole lines.
TEST(RecordOptions, TheConfigurationKeepsValuesAsWritten) {
  QTemporaryDir dir;
  const QString config = WriteConfig(dir,
                                     "; a comment\n"
                                     "# another\n"
                                     "Source = test\n"
                                     "OUTPUT = /rec/cam;1\\yard\n"
                                     "Segment = 30\n"
                                     "name-pattern = \"  cam_%H  \"\n");
  const ParsedOptions parsed = ParseRecordOptions({"--config", config});
  ASSERT_EQ(parsed.action, Action::Record) << parsed.message.toStdString();
  EXPECT_EQ(parsed.options.outputFolder, "/rec/cam;1\\yard");
  EXPECT_DOUBLE_EQ(parsed.options.segmentMinutes, 30);
  EXPECT_EQ(parsed.options.namePattern, "  cam_%H  ");

  const struct {
    QByteArray text;
    const char* says;
  } bad[] = {
      {"source = test\n[cam2]\nsource = test\n", "line 3: unknown setting \"[cam2] source\""},
      {"source = test\njust words\n", "line 2: not a setting"},
  };
  for (const auto& c : bad) {
    const ParsedOptions refused = ParseRecordOptions({"--config", WriteConfig(dir, c.text)});
    EXPECT_EQ(refused.action, Action::Error);
    EXPECT_TRUE(refused.message.contains(c.says)) << refused.message.toStdString();
  }
}

TEST(RecordOptions, TheInstalledSampleConfigurationIsAccepted) {
  const ParsedOptions parsed = ParseRecordOptions({"--config", SAMPLE_CONFIG});
  ASSERT_EQ(parsed.action, Action::Record) << parsed.message.toStdString();
  EXPECT_EQ(parsed.options.source, "test");
  EXPECT_EQ(parsed.options.outputFolder, "/var/lib/tamblet-record");
  EXPECT_EQ(parsed.options.maxDiskBytes, 20LL << 30);
  EXPECT_DOUBLE_EQ(parsed.options.segmentMinutes, 60);
}

TEST(RecordOptions, DefaultsAndActions) {
  // A bare argument is taken as the source, the same as source = test in a file.
  const ParsedOptions plain = ParseRecordOptions({"test"});
  ASSERT_EQ(plain.action, Action::Record);
  EXPECT_EQ(plain.options.source, "test");
  EXPECT_DOUBLE_EQ(plain.options.segmentMinutes, 60);
  EXPECT_EQ(plain.options.namePattern, "%Y-%m-%d_%H-%M-%S");
  EXPECT_EQ(plain.options.mode, headless::RecordMode::Continuous);
  EXPECT_EQ(ParseRecordOptions({"--list-sources"}).action, Action::ListSources);
  EXPECT_EQ(ParseRecordOptions({"--help"}).action, Action::Help);
}

// Which sources are copied and what the recorder asks of them.
TEST(RecordOptions, CopyWhereTheSourceOffersPackets) {
  using headless::SourceKind;
  using video::engine::capture::Delivery;
  using video::media::Container;
  struct Case {
    QStringList arguments;
    SourceKind kind;
    headless::VideoRoute route;
    Delivery delivery;
    std::optional<Container> container;
  } cases[] = {
      {{"rtsp://cam/s"}, SourceKind::Live, headless::VideoRoute::CopyWhereOffered, Delivery::Packets, {}},
      {{"/dev/video0"}, SourceKind::Live, headless::VideoRoute::CopyWhereOffered, Delivery::Packets, {}},
      {{"rtsp://cam/s", "--motion-only"}, SourceKind::Live, headless::VideoRoute::CopyWhereOffered,
       Delivery::PacketsAndReducedPictures, {}},
      // Regions and object sizes are in the source's pixels: whole pictures.
      {{"rtsp://cam/s", "--motion-only", "--region", "0,0,64,48"}, SourceKind::Live,
       headless::VideoRoute::CopyWhereOffered, Delivery::PacketsAndPictures, {}},
      {{"rtsp://cam/s", "--motion-only", "--min-area", "400"}, SourceKind::Live,
       headless::VideoRoute::CopyWhereOffered, Delivery::PacketsAndPictures, {}},
      // A stream given a size is scaled, so encoded.
      {{"rtsp://cam/s", "--size", "640x480"}, SourceKind::Live, headless::VideoRoute::CopyWhereOffered,
       Delivery::Pictures, {}},
      {{"cam.avi"}, SourceKind::File, headless::VideoRoute::CopyWhereOffered, Delivery::Pictures, {}},
      {{"cam.avi", "--codec", "COPY", "--container", "Mp4"}, SourceKind::File, headless::VideoRoute::Copy,
       Delivery::Packets, Container::Mp4},
      {{"rtsp://cam/s", "--codec", "h264", "--container", "mkv"}, SourceKind::Live, headless::VideoRoute::Encode,
       Delivery::Pictures, Container::Matroska},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = ParseRecordOptions(c.arguments);
    ASSERT_EQ(parsed.action, Action::Record) << c.arguments.join(' ').toStdString() << ": "
                                             << parsed.message.toStdString();
    EXPECT_EQ(parsed.options.route, c.route) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(headless::DeliveryFor(parsed.options, c.kind), c.delivery) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.options.container, c.container) << c.arguments.join(' ').toStdString();
  }
}

TEST(RecordOptions, BadValuesAreRefusedWithTheirOption) {
  QTemporaryDir dir;
  struct Case {
    QStringList arguments;
    QByteArray config;  // written and passed with --config when not empty
    const char* expected;
  };
  const Case cases[] = {
      {{}, {}, "no source"},
      {{"test", "--segment", "0"}, {}, "--segment 0"},
      {{"test", "--segment", "ten"}, {}, "--segment ten"},
      {{"test", "--max-disk", "lots"}, {}, "--max-disk lots"},
      {{"test", "--size", "640"}, {}, "--size 640"},
      {{"test", "--size", "99999x99999"}, {}, "--size 99999x99999"},
      {{"test", "--size", "8200x480"}, {}, "8192x8192"},
      {{"test", "--source", "v4l2:/dev/video0"}, {}, "give the source once"},
      {{"test", "--codec", "vp9"}, {}, "--codec vp9"},
      {{"test", "--container", "webm"}, {}, "--container webm"},
      {{"test", "--audio", "--container", "mp4"}, {}, "MP4 file holds no PCM sound"},
      {{"test", "--quality", "40"}, {}, "--quality 40"},
      {{"test", "--name-pattern", "../%H"}, {}, "--name-pattern"},
      {{"test", "--sensitivity", "loud"}, {}, "--sensitivity is low, normal, high"},
      {{"test", "--min-area", "0"}, {}, "--min-area is a number of pixels"},
      {{"test", "--settle", "-1"}, {}, "--settle is seconds above 0"},
      {{"test", "--region", "1,2,3"}, {}, "--region is x,y,width,height"},
      {{"test", "--mask", "/nonexistent/mask.png"}, {}, "cannot read the mask /nonexistent/mask.png"},
      {{}, "source = test\nregion = 0,0,10\n", "--region 0,0,10"},
      {{}, "source = test\nmoving-background = often\n", "--moving-background often"},
      {{"test", "--control", "brightness"}, {}, "--control brightness"},
      {{"test", "--no-such"}, {}, "no-such"},
      {{}, "source = test\nsegmnet = 5\n", "unknown setting \"segmnet\""},
      {{}, "source = test\nmotion-only = maybe\n", "--motion-only maybe"},
      {{"--config", "/nonexistent/record.conf"}, {}, "cannot read the configuration file"},
  };
  for (const Case& c : cases) {
    QStringList arguments = c.arguments;
    if (!c.config.isEmpty()) arguments << "--config" << WriteConfig(dir, c.config);
    const ParsedOptions parsed = ParseRecordOptions(arguments);
    EXPECT_EQ(parsed.action, Action::Error) << arguments.join(' ').toStdString();
    EXPECT_TRUE(parsed.message.contains(c.expected))
        << arguments.join(' ').toStdString() << " gave: " << parsed.message.toStdString();
  }
}

// Units are powers of 1024, in either case and with or without "iB"; fractions are allowed. Sizes
// from 20G up need 64 bits. Empty text, a negative size and an unknown unit all give -1, so
// callers must check for it before using the result as a limit.
TEST(RecordOptions, ByteSizes) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"123", 123}, {"2K", 2048}, {"500M", 524288000}, {"20G", 21474836480},
      {"1TiB", 1099511627776}, {"1.5g", 1610612736}, {"", -1}, {"-5G", -1}, {"5X", -1},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(headless::ParseByteSize(text), bytes) << text;
}

}  // namespace

namespace {

TEST(RecordOptions, APasswordComesFromAFileOrASystemdCredential) {
  QTemporaryDir dir;
  auto write = [&](const QString& name, const QByteArray& text) {
    QDir().mkpath(QFileInfo(dir.filePath(name)).path());
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return dir.filePath(name);
  };
  const QString passwordFile = write("camera.password", "s3cret\n");
  write("credentials/camera-password", "fr0m-systemd\r\n");
  const QString config = write("cam.conf", "source = rtsp://admin@cam/stream\npassword-file = camera.password\n");
  const QString credentials = dir.filePath("credentials");
  struct Case {
    const char* name;
    QStringList arguments;
    QString credentialsDirectory;  // empty: unset
    const char* source;            // null: an error
    const char* error;
  };
  const Case cases[] = {
      {"a file beside the configuration", {"--config", config}, {}, "rtsp://admin:s3cret@cam/stream", nullptr},
      {"a systemd credential", {"rtsp://admin@cam/s", "--password-credential", "camera-password"}, credentials,
       "rtsp://admin:fr0m-systemd@cam/s", nullptr},
      {"no credentials from systemd", {"rtsp://admin@cam/s", "--password-credential", "camera-password"}, {},
       nullptr, "$CREDENTIALS_DIRECTORY is not set"},
      {"a credential name with a folder", {"rtsp://admin@cam/s", "--password-credential", "../camera.password"},
       credentials, nullptr, "give the credential's name"},
      {"no user in the URL", {"rtsp://cam/s", "--password-file", passwordFile}, {}, nullptr, "names no user"},
      {"a password in the URL already", {"rtsp://admin:x@cam/s", "--password-file", passwordFile}, {}, nullptr,
       "holds one already"},
      {"a file that is not there", {"rtsp://admin@cam/s", "--password-file", dir.filePath("none")}, {}, nullptr,
       "cannot read the password"},
      {"both", {"--config", config, "--password-credential", "camera-password"}, credentials, nullptr, "not both"},
  };
  for (const Case& c : cases) {
    if (c.credentialsDirectory.isEmpty()) qunsetenv("CREDENTIALS_DIRECTORY");
    else qputenv("CREDENTIALS_DIRECTORY", c.credentialsDirectory.toUtf8());
    const ParsedOptions parsed = ParseRecordOptions(c.arguments);
    if (c.source) {
      EXPECT_EQ(parsed.action, Action::Record) << c.name << ": " << parsed.message.toStdString();
      EXPECT_EQ(parsed.options.source, c.source) << c.name;
      EXPECT_FALSE(parsed.options.recorderName.contains("s3cret")) << c.name;
    } else {
      EXPECT_EQ(parsed.action, Action::Error) << c.name;
      EXPECT_NE(parsed.message.indexOf(c.error), -1) << c.name << ": " << parsed.message.toStdString();
    }
    EXPECT_FALSE(parsed.message.contains("s3cret") || parsed.message.contains("fr0m-systemd")) << c.name;
  }
  qunsetenv("CREDENTIALS_DIRECTORY");
}

}  // namespace
