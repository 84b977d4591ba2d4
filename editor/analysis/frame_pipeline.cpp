/*
 * Takes one grabbed frame through four image stages in a fixed order and hands each finished
 * picture to the port. The order matters because the stages share buffers: Topology reads the
 * Sobel image that EdgeStage leaves behind, and Threshold writes over the buffer Topology used for
 * its intermediate result. Between stages the window gets control, and the frame ends at the first
 * yield that answers false, before another handle is used.
 */
#include "editor/analysis/frame_pipeline.h"

#include "editor/splicer/splice_rules.h"

namespace editor {

namespace {

// The stamps on the Motion view and the snapshot caption share this style.
constexpr std::int16_t kStampSizePt = 10;

// Yield, repaint, yield; false when the frame was given up meanwhile.
bool BetweenStages(AnalysisPort& port) {
  // Both answers count: events run by either yield may unload the spool, and after a false one not
  // even the repaint happens.
  if (!port.Yield()) return false;
  port.Repaint();
  return port.Yield();
}

}  // namespace

void FramePipeline::Show(AnalysisView view, video::ImageHandle image, AnalysisPort& port) {
  port.ViewReady(view, image, video_.GetPicture(image));
}

Analysis FramePipeline::AnalyseFrame(const AnalysisImages& images, AnalysisPort& port) {
  Analysis result;
  video_.Capture(images.GreyImage);
  if (!port.Yield()) return result;
  // Stored before the next yield is asked, so a frame given up later still reports its measured
  // delta, with completed left false.
  result.motionDelta = MotionStage(images, port);
  if (!BetweenStages(port)) return result;
  EdgeStage(images, port);
  if (!BetweenStages(port)) return result;
  TopologyStage(images, port);
  if (!BetweenStages(port)) return result;
  ThresholdStage(images, port);
  if (!BetweenStages(port)) return result;
  result.completed = true;
  return result;
}

std::optional<std::int16_t> FramePipeline::MotionStage(const AnalysisImages& im, AnalysisPort& port) {
  if (!tools_.MotionImage(im.GreyImage, im.result_image1)) return std::nullopt;
  const std::int32_t width = video_.ImageWidth(im.result_image1);
  const std::int32_t height = video_.ImageHeight(im.result_image1);
  const std::int32_t sum = tools_.SumRect(im.result_image1, 0, 0, width, height);
  // The sum covers the whole image, from 0, 0 to its full width and height.
  const std::int16_t delta = rules::MotionDeltaFromSum(sum);
  // The stamps are drawn after the sum, so they never count in the delta.
  tools_.SetTextStyle(im.result_image1, QStringLiteral("Arial"), kStampSizePt, 255, 127, 127);
  tools_.DrawText(im.result_image1, QStringLiteral("Lumivance\u2122 Delta:") + QString::number(delta), 5, 10);
  tools_.DrawText(im.result_image1, QStringLiteral("Frame: ") + QString::number(video_.CurrentFrame()), 5, 20);
  Show(AnalysisView::Motion, im.result_image1, port);
  return delta;
}

void FramePipeline::EdgeStage(const AnalysisImages& im, AnalysisPort& port) {
  if (!tools_.SobelFilter(im.GreyImage, im.SobelFilterImage)) return;
  if (!tools_.BandFilter(im.SobelFilterImage, 0, 255, im.result_image2)) return;
  Show(AnalysisView::EdgeFilter, im.result_image2, port);
}

void FramePipeline::TopologyStage(const AnalysisImages& im, AnalysisPort& port) {
  if (!tools_.TopologyImage(im.GreyImage, im.SobelFilterImage, im.result_image4)) return;
  // Both limits are read with no yield between them, so they belong to the same moment.
  const std::int16_t low = port.SliderValue(AnalysisSlider::TopologyLow);
  const std::int16_t high = port.SliderValue(AnalysisSlider::TopologyHigh);
  if (!tools_.BandFilter(im.result_image4, low, high, im.result_image3)) return;
  Show(AnalysisView::Topology, im.result_image3, port);
}

void FramePipeline::ThresholdStage(const AnalysisImages& im, AnalysisPort& port) {
  const std::int16_t level = port.SliderValue(AnalysisSlider::ThresholdLevel);
  if (!tools_.ApplyThreshold(im.GreyImage, level, im.result_image4)) return;
  Show(AnalysisView::Threshold, im.result_image4, port);
}

}  // namespace editor
