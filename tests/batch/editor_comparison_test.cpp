// The same spool spliced by the editor (its main window on the real engine,
// played tick by tick) and by the batch splicer with the same settings: the
// same clip names holding the same frames.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <memory>

#include "batch/job/file_job.h"
#include "editor/shell/editor_dialogs.h"
#include "editor/shell/frm_main.h"
#include "editor/shell/frame_coordinator.h"
#include "tests/batch/burst_video.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/user_choices.h"
#include "video/engine/video_engine.h"

namespace batch {
namespace {

// Both prompts answer at once, so no modal window can hold up an unattended run; the clip folder
// goes in through txtSpliceDir instead.
class NoDialogs : public editor::EditorDialogs {
 public:
  QString SaveOutputFile(QWidget*) override { return {}; }
  QString BrowseFolder(QWidget*) override { return {}; }
};

class SpoolChoice : public video::engine::UserChoices {
 public:
  explicit SpoolChoice(QString spool) : spool_(std::move(spool)) {}
  // Clicking Initialize gets the given path from here in place of a file chosen by hand.
  QString ChooseSpool(QWidget*) override { return spool_; }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }

 private:
  QString spool_;
};

// Plays the spool through the editor with splicing on, drop on threshold.
void SpliceInEditor(const QString& spool, const QString& folder, int triggerLevel) {
  // The order of these locals matters: tools takes the engine's images and the window takes
  // engine, tools and dialogs, so the window must be destroyed first, as it is when locals go in
  // reverse.
  video::engine::VideoEngine engine;
  engine.SetChoices(std::make_unique<SpoolChoice>(spool));
  video::engine::OpenCvImageTools tools(engine.Images());
  NoDialogs dialogs;
  // A fresh program folder for each call, so nothing left by an earlier run can be in it.
  QTemporaryDir programFolder;
  editor::FrmMainOptions options;
  options.programFolder = programFolder.path();
  options.splash = editor::SplashMode::Skip;
  editor::FrmMain window(engine, tools, dialogs, options);
  editor::EditorWidgets& w = window.Widgets();
  w.Initialize->click();
  // A fatal assertion leaves only this helper; the test goes on and then fails on the clip lists.
  ASSERT_TRUE(w.btnStart->isEnabled());
  QDir().mkpath(folder);
  w.CheckMotion->click();
  w.CheckDropThreshold->click();
  w.txtSpliceDir->setText(folder);
  w.SliderTrigger->setValue(triggerLevel);
  w.btnStart->click();
  // Ticks are called by hand, so playing needs no event loop and no real time. The window ends the
  // loop by stopping its timer; the cap keeps a spool that never ends from hanging the test.
  for (int ticks = 0; w.CaptureTimer->isActive() && ticks < 100000; ++ticks) window.Coordinator().Tick();
  w.btnClose->click();
}

TEST(EditorComparison, BatchClipsAreTheEditorsClipsFrameForFrame) {
  struct Case {
    const char* spool;
    test::SyntheticSpec::Codec codec;
  };
  // Motion JPEG codes each picture alone, while B frames are stored out of display order, so the
  // second case also checks reordering.
  for (const Case c : {Case{"spool.avi", test::SyntheticSpec::Codec::Mjpeg},
                       Case{"spool.mp4", test::SyntheticSpec::Codec::H264BFrames}}) {
    SCOPED_TRACE(c.spool);
    QTemporaryDir dir;
    const QString spool = dir.filePath(c.spool);
    std::string error;
    // A kept splice, one too short to keep, and two close together.
    ASSERT_TRUE(test_support::WriteBurstVideo(
        {spool.toStdString(), 110, {{10, 22}, {40, 42}, {60, 70}, {74, 90}}, c.codec}, &error))
        << error;

    const QString editorFolder = dir.filePath("editor");
    SpliceInEditor(spool, editorFolder, 128);

    JobSettings job;
    job.splice.dropMode = DropMode::Threshold;
    job.splice.dropValue = 2;  // the editor's start value
    job.splice.triggerLevel = 128;
    FileProgress progress;
    const std::atomic<bool> cancel{false};
    const std::string batchFolder = dir.filePath("batch").toStdString();
    const FileResult result = RunFileJob(spool.toStdString(), batchFolder, job, progress, cancel);
    ASSERT_EQ(result.status, FileResult::Status::Ok) << result.message;

    // The editor's folder is filtered by clip name but the batch folder is listed whole, so a
    // stray file from the batch job fails the comparison.
    const QStringList editorClips = QDir(editorFolder).entryList({"KQZT_*.avi"}, QDir::Files, QDir::Name);
    const QStringList batchClips =
        QDir(QString::fromStdString(batchFolder)).entryList(QDir::Files, QDir::Name);
    // Names carry the burst's first frame plus one: 10, 60 and 74 give 11, 61 and 75, and the
    // burst at 40 leaves no clip. Fixed names also stop two empty folders from passing as equal.
    EXPECT_EQ(batchClips, QStringList({"KQZT_11.avi", "KQZT_61.avi", "KQZT_75.avi"}));
    ASSERT_EQ(batchClips, editorClips);
    for (const QString& name : batchClips) {
      SCOPED_TRACE(name.toStdString());
      const auto fromEditor = test::DecodeAllFrames(QDir(editorFolder).filePath(name).toStdString());
      const auto fromBatch = test::DecodeAllFrames(batchFolder + "/" + name.toStdString());
      ASSERT_EQ(fromBatch.size(), fromEditor.size());
      // Two clips that both decode to nothing would have equal sizes and skip the loop below.
      ASSERT_FALSE(fromBatch.empty());
      for (std::size_t i = 0; i < fromBatch.size(); ++i)
        ASSERT_EQ(cv::norm(fromBatch[i], fromEditor[i], cv::NORM_INF), 0.0) << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace batch
