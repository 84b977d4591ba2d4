#include "batch/html_report.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace batch {

namespace {

using G = HtmlPlotGeometry;

// Works for element text and for attributes in either kind of quotes. One pass over the input
// means that the ampersands it adds are not escaped again. Bytes of UTF-8 sequences never equal
// these ASCII characters, so they pass through unchanged.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// `format` must hold exactly one conversion for a double; output beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// h:mm:ss.s
std::string Clock(double seconds) {
  // NaN, infinite and negative times show as zero, which also keeps llround within its defined
  // input for them.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Rounding to tenths before splitting lets the carry reach seconds and minutes: 59.96 s becomes
  // 600 tenths and shows as 0:01:00.0, not 0:00:60.0. Likewise 3725.46 s becomes 37255 tenths and
  // shows as 1:02:05.5.
  const long long tenths = std::llround(seconds * 10.0);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                tenths % 10);
  return text;
}

// The SVG's viewBox has the same size as its width and height, so one decimal is a tenth of a CSS
// pixel.
std::string Coordinate(double value) { return Format("%.1f", value); }

// Maps a frame number linearly onto the plot: frame 50 of 200 lies a quarter of the way across.
// The lower bound of 1 avoids dividing by zero for a file without frames.
double FrameX(std::int64_t frame, std::int64_t frames) {
  return G::kPlotLeft + G::kPlotWidth * static_cast<double>(frame) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}

std::string Picture(const std::string& jpeg, const char* what) {
  if (jpeg.empty()) return "<span class=\"nopic\">no picture</span>";
  // fromRawData does not copy, so it relies on `jpeg` staying alive; toBase64 makes its own buffer
  // within the same expression, and nothing refers to `jpeg` afterwards.
  const QByteArray base64 = QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size())).toBase64();
  return std::string("<img alt=\"") + what + "\" title=\"" + what + "\" src=\"data:image/jpeg;base64," +
         base64.toStdString() + "\">";
}

std::string StatusText(const FileResult& result) {
  switch (result.status) {
    case FileResult::Status::Ok: return "";
    case FileResult::Status::Truncated: return "Broke off early: " + result.message;
    case FileResult::Status::Damaged: return "Damaged: " + result.message;
    case FileResult::Status::Failed: return "Failed: " + result.message;
    case FileResult::Status::Growing: return "Still being written: " + result.message;
  }
  return "";
}

