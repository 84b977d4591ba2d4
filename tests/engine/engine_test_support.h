#pragma once
// Shared pieces of the engine tests: scripted user choices, and an engine in
// file mode on a synthetic file.

#include <QStringList>
#include <memory>

#include "tests/support/synthetic_video.h"
#include "video/engine/user_choices.h"
#include "video/engine/video_engine.h"

namespace enginetest {

// Answers from a list; an exhausted list answers "cancelled".
class ScriptedChoices : public video::engine::UserChoices {
 public:
  explicit ScriptedChoices(QStringList answers) : answers_(std::move(answers)) {}
  QString ChooseSpool(QWidget*) override { return Next(); }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override { return Next(); }
  int asked = 0;

 private:
  QString Next() {
    ++asked;
    return answers_.isEmpty() ? QString() : answers_.takeFirst();
  }
  QStringList answers_;
};

// An engine in file mode whose dialogs answer from `answers`.
inline std::unique_ptr<video::engine::VideoEngine> MakeEngine(QStringList answers = {}) {
  auto engine = std::make_unique<video::engine::VideoEngine>();
  engine->SetChoices(std::make_unique<ScriptedChoices>(std::move(answers)));
  engine->SetMode(1);
  return engine;
}

inline test::SyntheticSpec Spec(const std::string& path, test::SyntheticSpec::Codec codec, int frames,
                                int width = 64, int height = 48) {
  test::SyntheticSpec spec;
  spec.path = path;
  spec.codec = codec;
  spec.frameCount = frames;
  spec.width = width;
  spec.height = height;
  return spec;
}

}  // namespace enginetest
