// Choosing the spool, and files that are not spools: Init answers false with
// its own code, nothing crashes, nothing is written; a truncated recording
// plays up to where it breaks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <unistd.h>

#include "tests/engine/engine_test_support.h"

namespace {

using Codec = test::SyntheticSpec::Codec;
using enginetest::MakeEngine;
using enginetest::ScriptedChoices;
using enginetest::Spec;
using video::VideoError;

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(Spec(Path("good.avi").toStdString(), Codec::Mjpeg, 30), test::PaintIndex,
                                          &error))
        << error;
  }
  QString Path(const QString& name) const { return dir_.filePath(name); }
  void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  QByteArray Read(const QString& name) {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir dir_;
};

TEST_F(BadInput, InitRefusesWhatIsNotASpool) {
  WriteFile("empty.avi", {});
  WriteFile("text.avi", "This is not a video, only text that pretends to be one.\n");
  WriteFile("cut.avi", Read("good.avi").left(3000));  // header and a frame or two, no index
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticAudioOnly(Path("tone.wav").toStdString(), 500, &error)) << error;
  ASSERT_TRUE(test::WriteSyntheticVideo(Spec(Path("whole.mp4").toStdString(), Codec::H264BFrames, 30),
                                        test::PaintIndex, &error));
  // MP4 keeps its index at the end: cut short, it cannot be opened at all.
  WriteFile("cut.mp4", Read("whole.mp4").left(Read("whole.mp4").size() / 2));
  WriteFile("locked.avi", Read("good.avi"));
  QFile::setPermissions(Path("locked.avi"), QFileDevice::Permissions());
  QDir(dir_.path()).mkdir("folder.avi");

  struct Case {
    const char* name;
    QString file;
    VideoError error;
  };
  const Case cases[] = {
      {"zero bytes", "empty.avi", VideoError::NotAVideo},
      {"text named .avi", "text.avi", VideoError::NotAVideo},
      {"audio only", "tone.wav", VideoError::NotAVideo},
      {"mp4 cut in half", "cut.mp4", VideoError::NotAVideo},
      {"missing", "gone.avi", VideoError::FileMissing},
      {"a folder", "folder.avi", VideoError::FileNotReadable},
      {"no permission", "locked.avi", VideoError::FileNotReadable},
  };
  const QStringList before = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (QString(c.name) == "no permission" && ::geteuid() == 0) continue;  // root reads everything
    auto engine = MakeEngine({Path(c.file)});
    EXPECT_FALSE(engine->Init());
    EXPECT_EQ(engine->LastError(), static_cast<int>(c.error));
    EXPECT_EQ(engine->FrameCount(), 0);
    const video::ImageHandle image = engine->CreateImage();
    EXPECT_EQ(engine->ImageWidth(image), 320);  // no source: the default size
    EXPECT_EQ(engine->Capture(image), 0);
    EXPECT_EQ(engine->LastError(), static_cast<int>(VideoError::NoSource));
    EXPECT_FALSE(engine->StepBack());
    EXPECT_TRUE(engine->Close());
  }
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
  EXPECT_EQ(Read("cut.avi").size(), 3000);
}

TEST_F(BadInput, TruncatedAviPlaysUpToWhereItBreaks) {
  const QByteArray whole = Read("good.avi");
  WriteFile("cut.avi", whole.left(whole.size() * 6 / 10));
  auto engine = MakeEngine({Path("cut.avi")});
  ASSERT_TRUE(engine->Init()) << engine->LastError();
  const int count = engine->FrameCount();
  EXPECT_GT(count, 10);
  EXPECT_LT(count, 30);
  const video::ImageHandle image = engine->CreateImage();
  int shown = 0;
  // The editor's loop: capture until CurrentFrame reaches FrameCount.
  for (int tick = 0; tick < 100 && engine->CurrentFrame() < engine->FrameCount(); ++tick) {
    if (engine->Capture(image) > 0) {
      cv::Mat& bgr = engine->Images().Get(image)->pixels;
      EXPECT_EQ(test::IndexOfFrame(bgr), engine->CurrentFrame() - 1);
      ++shown;
    }
  }
  EXPECT_EQ(engine->CurrentFrame(), count);
  EXPECT_GE(shown, count - 1);  // the last, cut frame may be lost
  EXPECT_EQ(engine->Capture(image), 0);
}

TEST_F(BadInput, SpoolCutShortWhileOpenEndsPlayingGracefully) {
  // Frames large enough that the file does not sit in the reader's buffer.
  std::string error;
  ASSERT_TRUE(test::WriteSyntheticVideo(Spec(Path("shrinking.avi").toStdString(), Codec::RawVideo, 30, 320, 240),
                                        test::PaintIndex, &error));
  const qint64 fullBytes = QFileInfo(Path("shrinking.avi")).size();
  auto engine = MakeEngine({Path("shrinking.avi")});
  ASSERT_TRUE(engine->Init());
  ASSERT_EQ(engine->FrameCount(), 30);
  const video::ImageHandle image = engine->CreateImage();
  ASSERT_EQ(engine->Capture(image), 1);
  // Another program cuts the file to a third while it is open.
  ASSERT_TRUE(QFile::resize(Path("shrinking.avi"), fullBytes / 3));
  int read = 1;
  for (int tick = 0; tick < 100 && engine->CurrentFrame() < engine->FrameCount(); ++tick)
    if (engine->Capture(image) > 0) ++read;
  EXPECT_EQ(engine->CurrentFrame(), 30);  // playing still reaches the end
  EXPECT_LT(read, 30);
  EXPECT_NE(engine->LastError(), 0);
  // Going back into the part that is still there works again.
  EXPECT_TRUE(engine->RewindSource());
  EXPECT_EQ(engine->Capture(image), 1);
  EXPECT_EQ(test::IndexOfFrame(engine->Images().Get(image)->pixels), 0);
}

TEST_F(BadInput, StartupFileFirstThenTheDialog) {
  auto choices = std::make_unique<ScriptedChoices>(QStringList{Path("good.avi")});
  ScriptedChoices* asked = choices.get();
  video::engine::VideoEngine engine;
  engine.SetChoices(std::move(choices));
  engine.SetMode(1);
  engine.SetStartupFile(Path("good.avi"));
  EXPECT_TRUE(engine.Init());
  EXPECT_EQ(asked->asked, 0);
  EXPECT_EQ(engine.FrameCount(), 30);
  EXPECT_TRUE(engine.Close());
  EXPECT_EQ(engine.FrameCount(), 0);
  EXPECT_TRUE(engine.Init());  // the second time asks
  EXPECT_EQ(asked->asked, 1);
  EXPECT_FALSE(engine.Init());  // the user cancels
  EXPECT_EQ(engine.LastError(), static_cast<int>(VideoError::NoFileChosen));
}

}  // namespace