// Draws in the order area, events, curve, trigger line, labels. SVG paints later elements over
// earlier ones, so the curve and the trigger line stay visible across the event bars.
std::string Plot(const FileResult& result, std::int64_t frames) {
  const MotionTrace& trace = result.trace;
  const std::vector<float> peaks = PlotPeaks(trace.measures);
  const std::size_t points = peaks.size();
  // The scale reaches at least twice the trigger level, so the trigger line is never above
  // mid-height. With a level of 10 and peaks up to 15 the top is 20 and the line sits halfway; a
  // peak of 40 moves it down to a quarter. The small floor keeps y() from dividing by zero when
  // the level is 0 and nothing moved.
  float top = static_cast<float>(std::max(trace.triggerLevel * 2.0, 1e-3));
  for (float v : peaks) top = std::max(top, v);
  // SVG's y axis points down, hence the 1 minus: a value of 0 lands on the bottom edge and `top`
  // on the upper one. Values outside the scale are clamped to the edges.
  auto y = [&](double v) { return G::kPlotTop + G::kPlotHeight * (1.0 - std::clamp(v / top, 0.0, 1.0)); };

  std::string svg = "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(G::kPageWidth) +
                    "\" height=\"" + std::to_string(G::kHeight) + "\" viewBox=\"0 0 " + std::to_string(G::kPageWidth) +
                    " " + std::to_string(G::kHeight) + "\" data-frames=\"" + std::to_string(frames) + "\">";
  svg += "<rect class=\"area\" x=\"" + std::to_string(G::kPlotLeft) + "\" y=\"" + std::to_string(G::kPlotTop) +
         "\" width=\"" + std::to_string(G::kPlotWidth) + "\" height=\"" + std::to_string(G::kPlotHeight) + "\"/>";
  int number = 0;
  for (const ReportEvent& event : result.events) {
    // Counted from 1 in the order of result.events, as in the table, so a bar's tooltip and its
    // row carry the same number.
    ++number;
    const ClipRecord& r = event.record;
    const double x0 = FrameX(r.startFrame, frames);
    // At least one unit wide, so that a short event in a long recording can still be seen.
    const double x1 = std::max(FrameX(r.endFrame, frames), x0 + 1.0);
    svg += "<rect class=\"event\" data-start-frame=\"" + std::to_string(r.startFrame) + "\" data-end-frame=\"" +
           std::to_string(r.endFrame) + "\" x=\"" + Coordinate(x0) + "\" y=\"" + std::to_string(G::kPlotTop) +
           "\" width=\"" + Coordinate(x1 - x0) + "\" height=\"" + std::to_string(G::kPlotHeight) + "\"><title>Event " +
           std::to_string(number) + ": " + Clock(r.startTime) + " to " + Clock(r.endTime) + "</title></rect>";
  }
  if (!peaks.empty()) {
    std::string line;
    line.reserve(points * 14);
    for (std::size_t p = 0; p < points; ++p) {
      // Each point stands for a run of frames and is drawn at the middle of its share of the
      // width: with 4 points they lie at 1/8, 3/8, 5/8 and 7/8.
      const double x = G::kPlotLeft + G::kPlotWidth * (static_cast<double>(p) + 0.5) / static_cast<double>(points);
      line += Coordinate(x) + "," + Coordinate(y(peaks[p])) + " ";
    }
    svg += "<polyline class=\"measure\" points=\"" + line + "\"/>";
  }
  const double triggerY = y(trace.triggerLevel);
  svg += "<line class=\"trigger\" x1=\"" + std::to_string(G::kPlotLeft) + "\" x2=\"" +
         std::to_string(G::kPlotLeft + G::kPlotWidth) + "\" y1=\"" + Coordinate(triggerY) + "\" y2=\"" +
         Coordinate(triggerY) + "\"><title>trigger level " + Format("%g", trace.triggerLevel) + "</title></line>";
  // Axes: the measure's top and trigger level, and five times.
  svg += "<text class=\"axis\" x=\"" + std::to_string(G::kPlotLeft - 4) + "\" y=\"" +
         std::to_string(G::kPlotTop + 10) + "\" text-anchor=\"end\">" + Format("%.3g", top) + "</text>";
  svg += "<text class=\"axis\" x=\"" + std::to_string(G::kPlotLeft - 4) + "\" y=\"" + Coordinate(triggerY + 4) +
         "\" text-anchor=\"end\">" + Format("%.3g", trace.triggerLevel) + "</text>";
  // Without a known frame rate all five time labels read zero.
  const double seconds = result.fps > 0 ? static_cast<double>(frames) / result.fps : 0.0;
  for (int tick = 0; tick <= 4; ++tick) {
    const double x = G::kPlotLeft + G::kPlotWidth * tick / 4.0;
    // The outer labels are anchored inwards, so they do not stick out past the plot's edges.
    const char* anchor = tick == 0 ? "start" : (tick == 4 ? "end" : "middle");
    svg += "<text class=\"axis\" x=\"" + Coordinate(x) + "\" y=\"" + std::to_string(G::kPlotTop + G::kPlotHeight + 16) +
           "\" text-anchor=\"" + anchor + "\">" + Clock(seconds * tick / 4.0) + "</text>";
  }
  svg += "</svg>";
  return svg;
}

