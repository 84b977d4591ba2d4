#pragma once
// The report of a run as one page to look at in a browser, without a
// network, for a night or a week of several cameras: a timeline per camera
// over the whole span of time (zoom and pan), every event a mark to click;
// a list of the events by time, stepped through with the keyboard; and the
// chosen event's larger picture with what moved boxed, its three pictures,
// times of day, length, peak and its clip playing in the page. Below, each
// recording with its outcome, its events and a plot of its motion measure
// over time, the trigger level and the kept events shaded.
//
// The page holds its events as data and no picture: the pictures and plots
// are files in a folder beside it (HtmlPage::folder), loaded when shown, so
// a week of many cameras opens as fast as a night.
//
// The plot is SVG. Its geometry is fixed so that tools can find things in
// it: the plot area spans kPlotLeft .. kPlotLeft + kPlotWidth of a
// kPageWidth-wide drawing, and frame f of n lies at
// kPlotLeft + kPlotWidth * f / n. Event shading rectangles carry class
// "event" and data-start-frame / data-end-frame (one past the last frame).
//
// The timeline's geometry, for tools too: the element #timeline holds one
// .lane per camera (data-camera); each lane's .track spans the view's time
// range, from data-from-ms to data-to-ms of #timeline (ms since 1970), and
// holds one .mark per event (data-event, data-start-ms, data-end-ms), at
// least kMinMarkPixels wide.

#include <string>
#include <utility>
#include <vector>

#include "batch/reports/file_result.h"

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
  static constexpr int kMinMarkPixels = 10;
};

// The measures the plot draws: at most kMaxPoints, each the largest of its
// stretch of frames; a trace that short already comes back unchanged, so
// drawing the result again draws the same plot.
std::vector<float> PlotPeaks(const std::vector<float>& measures);

// One recording's motion plot, as an SVG file.
std::string PlotSvg(const FileResult& result);

struct HtmlPage {
  std::string html;
  std::string folder;  // the pictures' folder, beside the page: its name only
  std::vector<std::pair<std::string, std::string>> files;  // name in the folder, bytes
  bool operator==(const HtmlPage&) const = default;
};

// The folder beside a page at reportPath: "<name>_files".
std::string PageFolderName(const std::string& reportPath);

// reportPath: where the page will be written; clip links are made relative
// to its folder.
HtmlPage HtmlReport(const std::vector<FileResult>& results, const std::string& reportPath);

// The page as one file, its pictures and plots inside it (base64): for a
// page that is served rather than written beside its folder. Grows with
// the pictures: for a few days of one camera, not a week of many.
std::string SelfContainedHtml(const HtmlPage& page);

// The camera a recording is of, for its lane: the file name up to a date in
// it (cam1_2026-12-15_02-00-00.avi is of cam1), else its folder's name
// (/rec/cam2/2026-12-15_02-00-00.avi is of cam2), else the whole name.
std::string CameraOf(const std::string& path);

}  // namespace batch
