// The options that choose and tune the detector.

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "batch/batch_options.h"
#include "batch/job/detector_options.h"

namespace batch {
namespace {

// The list is taken by value, so putting the program's name in front, where a real command line
// has it, leaves the caller's arguments as they were for later messages.
ParsedCommandLine Parse(QStringList arguments) {
  arguments.prepend("ordvane-splice");
  return ParseCommandLine(arguments, 2);
}

TEST(DetectorOptions, SceneByDefaultEditorOnRequest) {
  // The scene detector's splices end when the motion is over, unless a
  // fixed length is asked for.
  for (const QStringList& arguments : {QStringList{"a.avi"}, QStringList{"--detector", "scene", "a.avi"}}) {
    const ParsedCommandLine scene = Parse(arguments);
    ASSERT_EQ(scene.outcome, ParsedCommandLine::Outcome::Run) << scene.text;
    EXPECT_EQ(scene.options.job.detector.kind, DetectorKind::Scene);
    EXPECT_EQ(scene.options.job.splice.dropMode, DropMode::Threshold);
    EXPECT_EQ(scene.options.job.detector.scene.background, BackgroundModel::Still);
    // Leaving pictures out can miss a short motion: only when asked.
    EXPECT_EQ(scene.options.job.detector.looking, ScanLooking::EveryPicture);
  }
  EXPECT_EQ(Parse({"--skim", "a.avi"}).options.job.detector.looking, ScanLooking::LessWhileQuiet);
  const ParsedCommandLine editor = Parse({"--detector", "editor", "a.avi"});
  ASSERT_EQ(editor.outcome, ParsedCommandLine::Outcome::Run) << editor.text;
  EXPECT_EQ(editor.options.job.detector.kind, DetectorKind::Editor);
  EXPECT_EQ(editor.options.job.splice.dropMode, DropMode::Seconds);
  const ParsedCommandLine fixed = Parse({"--detector", "scene", "--drop-seconds", "4", "a.avi"});
  EXPECT_EQ(fixed.options.job.splice.dropMode, DropMode::Seconds);
  EXPECT_EQ(fixed.options.job.splice.dropValue, 4);

  const ParsedCommandLine page = Parse({"--detector", "scene", "--report", "r.HTML", "a.avi"});
  ASSERT_EQ(page.outcome, ParsedCommandLine::Outcome::Run) << page.text;
  EXPECT_TRUE(page.options.job.traceMeasures);
  EXPECT_EQ(page.options.job.pictures, PictureMaking::Thumbnails);
  EXPECT_FALSE(Parse({"--report", "r.json", "a.avi"}).options.job.traceMeasures);

  // The help states the settle time the detector uses.
  for (const QCommandLineOption& option : DetectorCommandLineOptions())
    if (option.names().contains("settle"))
      EXPECT_TRUE(option.description().contains(QString("(default %1)").arg(kDefaultSettleSeconds)))
          << option.description().toStdString();
}

TEST(DetectorOptions, ValuesAndMistakes) {
  struct Case {
    QStringList arguments;
    const char* error;  // part of the message; empty when the line is fine
    double triggerShare = -1;    // checked when >= 0
    double minObjectShare = -1;  // checked when >= 0
    int minObjectPixels = -1;    // checked when >= 0
    int regions = -1;            // checked when >= 0
    double settleSeconds = -1;   // checked when >= 0
  };
  const Case cases[] = {
      {{"--detector", "Scene", "a.avi"}, ""},
      {{"--detector", "motion", "a.avi"}, "--detector is \"editor\" or \"scene\""},
      {{"--detector", "editor", "--sensitivity", "high", "a.avi"},
       "--sensitivity tunes the scene detector: add --detector scene"},
      {{"--detector", "editor", "--region", "0,0,10,10", "a.avi"}, "--region tunes the scene detector"},
      {{"--detector", "editor", "--moving-background", "a.avi"}, "--moving-background tunes the scene detector"},
      {{"--detector", "scene", "--trigger", "50", "a.avi"}, "--trigger is the editor detector's level"},
      {{"--trigger", "50", "a.avi"}, "--trigger is the editor detector's level: add --detector editor"},
      {{"--detector", "editor", "--trigger", "50", "a.avi"}, ""},
      {{"--detector", "scene", "--sensitivity", "low", "a.avi"}, "", 0.005},
      {{"--detector", "scene", "--sensitivity", "normal", "a.avi"}, "", 0.001},
      {{"--detector", "scene", "--sensitivity", "HIGH", "a.avi"}, "", 0.0003},
      {{"--detector", "scene", "--sensitivity", "0.5%", "a.avi"}, "", 0.005},
      {{"--detector", "scene", "--sensitivity", "2", "a.avi"}, "", 0.02},
      {{"--detector", "scene", "--sensitivity", "0%", "a.avi"}, "--sensitivity is low, normal, high"},
      {{"--detector", "scene", "--sensitivity", "101%", "a.avi"}, "--sensitivity is low, normal, high"},
      {{"--detector", "scene", "--sensitivity", "loud", "a.avi"}, "--sensitivity is low, normal, high"},
      {{"--detector", "scene", "a.avi"}, "", -1, 0.0005, 0},
      {{"--detector", "scene", "--min-area", "400", "a.avi"}, "", -1, -1, 400},
      {{"--detector", "scene", "--min-area", "0.2%", "a.avi"}, "", -1, 0.002, 0},
      {{"--detector", "scene", "--min-area", "0", "a.avi"}, "--min-area is a number of pixels"},
      {{"--detector", "scene", "--min-area", "2.5", "a.avi"}, "--min-area is a number of pixels"},
      {{"--detector", "scene", "--min-area", "big", "a.avi"}, "--min-area is a number of pixels"},
      {{"--detector", "scene", "--region", "10,20,30,40", "--region", " 0, 0, 5, 5 ", "a.avi"}, "", -1, -1, -1, 2},
      {{"--detector", "scene", "--region", "10,20,0,40", "a.avi"}, "--region is x,y,width,height"},
      {{"--detector", "scene", "--region", "10,20,30", "a.avi"}, "--region is x,y,width,height"},
      {{"--detector", "scene", "--region", "-1,0,30,30", "a.avi"}, "--region is x,y,width,height"},
      {{"--detector", "scene", "--mask", "/no/such/mask.png", "a.avi"}, "cannot read the mask /no/such/mask.png"},
      {{"--detector", "scene", "a.avi"}, "", -1, -1, -1, -1, kDefaultSettleSeconds},
      {{"--detector", "scene", "--settle", "0.5", "a.avi"}, "", -1, -1, -1, -1, 0.5},
      {{"--detector", "scene", "--settle", "0", "a.avi"}, "--settle is seconds above 0"},
      {{"--detector", "scene", "--settle", "soon", "a.avi"}, "--settle is seconds above 0"},
      {{"--detector", "editor", "--settle", "3", "a.avi"}, "--settle tunes the scene detector"},
      {{"--settle", "3", "a.avi"}, "", -1, -1, -1, -1, 3},
      {{"--detector", "editor", "--skim", "a.avi"}, "--skim tunes the scene detector"},
      {{"--skim", "--exact", "a.avi"}, "--skim leaves pictures out, which --exact needs"},
      {{"--skim", "--moving-background", "a.avi"}, "--skim leaves pictures out, which --moving-background needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const ParsedCommandLine parsed = Parse(c.arguments);
    const bool ok = std::string(c.error).empty();
    ASSERT_EQ(parsed.outcome == ParsedCommandLine::Outcome::Run, ok) << parsed.text;
    if (!ok) {
      EXPECT_NE(parsed.text.find(c.error), std::string::npos) << parsed.text;
      continue;
    }
    const DetectorSettings& d = parsed.options.job.detector;
    if (c.triggerShare >= 0) {
      EXPECT_DOUBLE_EQ(d.scene.triggerShare, c.triggerShare);
    }
    if (c.minObjectShare >= 0) {
      EXPECT_DOUBLE_EQ(d.scene.minObjectShare, c.minObjectShare);
    }
    if (c.minObjectPixels >= 0) {
      EXPECT_EQ(d.minObjectPixels, c.minObjectPixels);
    }
    if (c.regions >= 0) {
      EXPECT_EQ(static_cast<int>(d.regions.size()), c.regions);
    }
    if (c.settleSeconds >= 0) {
      EXPECT_DOUBLE_EQ(d.settleSeconds, c.settleSeconds);
    }
  }
}

// One image serves for both masks: it is saved all black first, then again with its upper 15 of 30
// rows painted white. PNG is lossless, so the pixels come back exactly.
TEST(DetectorOptions, MaskIsReadOnceAndMustWatchSomething) {
  QTemporaryDir folder;
  QImage mask(40, 30, QImage::Format_RGB32);
  mask.fill(Qt::black);
  const QString black = folder.filePath("black.png");
  ASSERT_TRUE(mask.save(black));
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 40; ++x) mask.setPixel(x, y, qRgb(255, 255, 255));
  const QString half = folder.filePath("half.png");
  ASSERT_TRUE(mask.save(half));

  // An all-black mask would leave the detector nothing to watch, so it is an error on the command
  // line already and not a run that finds no motion.
  const ParsedCommandLine none = Parse({"--detector", "scene", "--mask", black, "a.avi"});
  EXPECT_EQ(none.outcome, ParsedCommandLine::Outcome::Error);
  EXPECT_NE(none.text.find("has no white part"), std::string::npos) << none.text;

  const ParsedCommandLine top = Parse({"--detector", "scene", "--mask", half, "a.avi"});
  ASSERT_EQ(top.outcome, ParsedCommandLine::Outcome::Run) << top.text;
  // The pixels themselves are in the parsed options, not just the path.
  const cv::Mat& read = top.options.job.detector.mask;
  // cv::Size is width then height, while at() takes the row first: (29, 39) is the bottom right
  // corner, in the black half. With unequal sides, swapped dimensions would show.
  ASSERT_EQ(read.size(), cv::Size(40, 30));
  EXPECT_EQ(read.at<std::uint8_t>(0, 0), 255);
  EXPECT_EQ(read.at<std::uint8_t>(29, 39), 0);
}

}  // namespace
}  // namespace batch