// The class names here must match those that Plot, Picture and HtmlReport write out. The width of
// 160px affects only the display; the embedded pictures keep their own size.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 "Liberation Sans", Arial, sans-serif; margin: 16px; color: #222; background: #fff; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 24px 0 4px; word-break: break-all; }
.summary, .facts { color: #555; margin: 0 0 6px; }
.problem { color: #a00; }
svg.plot { display: block; }
svg.plot .area { fill: #f4f8ff; stroke: #c8d0dc; }
svg.plot .event { fill: #ffc04d; }
svg.plot .measure { fill: none; stroke: #1f4fa0; stroke-width: 1; }
svg.plot .trigger { stroke: #d00000; stroke-width: 1; stroke-dasharray: 6 4; }
svg.plot .axis { font-size: 11px; fill: #555; }
table.events { border-collapse: collapse; margin-top: 6px; }
table.events th, table.events td { border-bottom: 1px solid #ddd; padding: 4px 8px; text-align: left; vertical-align: middle; }
table.events td.pics { white-space: nowrap; }
table.events img { width: 160px; margin-right: 4px; vertical-align: middle; background: #eee; }
.none { color: #777; }
.nopic { display: inline-block; width: 160px; color: #999; }
)";

}  // namespace

// Thins the curve to at most kMaxPoints values, keeping the highest of each run so that a spike of
// a single frame survives, which an average would flatten. Shorter input keeps one point per
// frame. Values below zero come out as 0, since the peaks start there.
std::vector<float> PlotPeaks(const std::vector<float>& measures) {
  const std::size_t points = std::min<std::size_t>(measures.size(), G::kMaxPoints);
  std::vector<float> peaks(points, 0.0f);
  for (std::size_t i = 0; i < measures.size(); ++i) {
    // Spreads the frames evenly, with run lengths differing by at most one: 10 measures on 4
    // points give runs of 3, 2, 3 and 2. Empty input never gets here, so the division is by at
    // least 1.
    const std::size_t p = i * points / measures.size();
    peaks[p] = std::max(peaks[p], measures[i]);
  }
  return peaks;
}

std::string HtmlReport(const std::vector<FileResult>& results, const std::string& reportPath) {
  const QDir reportFolder = QFileInfo(QString::fromStdString(reportPath)).absoluteDir();
  // Totalled beforehand because the summary stands above the sections.
  std::size_t eventCount = 0;
  for (const FileResult& result : results) eventCount += result.events.size();

  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width\">"
                     "<title>Motion events</title><style>";
  page += kStyle;
  page += "</style></head><body>\n<h1>Motion events</h1>\n<p class=\"summary\">" + std::to_string(results.size()) +
          (results.size() == 1 ? " recording, " : " recordings, ") + std::to_string(eventCount) +
          (eventCount == 1 ? " event" : " events") + "; made " +
          QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm").toStdString() + ".</p>\n";

  int index = 0;
  for (const FileResult& result : results) {
    // Raised before any `continue`, so section ids follow the position in `results` even when a
    // file gets no plot.
    ++index;
    // The larger of the two counts, so that the plot's time axis covers every traced measure.
    const std::int64_t frames = std::max<std::int64_t>(result.frames, static_cast<std::int64_t>(result.trace.measures.size()));
    const double seconds = result.fps > 0 ? static_cast<double>(frames) / result.fps : 0.0;
    page += "<section class=\"input\" id=\"input-" + std::to_string(index) + "\" data-file=\"" + Escape(result.file) +
            "\">\n<h2>" + Escape(QFileInfo(QString::fromStdString(result.file)).fileName().toStdString()) + "</h2>\n";
    page += "<p class=\"facts\">" + Escape(result.file) + " &middot; " + std::to_string(frames) + " frames at " +
            Format("%g", result.fps) + " fps (" + Clock(seconds) + ")";
    if (!result.trace.measureName.empty()) page += " &middot; measure: " + Escape(result.trace.measureName);
    page += "</p>\n";
    if (const std::string status = StatusText(result); !status.empty())
      page += "<p class=\"problem\">" + Escape(status) + "</p>\n";
    // With no frames there is nothing to plot. A file that failed later on still gets its plot and
    // the events found up to then.
    if (result.status == FileResult::Status::Failed && result.frames == 0) {
      page += "</section>\n";
      continue;
    }
    page += Plot(result, frames) + "\n";
    if (result.events.empty()) {
      page += "<p class=\"none\">No event.</p>\n</section>\n";
      continue;
    }
    page += "<table class=\"events\"><thead><tr><th>#</th><th>Start</th><th>End</th><th>Length</th><th>Peak</th>"
            "<th>First, peak and last frame</th><th>Clip</th></tr></thead><tbody>\n";
    int number = 0;
    for (const ReportEvent& event : result.events) {
      ++number;
      const ClipRecord& r = event.record;
      // The end frame is exclusive here: 100 to 150 counts as 50 frames.
      const std::int64_t length = r.endFrame - r.startFrame;
      page += "<tr class=\"event\" data-start-frame=\"" + std::to_string(r.startFrame) + "\" data-end-frame=\"" +
              std::to_string(r.endFrame) + "\"><td>" + std::to_string(number) + "</td><td>" + Clock(r.startTime) +
              "<br><small>frame " + std::to_string(r.startFrame) + "</small></td><td>" + Clock(r.endTime) +
              "<br><small>frame " + std::to_string(r.endFrame) + "</small></td><td>" +
              Format("%.1f s", r.endTime - r.startTime) + "<br><small>" + std::to_string(length) +
              " frames</small></td><td>" + Format("%.3g", event.pictures.peakMeasure) + "<br><small>frame " +
              std::to_string(event.pictures.peakFrame) + "</small></td><td class=\"pics\">" +
              Picture(event.pictures.firstJpeg, "first frame") + Picture(event.pictures.peakJpeg, "peak frame") +
              Picture(event.pictures.lastJpeg, "last frame") + "</td><td>";
      if (!result.clipFolder.empty()) {
        const QString clip = QDir(QString::fromStdString(result.clipFolder)).absoluteFilePath(QString::fromStdString(event.clipName));
        // Relative to the report's own folder, so the links still work when report and clips are
        // moved together.
        const std::string href = reportFolder.relativeFilePath(clip).toStdString();
        // Percent-encoded, so that any file name makes a working link.
        const QByteArray encoded = QByteArray::fromStdString(href).toPercentEncoding("/._-~");
        page += "<a href=\"" + Escape(encoded.toStdString()) + "\">" + Escape(event.clipName) + "</a>";
      } else {
        page += "<span class=\"none\">not written</span>";
      }
      page += "</td></tr>\n";
    }
    page += "</tbody></table>\n</section>\n";
  }
  page += "</body></html>\n";
  return page;
}

}  // namespace batch
