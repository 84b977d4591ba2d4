#pragma once
// The report of a run as one page to look at in a browser, without a
// network: for each input a plot of its motion measure over time with the
// trigger level and the kept events shaded, and for each event its times,
// length, peak, three small pictures (first, peak and last frame, embedded)
// and a link to its clip when one was written.
//
// The plot is SVG. Its geometry is fixed so that tools can find things in
// it: the plot area spans kPlotLeft .. kPlotLeft + kPlotWidth of a
// kPageWidth-wide drawing, and frame f of n lies at
// kPlotLeft + kPlotWidth * f / n. Event shading rectangles carry class
// "event" and data-start-frame / data-end-frame (one past the last frame).

#include <string>
#include <vector>

#include "batch/file_job.h"

namespace batch {

struct HtmlPlotGeometry {
  static constexpr int kPageWidth = 1000;
  static constexpr int kPlotLeft = 60;
  static constexpr int kPlotWidth = 920;
  static constexpr int kPlotTop = 10;
  static constexpr int kPlotHeight = 150;
  static constexpr int kHeight = 185;
  // The plot keeps at most this many points, each the largest measure of
  // its stretch of frames, so a day of recording draws as fast as a minute.
  static constexpr int kMaxPoints = 2 * kPlotWidth;
};

// The measures the plot draws: at most kMaxPoints, each the largest of its
// stretch of frames; a trace that short already comes back unchanged, so
// drawing the result again draws the same plot.
std::vector<float> PlotPeaks(const std::vector<float>& measures);

// reportPath: where the page will be written; clip links are made relative
// to its folder.
std::string HtmlReport(const std::vector<FileResult>& results, const std::string& reportPath);

}  // namespace batch
