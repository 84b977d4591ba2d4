#include "batch/reports/html_report.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "batch/reports/review_page_script.h"

namespace batch {

namespace {

using G = HtmlPlotGeometry;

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

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// h:mm:ss.s
std::string Clock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long long tenths = std::llround(seconds * 10.0);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                tenths % 10);
  return text;
}

std::string Coordinate(double value) { return Format("%.1f", value); }

double FrameX(std::int64_t frame, std::int64_t frames) {
  return G::kPlotLeft + G::kPlotWidth * static_cast<double>(frame) / static_cast<double>(std::max<std::int64_t>(frames, 1));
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

std::int64_t FramesOf(const FileResult& result) {
  return std::max<std::int64_t>(result.frames, static_cast<std::int64_t>(result.trace.measures.size()));
}

// A link from the page's folder to a file, percent-encoded so that any
// file name makes a working link.
std::string Href(const QDir& from, const QString& target) {
  return QByteArray::fromStdString(from.relativeFilePath(target).toStdString()).toPercentEncoding("/._-~").toStdString();
}

// Times of day as the page shows them, in the local time of the machine
// that made it (the recordings' own, as their names were read).
std::string TimeOfDay(const RecordingStart& start, double seconds) {
  const QDateTime time = start.At(seconds);
  return time.isValid() ? time.toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString() : Clock(seconds);
}

constexpr const char* kStyle = R"(
* { box-sizing: border-box; }
body { font: 14px/1.4 "Liberation Sans", Arial, sans-serif; margin: 0; color: #222; background: #fff; }
header { padding: 8px 16px 4px; }
h1 { font-size: 20px; margin: 0 0 2px; }
h2 { font-size: 16px; margin: 20px 0 4px; word-break: break-all; }
.summary, .facts { color: #555; margin: 0 0 6px; }
.problem { color: #a00; }
#timeline { position: relative; margin: 0 16px; border: 1px solid #c8d0dc; background: #fafbfd; user-select: none;
  max-height: 45vh; overflow-y: auto; cursor: grab; }
#timeline.dragging { cursor: grabbing; }
#timeline:focus { outline: none; }
#axis { position: sticky; top: 0; height: 22px; margin-left: 130px; border-bottom: 1px solid #c8d0dc;
  background: #fafbfd; z-index: 2; overflow: hidden; }
#axis .tick { position: absolute; top: 0; height: 22px; border-left: 1px solid #b0b8c4; padding-left: 3px;
  font-size: 11px; color: #445; white-space: nowrap; }
.lane { display: flex; height: 24px; border-bottom: 1px solid #e4e8ee; }
.lane .name { width: 130px; flex: none; padding: 3px 6px 0 8px; font-size: 12px; overflow: hidden;
  text-overflow: ellipsis; white-space: nowrap; background: #f0f3f8; border-right: 1px solid #c8d0dc; }
.lane .track { position: relative; flex: auto; overflow: hidden; }
.track .rec { position: absolute; top: 7px; height: 10px; background: #dde6f3; }
.track .mark { position: absolute; top: 2px; height: 20px; min-width: 10px; background: #ff9f1a;
  border: 1px solid #b86500; border-radius: 3px; cursor: pointer; }
.track .mark:hover { background: #ffc04d; }
.track .mark.many { background: #e07b00; border-color: #8a4a00; }
.track .mark.selected { background: #d0021b; border-color: #700; z-index: 1; }
#controls { margin: 4px 16px 0; font-size: 12px; color: #555; }
#controls button { font: inherit; padding: 1px 8px; margin-right: 4px; }
#review { display: flex; gap: 12px; margin: 8px 16px; height: 560px; }
#list { width: 330px; flex: none; overflow-y: auto; border: 1px solid #c8d0dc; outline: none; position: relative; }
#list .item { position: absolute; left: 0; right: 0; height: 22px; padding: 2px 8px; border-bottom: 1px solid #eee;
  cursor: pointer; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
#list .item .when { font-variant-numeric: tabular-nums; }
#list .item .cam { color: #1f4fa0; margin: 0 6px; }
#list .item .len { color: #777; font-size: 12px; }
#list .item.selected { background: #d0021b; color: #fff; }
#list .item.selected .cam, #list .item.selected .len { color: #fff; }
#detail { flex: auto; display: flex; gap: 12px; min-width: 0; }
#detail .left { width: 640px; flex: none; }
#detail .right { flex: auto; min-width: 0; }
#large { display: block; max-width: 640px; width: 100%; background: #eee; cursor: zoom-in; min-height: 120px; }
.three img { width: 120px; margin: 6px 6px 0 0; background: #eee; cursor: zoom-in; vertical-align: top; }
#facts { margin: 0 0 8px; border-collapse: collapse; font-size: 13px; }
#facts th { text-align: left; color: #555; font-weight: normal; padding: 1px 10px 1px 0; vertical-align: top; }
#facts td { word-break: break-all; }
#clip { width: 100%; max-height: 300px; background: #000; }
#noclip { color: #777; }
#overlay { position: fixed; inset: 0; background: rgba(0,0,0,.85); display: none; align-items: center;
  justify-content: center; z-index: 10; cursor: zoom-out; }
#overlay.shown { display: flex; }
#overlay img { max-width: 96vw; max-height: 96vh; image-rendering: auto; }
#empty { margin: 16px; color: #777; }
#recordings { margin: 16px; }
section.input { content-visibility: auto; contain-intrinsic-size: auto 110px; }
svg.plot, img.plot { display: block; width: 1000px; max-width: 100%; }
ol.events { margin: 4px 0; padding-left: 24px; }
.none { color: #777; }
kbd { border: 1px solid #bbb; border-radius: 3px; padding: 0 3px; font-size: 11px; background: #f6f6f6; }
)";

}  // namespace

std::vector<float> PlotPeaks(const std::vector<float>& measures) {
  const std::size_t points = std::min<std::size_t>(measures.size(), G::kMaxPoints);
  std::vector<float> peaks(points, 0.0f);
  for (std::size_t i = 0; i < measures.size(); ++i) {
    const std::size_t p = i * points / measures.size();
    peaks[p] = std::max(peaks[p], measures[i]);
  }
  return peaks;
}

std::string PlotSvg(const FileResult& result) {
  const std::int64_t frames = FramesOf(result);
  const MotionTrace& trace = result.trace;
  const std::vector<float> peaks = PlotPeaks(trace.measures);
  const std::size_t points = peaks.size();
  float top = static_cast<float>(std::max(trace.triggerLevel * 2.0, 1e-3));
  for (float v : peaks) top = std::max(top, v);
  auto y = [&](double v) { return G::kPlotTop + G::kPlotHeight * (1.0 - std::clamp(v / top, 0.0, 1.0)); };

  // Its own style: an SVG shown as a picture sees nothing of the page's.
  std::string svg = "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(G::kPageWidth) +
                    "\" height=\"" + std::to_string(G::kHeight) + "\" viewBox=\"0 0 " + std::to_string(G::kPageWidth) +
                    " " + std::to_string(G::kHeight) + "\" data-frames=\"" + std::to_string(frames) + "\">";
  svg += "<style>.area{fill:#f4f8ff;stroke:#c8d0dc}.event{fill:#ffc04d}.measure{fill:none;stroke:#1f4fa0;"
         "stroke-width:1}.trigger{stroke:#d00000;stroke-width:1;stroke-dasharray:6 4}"
         ".axis{font:11px 'Liberation Sans',Arial,sans-serif;fill:#555}</style>";
  svg += "<rect class=\"area\" x=\"" + std::to_string(G::kPlotLeft) + "\" y=\"" + std::to_string(G::kPlotTop) +
         "\" width=\"" + std::to_string(G::kPlotWidth) + "\" height=\"" + std::to_string(G::kPlotHeight) + "\"/>";
  int number = 0;
  for (const ReportEvent& event : result.events) {
    ++number;
    const ClipRecord& r = event.record;
    const double x0 = FrameX(r.startFrame, frames);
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
      const double x = G::kPlotLeft + G::kPlotWidth * (static_cast<double>(p) + 0.5) / static_cast<double>(points);
      line += Coordinate(x) + "," + Coordinate(y(peaks[p])) + " ";
    }
    svg += "<polyline class=\"measure\" points=\"" + line + "\"/>";
  }
  const double triggerY = y(trace.triggerLevel);
  svg += "<line class=\"trigger\" x1=\"" + std::to_string(G::kPlotLeft) + "\" x2=\"" +
         std::to_string(G::kPlotLeft + G::kPlotWidth) + "\" y1=\"" + Coordinate(triggerY) + "\" y2=\"" +
         Coordinate(triggerY) + "\"><title>trigger level " + Format("%g", trace.triggerLevel) + "</title></line>";
  // Axes: the measure's top and trigger level, and five times of day (or
  // times into the file when its start is unknown).
  svg += "<text class=\"axis\" x=\"" + std::to_string(G::kPlotLeft - 4) + "\" y=\"" +
         std::to_string(G::kPlotTop + 10) + "\" text-anchor=\"end\">" + Format("%.3g", top) + "</text>";
  svg += "<text class=\"axis\" x=\"" + std::to_string(G::kPlotLeft - 4) + "\" y=\"" + Coordinate(triggerY + 4) +
         "\" text-anchor=\"end\">" + Format("%.3g", trace.triggerLevel) + "</text>";
  const double seconds = result.fps > 0 ? static_cast<double>(frames) / result.fps : 0.0;
  for (int tick = 0; tick <= 4; ++tick) {
    const double x = G::kPlotLeft + G::kPlotWidth * tick / 4.0;
    const char* anchor = tick == 0 ? "start" : (tick == 4 ? "end" : "middle");
    const double at = seconds * tick / 4.0;
    const std::string label = result.start.Known() ? result.start.At(at).toLocalTime().toString("HH:mm:ss").toStdString()
                                                   : Clock(at);
    svg += "<text class=\"axis\" x=\"" + Coordinate(x) + "\" y=\"" + std::to_string(G::kPlotTop + G::kPlotHeight + 16) +
           "\" text-anchor=\"" + anchor + "\">" + label + "</text>";
  }
  svg += "</svg>\n";
  return svg;
}

std::string PageFolderName(const std::string& reportPath) {
  return QFileInfo(QString::fromStdString(reportPath)).completeBaseName().toStdString() + "_files";
}

std::string SelfContainedHtml(const HtmlPage& page) {
  std::string html = page.html;
  QJsonObject inline_;
  for (const auto& [name, bytes] : page.files) {
    const bool svg = QString::fromStdString(name).endsWith(".svg");
    const std::string uri = std::string(svg ? "data:image/svg+xml;base64," : "data:image/jpeg;base64,") +
                            QByteArray::fromStdString(bytes).toBase64().toStdString();
    const std::string src = "src=\"" + QByteArray::fromStdString(page.folder).toPercentEncoding("._-~").toStdString() +
                            "/" + name + "\"";
    if (svg) {
      if (const std::size_t at = html.find(src); at != std::string::npos) html.replace(at, src.size(), "src=\"" + uri + "\"");
    } else {
      inline_.insert(QString::fromStdString(name), QString::fromStdString(uri));
    }
  }
  const std::string block = "<script type=\"application/json\" id=\"pictures\">" +
                            QJsonDocument(inline_).toJson(QJsonDocument::Compact).toStdString() + "</script>\n";
  const std::string data = "<script type=\"application/json\" id=\"data\">";
  if (const std::size_t at = html.find(data); at != std::string::npos) html.insert(at, block);
  return html;
}

std::string CameraOf(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  QString name = info.completeBaseName();
  // A date (with or without its time) and whatever follows it.
  static const QRegularExpression date("(?<!\\d)(19|20)\\d\\d[-_.]?[01]\\d[-_.]?[0-3]\\d(?!\\d).*$");
  name.remove(date);
  while (!name.isEmpty() && QString("_-. ").contains(name.back())) name.chop(1);
  if (!name.isEmpty()) return name.toStdString();
  const QString folder = info.dir().dirName();
  if (!folder.isEmpty() && folder != "." && folder != "/") return folder.toStdString();
  return info.completeBaseName().toStdString();
}

HtmlPage HtmlReport(const std::vector<FileResult>& results, const std::string& reportPath) {
  HtmlPage page;
  page.folder = PageFolderName(reportPath);
  const QDir reportFolder = QFileInfo(QString::fromStdString(reportPath)).absoluteDir();
  const std::string folder = QByteArray::fromStdString(page.folder).toPercentEncoding("._-~").toStdString();
  std::size_t eventCount = 0;
  for (const FileResult& result : results) eventCount += result.events.size();

  // The data the script builds the timeline and the list from. Compact:
  // a week of many cameras is tens of thousands of events.
  QJsonArray cameras, recordings, events;
  std::vector<std::string> cameraNames;
  std::string sections;
  int eventNumber = 0;
  for (std::size_t index = 0; index < results.size(); ++index) {
    const FileResult& result = results[index];
    const std::int64_t frames = FramesOf(result);
    const double seconds = result.fps > 0 ? static_cast<double>(frames) / result.fps : 0.0;
    const std::string camera = CameraOf(result.file);
    auto known = std::find(cameraNames.begin(), cameraNames.end(), camera);
    if (known == cameraNames.end()) {
      cameraNames.push_back(camera);
      cameras.append(QString::fromStdString(camera));
      known = cameraNames.end() - 1;
    }
    const int cameraIndex = static_cast<int>(known - cameraNames.begin());
    const std::string plotName = "plot-" + std::to_string(index + 1) + ".svg";
    const bool plotted = !(result.status == FileResult::Status::Failed && result.frames == 0);
    if (plotted) page.files.emplace_back(plotName, PlotSvg(result));
    const double startMs = result.start.Known() ? static_cast<double>(result.start.epochMs) : 0.0;
    recordings.append(QJsonArray{cameraIndex, QString::fromStdString(QFileInfo(QString::fromStdString(result.file)).fileName().toStdString()),
                                 startMs, startMs + seconds * 1000.0, result.start.Known() ? 1 : 0,
                                 // The peak's unit: the scene detector's measure is a share in percent.
                                 QString(result.trace.measureName.find('%') != std::string::npos ? " %" : "")});

    sections += "<section class=\"input\" id=\"input-" + std::to_string(index + 1) + "\" data-file=\"" +
                Escape(result.file) + "\">\n<h2>" +
                Escape(QFileInfo(QString::fromStdString(result.file)).fileName().toStdString()) + "</h2>\n";
    sections += "<p class=\"facts\">" + Escape(result.file) + " &middot; " + std::to_string(frames) + " frames at " +
                Format("%g", result.fps) + " fps (" + Clock(seconds) + ")";
    if (result.start.Known())
      sections += " &middot; from " + TimeOfDay(result.start, 0.0) + " (time from the " +
                  (result.start.source == StartSource::Container  ? std::string("container")
                   : result.start.source == StartSource::FileName ? std::string("file name")
                   : result.start.source == StartSource::Clock    ? std::string("recorder's clock")
                                                                  : std::string("file's modification time")) +
                  ")";
    if (!result.trace.measureName.empty()) sections += " &middot; measure: " + Escape(result.trace.measureName);
    sections += "</p>\n";
    if (const std::string status = StatusText(result); !status.empty())
      sections += "<p class=\"problem\">" + Escape(status) + "</p>\n";
    // Closed until asked for, so a week's page lays out only what is in sight.
    const std::string plotImage = "<img class=\"plot\" loading=\"lazy\" alt=\"motion over time\" src=\"" + folder +
                                  "/" + plotName + "\">\n";
    if (result.events.empty()) {
      if (plotted) sections += "<details class=\"motion\"><summary>Motion over time</summary>" + plotImage + "</details>\n";
      sections += "<p class=\"none\">No event.</p>\n</section>\n";
      continue;
    }
    sections += "<details class=\"motion\"><summary>Motion over time and the " + std::to_string(result.events.size()) +
                (result.events.size() == 1 ? " event" : " events") + "</summary>" + (plotted ? plotImage : "") +
                "<ol class=\"events\">\n";
    for (const ReportEvent& event : result.events) {
      ++eventNumber;
      const ClipRecord& r = event.record;
      const EventPictures& p = event.pictures;
      const std::string base = "e" + std::to_string(eventNumber);
      // Which pictures there are, one bit each (first, peak, last, large):
      // the script makes their names, as they are made here.
      int pictures = 0;
      int bit = 1;
      for (const auto& [suffix, bytes] : {std::pair{"first", &p.firstJpeg}, std::pair{"peak", &p.peakJpeg},
                                          std::pair{"last", &p.lastJpeg}, std::pair{"large", &p.peakLargeJpeg}}) {
        if (!bytes->empty()) {
          page.files.emplace_back(base + "-" + suffix + ".jpg", *bytes);
          pictures |= bit;
        }
        bit <<= 1;
      }
      std::string clip;
      if (!result.clipFolder.empty() && !event.clipName.empty())
        clip = Href(reportFolder, QDir(QString::fromStdString(result.clipFolder))
                                      .absoluteFilePath(QString::fromStdString(event.clipName)));
      // Keys only where they say something: a week is tens of thousands.
      QJsonObject object{{"r", static_cast<int>(index)},
                         {"s", startMs + r.startTime * 1000.0},
                         {"e", startMs + r.endTime * 1000.0},
                         {"o", r.startTime},
                         {"sf", static_cast<qint64>(r.startFrame)},
                         {"ef", static_cast<qint64>(r.endFrame)},
                         {"pk", p.peakMeasure},
                         {"pf", static_cast<qint64>(p.peakFrame)}};
      if (pictures) object.insert("p", pictures);
      if (!p.areas.empty()) {
        QJsonArray areas;
        for (const MovingArea& a : p.areas) areas.append(QJsonArray{a.x, a.y, a.width, a.height});
        object.insert("a", areas);
      }
      if (!clip.empty()) object.insert("c", QString::fromStdString(clip));
      if (!event.clipName.empty()) object.insert("cn", QString::fromStdString(event.clipName));
      if (!event.clipError.empty()) object.insert("ce", QString::fromStdString(event.clipError));
      events.append(object);
      sections += "<li class=\"event\" data-event=\"" + std::to_string(eventNumber - 1) + "\" data-start-frame=\"" +
                  std::to_string(r.startFrame) + "\" data-end-frame=\"" + std::to_string(r.endFrame) +
                  "\"><a class=\"pick\" href=\"#e" + std::to_string(eventNumber) + "\">" +
                  Escape(TimeOfDay(result.start, r.startTime)) + "</a> " + Format("%.1f s", r.endTime - r.startTime) +
                  " ";
      if (!clip.empty())
        sections += "<a class=\"clip\" href=\"" + Escape(clip) + "\">" + Escape(event.clipName) + "</a>";
      else if (!event.clipError.empty())
        sections += "<span class=\"none\">clip not written: " + Escape(event.clipError) + "</span>";
      else
        sections += "<span class=\"none\">no clip written</span>";
      sections += "</li>\n";
    }
    sections += "</ol></details>\n</section>\n";
  }

  QByteArray data = QJsonDocument(QJsonObject{{"folder", QString::fromStdString(folder)},
                                               {"cameras", cameras},
                                               {"recordings", recordings},
                                               {"events", events}})
                        .toJson(QJsonDocument::Compact);
  // Inside <script>: nothing in the data may end it or read as markup
  // (JSON's own escapes, as < > & appear only within its strings).
  data.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026");

  std::string& html = page.html;
  html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width\">"
         "<title>Motion events</title><style>";
  html += kStyle;
  html += "</style></head><body>\n<header><h1>Motion events</h1>\n<p class=\"summary\">" +
          std::to_string(results.size()) + (results.size() == 1 ? " recording, " : " recordings, ") +
          std::to_string(cameraNames.size()) + (cameraNames.size() == 1 ? " camera, " : " cameras, ") +
          std::to_string(eventCount) + (eventCount == 1 ? " event" : " events") + "<span id=\"span\"></span>; made " +
          QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm").toStdString() + ".</p></header>\n";
  html += "<div id=\"timeline\" tabindex=\"-1\"><div id=\"axis\"></div></div>\n"
          "<div id=\"controls\"><button id=\"zoom-in\" title=\"zoom in (+)\">+</button>"
          "<button id=\"zoom-out\" title=\"zoom out (-)\">&minus;</button>"
          "<button id=\"zoom-all\" title=\"the whole span (0)\">All</button> "
          "Wheel over the timeline zooms, dragging pans; <kbd>&darr;</kbd>/<kbd>j</kbd> next event, "
          "<kbd>&uarr;</kbd>/<kbd>k</kbd> previous, click a picture to enlarge it.</div>\n";
  html += "<div id=\"review\"><div id=\"list\" tabindex=\"0\"></div><div id=\"detail\">"
          "<div class=\"left\"><img id=\"large\" alt=\"the event at its peak, what moved boxed\">"
          "<div class=\"three\"><img id=\"first\" alt=\"first frame\" title=\"first frame\">"
          "<img id=\"peak\" alt=\"peak frame\" title=\"peak frame\"><img id=\"last\" alt=\"last frame\" "
          "title=\"last frame\"></div></div>"
          "<div class=\"right\"><table id=\"facts\"></table><video id=\"clip\" controls muted playsinline "
          "preload=\"metadata\"></video><p id=\"noclip\"></p></div></div></div>\n";
  if (eventCount == 0) html += "<p id=\"empty\">No event.</p>\n";
  html += "<div id=\"overlay\"><img alt=\"enlarged\"></div>\n";
  html += "<div id=\"recordings\">\n" + sections + "</div>\n";
  html += "<script type=\"application/json\" id=\"data\">" + data.toStdString() + "</script>\n<script>";
  html += kReviewPageScript;
  html += "</script>\n</body></html>\n";
  return page;
}

}  // namespace batch
