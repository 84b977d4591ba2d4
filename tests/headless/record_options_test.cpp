// Options from the command line and from an INI configuration file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "headless/record_options.h"

namespace {

using headless::ParsedOptions;
using headless::ParseRecordOptions;
using Action = ParsedOptions::Action;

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
  const ParsedOptions parsed = ParseRecordOptions({"--config", config, "--segment", "0.5"});
  ASSERT_EQ(parsed.action, Action::Record) << parsed.message.toStdString();
  const headless::RecordOptions& o = parsed.options;
  EXPECT_EQ(o.source, "rtsp://cam.local:554/stream?a=1,b=2");
  EXPECT_EQ(o.outputFolder, "/var/lib/rec");
  EXPECT_EQ(o.namePattern, "cam1/%Y-%m-%d_%H-%M-%S");
  EXPECT_DOUBLE_EQ(o.segmentMinutes, 0.5);
  EXPECT_EQ(o.maxDiskBytes, 1610612736);
  EXPECT_DOUBLE_EQ(o.keepDays, 30);
  EXPECT_EQ(o.mode, headless::RecordMode::MotionOnly);
  EXPECT_DOUBLE_EQ(o.beforeSeconds, 3);
  EXPECT_DOUBLE_EQ(o.afterSeconds, 5);
  EXPECT_EQ(o.compression.codec, video::engine::capture::VideoCodec::H264);
  EXPECT_EQ(o.compression.quality, 23);
  EXPECT_EQ(o.cameraControls, (QStringList{"brightness=140", "power_line_frequency=50 Hz"}));
  // Repeated on the command line, the command line's list wins whole.
  const ParsedOptions twice =
      ParseRecordOptions({"--config", config, "--control", "gain=3", "--control", "zoom=1"});
  EXPECT_EQ(twice.options.cameraControls, (QStringList{"gain=3", "zoom=1"}));
}

TEST(RecordOptions, TheInstalledSampleConfigurationIsAccepted) {
  const ParsedOptions parsed = ParseRecordOptions({"--config", SAMPLE_CONFIG});
  ASSERT_EQ(parsed.action, Action::Record) << parsed.message.toStdString();
  EXPECT_EQ(parsed.options.source, "test");
  EXPECT_EQ(parsed.options.outputFolder, "/var/lib/tamblet-record");
  EXPECT_EQ(parsed.options.maxDiskBytes, 20LL << 30);
}

TEST(RecordOptions, DefaultsAndActions) {
  const ParsedOptions plain = ParseRecordOptions({"test"});
  ASSERT_EQ(plain.action, Action::Record);
  EXPECT_EQ(plain.options.source, "test");
  EXPECT_DOUBLE_EQ(plain.options.segmentMinutes, 60);
  EXPECT_EQ(plain.options.namePattern, "%Y-%m-%d_%H-%M-%S");
  EXPECT_EQ(plain.options.mode, headless::RecordMode::Continuous);
  EXPECT_EQ(ParseRecordOptions({"--list-sources"}).action, Action::ListSources);
  EXPECT_EQ(ParseRecordOptions({"--help"}).action, Action::Help);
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
      {{"test", "--codec", "vp9"}, {}, "--codec vp9"},
      {{"test", "--quality", "40"}, {}, "--quality 40"},
      {{"test", "--name-pattern", "../%H"}, {}, "--name-pattern"},
      {{"test", "--motion-level", "-1"}, {}, "--motion-level"},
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

TEST(RecordOptions, ByteSizes) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"123", 123}, {"2K", 2048}, {"500M", 524288000}, {"20G", 21474836480},
      {"1TiB", 1099511627776}, {"1.5g", 1610612736}, {"", -1}, {"-5G", -1}, {"5X", -1},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(headless::ParseByteSize(text), bytes) << text;
}

}  // namespace
