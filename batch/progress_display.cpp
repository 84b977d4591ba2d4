/*
 * Reports a run's progress to a stream from a background thread that wakes about four times a
 * second, reads the shared FileProgress counters and writes either bars redrawn in place or
 * occasional plain lines. Start launches the thread; Stop ends and joins it before drawing once
 * more on the caller's own thread, so the two do not draw at the same time. That is why mutex_
 * guards just stopping_, while watches_, drawnLines_ and lastLines_ are used without a lock.
 */
#include "batch/progress_display.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace batch {

namespace {

constexpr auto kBarsInterval = std::chrono::milliseconds(250);
constexpr auto kLinesInterval = std::chrono::seconds(10);

double SecondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

// The progress vector is held by reference and must outlive the display, and its entries must
// match names by index. watches_ takes its size from the member names_, which is declared earlier
// and so already filled; the parameter has been moved from by then.
ProgressDisplay::ProgressDisplay(Style style, std::vector<std::string> names,
                                 const std::vector<std::unique_ptr<FileProgress>>& progress, std::FILE* out)
    : style_(style), names_(std::move(names)), progress_(progress), out_(out), watches_(names_.size()) {
  for (std::string& name : names_) name = std::filesystem::path(name).filename().string();
}

ProgressDisplay::~ProgressDisplay() { Stop(); }

void ProgressDisplay::Start() {
  if (style_ == Style::Silent) return;
  // Set before the thread exists, since Draw reads both; the first plain lines therefore come one
  // kLinesInterval after the start.
  start_ = lastLines_ = Clock_::now();
  thread_ = std::thread([this] { Loop(); });
}

void ProgressDisplay::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // False after an earlier Stop or when Start launched nothing, so the closing drawing happens at
  // most once, and not at all when silent.
  if (thread_.joinable()) {
    thread_.join();
    Draw(true);
  }
}

void ProgressDisplay::Loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kBarsInterval, [&] { return stopping_; });
    if (stopping_) break;
    // Drawing writes to the stream, which may be slow; with the lock released, Stop can set its
    // flag meanwhile.
    lock.unlock();
    Draw(false);
    lock.lock();
  }
}

std::string ProgressDisplay::Clock(double seconds) {
  // The negated comparison also catches NaN, which would pass a plain test for negative values.
  if (!(seconds >= 0.0) || !std::isfinite(seconds)) return "?";
  const auto total = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

std::string ProgressDisplay::Bar(double fraction, int width) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Rounds down, so the last cell fills only at 1.0: 0.99 of 24 cells gives 23. The brackets come
  // on top of width.
  const int filled = static_cast<int>(fraction * width);
  std::string bar(static_cast<std::size_t>(width) + 2, '-');
  bar.front() = '[';
  bar.back() = ']';
  std::fill_n(bar.begin() + 1, filled, '#');
  return bar;
}

std::string ProgressDisplay::FileLine(std::size_t i, Clock_::time_point now) {
  const FileProgress& p = *progress_[i];
  Watch& watch = watches_[i];
  if (!watch.seen) {
    watch.seen = true;
    watch.since = now;
  }
  const double done = static_cast<double>(p.framesDone.load());
  const double expected = static_cast<double>(p.framesExpected.load());
  const double elapsed = SecondsBetween(watch.since, now);
  // A rate over the first moments would jump about, so it stays 0 until 0.2 s have passed, and the
  // time left shows "?". With 300 of 1200 frames done after 10 s, it is 30 fps and 900 / 30 = 30 s
  // left.
  const double fps = elapsed > 0.2 ? done / elapsed : 0.0;
  char text[256];
  if (expected > 0) {
    const double fraction = std::min(done / expected, 1.0);
    const double left = fps > 0 ? std::max(0.0, expected - done) / fps : -1.0;
    const std::string bar = style_ == Style::Bars ? Bar(fraction, 24) + " " : std::string();
    std::snprintf(text, sizeof text, "%s%3.0f%%  %.0f/%.0f frames  %.0f fps  %s left", bar.c_str(), fraction * 100.0,
                  done, expected, fps, Clock(left).c_str());
  } else {
    std::snprintf(text, sizeof text, "%.0f frames  %.0f fps", done, fps);
  }
  std::string line = names_[i];
  line.append("  ").append(text);
  return line;
}

void ProgressDisplay::Draw(bool last) {
  const auto now = Clock_::now();
  // A file's outcome, once, as soon as it is known; it stays on the screen.
  std::string outcomes;
  for (std::size_t i = 0; i < progress_.size(); ++i) {
    const FileProgress& p = *progress_[i];
    if (!p.finished || watches_[i].reported) continue;
    watches_[i].reported = true;
    outcomes += names_[i] + "  " + p.summary + "\n";
  }
  if (style_ == Style::Lines) {
    std::fputs(outcomes.c_str(), out_);
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      const FileProgress& p = *progress_[i];
      // Without this early call the clock would start at the first printed line, and the frames
      // done before it would inflate the rate.
      if (p.started && !watches_[i].seen) FileLine(i, now);  // starts its clock
    }
    if (!last && now - lastLines_ < kLinesInterval) return;
    lastLines_ = now;
    for (std::size_t i = 0; i < progress_.size(); ++i) {
      const FileProgress& p = *progress_[i];
      if (p.started && !p.finished) std::fprintf(out_, "%s\n", FileLine(i, now).c_str());
    }
    std::fflush(out_);
    return;
  }

  std::string text;
  // Outcomes are written where the old bars stood and are not counted in drawnLines_, so the next
  // redraw erases the bars below them and leaves them alone.
  for (int l = 0; l < drawnLines_; ++l) text += "\x1b[1A\x1b[2K";  // back over the last drawing
  text += outcomes;
  int lines = 0;
  double done = 0, expected = 0;
  bool allKnown = true;
  std::size_t finishedFiles = 0;
  for (std::size_t i = 0; i < progress_.size(); ++i) {
    const FileProgress& p = *progress_[i];
    done += static_cast<double>(p.framesDone.load());
    const auto fileExpected = static_cast<double>(p.framesExpected.load());
    // A finished file counts with the frames it really gave: one expected to have 1000 that ended
    // at 400 adds 400 to both sums, so the total can still reach 100%.
    if (p.finished) {
      ++finishedFiles;
      expected += static_cast<double>(p.framesDone.load());
      continue;
    }
    if (fileExpected > 0) expected += fileExpected;
    else allKnown = false;
    if (p.started && !last) {
      text += "  " + FileLine(i, now) + "\n";
      ++lines;
    }
  }
  if (!last) {
    const double elapsed = SecondsBetween(start_, now);
    const double fps = elapsed > 0.2 ? done / elapsed : 0.0;
    // While an unfinished file's length is unknown, the share of finished files stands in: 1 of 4
    // shows 25%, with "?" as the time left.
    const double fraction = allKnown && expected > 0 ? done / expected
                                                     : static_cast<double>(finishedFiles) / progress_.size();
    const double left = allKnown && fps > 0 ? std::max(0.0, expected - done) / fps : -1.0;
    char overall[256];
    std::snprintf(overall, sizeof overall, "all %s %3.0f%%  %zu/%zu files  %.0f fps  %s left\n",
                  Bar(fraction, 24).c_str(), fraction * 100.0, finishedFiles, progress_.size(), fps,
                  Clock(left).c_str());
    text += overall;
    ++lines;
  }
  drawnLines_ = lines;
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

}  // namespace batch
