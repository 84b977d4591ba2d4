#include "editor/analysis/frame_pipeline.h"

#include <QCheckBox>
#include <QScopedValueRollback>
#include <QSlider>

#include "editor/analysis/view_recorder.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/image_box.h"
#include "editor/splicer/motion_splicer.h"
#include "editor/splicer/splice_rules.h"

namespace editor {

namespace {

// The stamps on the Motion view and the snapshot caption share this style.
constexpr std::int16_t kStampSizePt = 10;

std::int16_t SliderValue(const QSlider* slider) { return static_cast<std::int16_t>(slider->value()); }

}  // namespace

FramePipeline::FramePipeline(EditorContext& ctx, ViewRecorder& recorder, MotionSplicer& splicer)
    : ctx_(ctx), recorder_(recorder), splicer_(splicer) {}

bool FramePipeline::YieldKeeps(std::uint32_t generation) {
  ctx_.Yield();
  // A Stop, Spool Unload or Spool Load run during the yield may have released
  // the buffers this frame works on: stop before touching any handle.
  return ctx_.state.spoolGeneration == generation;
}

bool FramePipeline::PauseBetweenStages(std::uint32_t generation) {
  if (!YieldKeeps(generation)) return false;
  ctx_.Repaint();
  return YieldKeeps(generation);
}

void FramePipeline::Show(ImageBox* box, video::ImageHandle image, QCheckBox* recordBox) {
  box->SetPicture(ctx_.video.GetPicture(image));
  recorder_.WriteRule(recordBox, image);
}

void FramePipeline::AnalyseFrame() {
  const QScopedValueRollback<bool> running(running_, true);
  const std::uint32_t generation = ctx_.state.spoolGeneration;

  ctx_.video.Capture(ctx_.state.images.GreyImage);
  if (!YieldKeeps(generation)) return;
  MotionStage();
  if (!PauseBetweenStages(generation)) return;
  EdgeStage();
  if (!PauseBetweenStages(generation)) return;
  TopologyStage();
  if (!PauseBetweenStages(generation)) return;
  ThresholdStage();
  if (!PauseBetweenStages(generation)) return;
  splicer_.DisplayMotion();
}

void FramePipeline::MotionStage() {
  const auto& im = ctx_.state.images;
  if (!ctx_.tools.MotionImage(im.GreyImage, im.result_image1)) return;
  const std::int32_t width = ctx_.video.ImageWidth(im.result_image1);
  const std::int32_t height = ctx_.video.ImageHeight(im.result_image1);
  const std::int32_t sum = ctx_.tools.SumRect(im.result_image1, 0, 0, width, height);
  ctx_.state.MotionDelta = rules::MotionDeltaFromSum(sum);
  // The stamps are drawn after the sum, so they never count in the delta.
  ctx_.tools.SetTextStyle(im.result_image1, QStringLiteral("Arial"), kStampSizePt, 255, 127, 127);
  ctx_.tools.DrawText(im.result_image1, QStringLiteral("Lumivance\u2122 Delta:") + QString::number(ctx_.state.MotionDelta),
                      5, 10);
  ctx_.tools.DrawText(im.result_image1, QStringLiteral("Frame: ") + QString::number(ctx_.video.CurrentFrame()), 5, 20);
  Show(ctx_.w.Motion, im.result_image1, ctx_.w.CheckM);
}

void FramePipeline::EdgeStage() {
  const auto& im = ctx_.state.images;
  if (!ctx_.tools.SobelFilter(im.GreyImage, im.SobelFilterImage)) return;
  if (!ctx_.tools.BandFilter(im.SobelFilterImage, 0, 255, im.result_image2)) return;
  Show(ctx_.w.SobelFil, im.result_image2, ctx_.w.CheckE);
}

void FramePipeline::TopologyStage() {
  const auto& im = ctx_.state.images;
  if (!ctx_.tools.TopologyImage(im.GreyImage, im.SobelFilterImage, im.result_image4)) return;
  const std::int16_t low = SliderValue(ctx_.w.SliderTopLow);
  const std::int16_t high = SliderValue(ctx_.w.SliderTopHigh);
  if (!ctx_.tools.BandFilter(im.result_image4, low, high, im.result_image3)) return;
  Show(ctx_.w.SobelMag, im.result_image3, ctx_.w.CheckF);
}

void FramePipeline::ThresholdStage() {
  const auto& im = ctx_.state.images;
  const std::int16_t level = SliderValue(ctx_.w.SliderThreshold);
  if (!ctx_.tools.ApplyThreshold(im.GreyImage, level, im.result_image4)) return;
  Show(ctx_.w.Threshold, im.result_image4, ctx_.w.CheckT);
}

}  // namespace editor
