#include "tests/batch/labelled_footage.h"

#include <opencv2/imgproc.hpp>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace batch::labelled {

namespace {

// Both corners are cut down to whole pixels, not the size, so neighbouring shares meet without a
// gap. A share of 0.72 in 480 rows starts at row 345. The result is clipped to the picture.
cv::Rect Pixels(const cv::Rect2d& share, int width, int height) {
  return cv::Rect(cv::Point(static_cast<int>(share.x * width), static_cast<int>(share.y * height)),
                  cv::Point(static_cast<int>((share.x + share.width) * width),
                            static_cast<int>((share.y + share.height) * height))) &
         cv::Rect(0, 0, width, height);
}

// The gain is 1.0 until a change begins, and a finished change keeps its last gain. Where several
// have begun, the last in the list replaces the others; they do not multiply. For 1.0 to 0.7 over
// frames 300-420, frame 360 gives 0.85.
double LightGain(const Clip& clip, int index) {
  double gain = 1.0;
  for (const LightChange& change : clip.light) {
    if (index < change.fromFrame) continue;
    const double t = index >= change.toFrame
                         ? 1.0
                         : static_cast<double>(index - change.fromFrame) / std::max(1, change.toFrame - change.fromFrame);
    gain = change.fromGain + (change.toGain - change.fromGain) * t;
  }
  return gain;
}

// The frame of the scene that frame `index` shows: a freeze repeats the
// frame before it.
int SceneFrame(const Clip& clip, int index) {
  int frozen = 0;
  for (const Stop& f : clip.freezes) frozen += std::clamp(index + 1, f.fromFrame, std::max(f.fromFrame, f.toFrame)) - f.fromFrame;
  return index - frozen;
}

int StoppedFrames(const Crossing& c, int from, int to) {
  int stopped = 0;
  for (const Stop& s : c.stops) stopped += std::max(0, std::min(to, s.toFrame) - std::max(from, s.fromFrame));
  return stopped;
}

// The mover's left edge in scene frame `frame`; false when it is not in view.
bool MoverLeft(const Clip& clip, const Crossing& c, int frame, double* left) {
  if (frame < c.fromFrame || frame >= c.toFrame) return false;
  const int oh = std::max(4, static_cast<int>(c.heightShare * clip.height));
  const double ow = std::max(2.0, c.widthRatio * oh);
  const int cross = c.framesToCross > 0 ? c.framesToCross
                                        : c.toFrame - c.fromFrame - StoppedFrames(c, c.fromFrame, c.toFrame);
  const double speed = (clip.width + ow) / std::max(1, cross);
  const int moved = frame - c.fromFrame - StoppedFrames(c, c.fromFrame, frame);
  const double travelled = (moved + 0.5) * speed;
  *left = c.leftToRight ? -ow + travelled : clip.width - travelled;
  return true;
}

double LampGain(const Lamp& lamp, int frame) {
  if (frame < lamp.frame) return 1.0;
  const double t = std::min(1.0, static_cast<double>(frame - lamp.frame + 1) / std::max(1, lamp.rampFrames));
  return 1.0 + (lamp.gain - 1.0) * t;
}

// The upper bound is excluded. Each call takes three numbers from rng, so adding or removing one
// changes everything drawn after it from the same generator.
cv::Scalar Colour(cv::RNG& rng, int low, int high) {
  return cv::Scalar(rng.uniform(low, high), rng.uniform(low, high), rng.uniform(low, high));
}

// A person (narrow) or a vehicle (wide), feet at `bottom`, left edge at x.
void PaintMover(cv::Mat& frame, const Crossing& c, double x, int bottom, int height) {
  // Seeded from the crossing alone, so a mover keeps its colours from frame to frame.
  cv::RNG rng(static_cast<std::uint64_t>(c.colourSeed) * 7919u + 13u);
  const int h = std::max(4, static_cast<int>(c.heightShare * height));
  const int w = std::max(2, static_cast<int>(c.widthRatio * h));
  // Floor, not a plain cast: a cast would round -0.5 up to 0, and a mover entering from the left
  // would take an uneven step at the edge.
  const int left = static_cast<int>(std::floor(x));
  const int top = bottom - h;
  if (c.widthRatio < 1.0) {
    const cv::Scalar shirt = Colour(rng, 20, 90), trousers = Colour(rng, 30, 80), skin(120, 150, 190);
    // The head is 2 x head high and the shirt 45% of the height; the trousers take what is left,
    // so the feet end at bottom. A height of 264 gives 74, 118 and 72 rows.
    const int head = std::max(2, h / 7);
    cv::circle(frame, {left + w / 2, top + head}, head, skin, cv::FILLED);
    cv::rectangle(frame, cv::Rect(left, top + 2 * head, w, h * 45 / 100), shirt, cv::FILLED);
    cv::rectangle(frame, cv::Rect(left + w / 8, top + 2 * head + h * 45 / 100, w * 3 / 4, bottom - (top + 2 * head + h * 45 / 100)),
                  trousers, cv::FILLED);
    // Folds and stripes, so the body is textured like cloth.
    for (int y = top + 2 * head; y < top + 2 * head + h * 45 / 100; y += std::max(2, h / 12))
      cv::line(frame, {left, y}, {left + w, y}, shirt * 1.4, 1);
  } else {
    const cv::Scalar body = Colour(rng, 140, 230), glass(60, 50, 40), tyre(20, 20, 20);
    // The body stops a sixth of the height above the ground, at the wheels' centres, and the
    // wheels reach down to bottom. At height 60 it covers rows 20 to 50 and the wheels have radius
    // 10.
    cv::rectangle(frame, cv::Rect(left, top + h / 3, w, h * 2 / 3 - h / 6), body, cv::FILLED);
    // One row more than a third, so the cabin overlaps the body and no background shows between
    // them.
    cv::rectangle(frame, cv::Rect(left + w / 5, top, w * 3 / 5, h / 3 + 1), body * 0.9, cv::FILLED);
    cv::rectangle(frame, cv::Rect(left + w / 4, top + h / 12, w / 4, h / 4), glass, cv::FILLED);
    cv::rectangle(frame, cv::Rect(left + w / 2 + 2, top + h / 12, w / 4, h / 4), glass, cv::FILLED);
    cv::circle(frame, {left + w / 5, bottom - h / 6}, h / 6, tyre, cv::FILLED);
    cv::circle(frame, {left + w * 4 / 5, bottom - h / 6}, h / 6, tyre, cv::FILLED);
  }
}

}  // namespace

// The extension also chooses the container, since WriteClip names no format for ffmpeg's output.
std::string Clip::FileName() const { return name + (codec == Codec::H264 ? ".mkv" : ".avi"); }

std::vector<TrueEvent> Clip::Truth() const {
  std::vector<TrueEvent> events;
  for (int i = 0; i < frames; ++i) {
    const int now = SceneFrame(*this, i), before = i > 0 ? SceneFrame(*this, i - 1) : -1;
    bool moving = false;
    for (const Crossing& c : crossings) {
      double x = 0.0, was = 0.0;
      if (!c.counts || !MoverLeft(*this, c, now, &x)) continue;
      moving = moving || before < 0 || !MoverLeft(*this, c, before, &was) || was != x;
    }
    for (const Lamp& lamp : lamps) moving = moving || (before >= 0 && LampGain(lamp, now) != LampGain(lamp, before));
    if (!moving) continue;
    if (!events.empty() && events.back().endFrame == i)
      events.back().endFrame = i + 1;
    else
      events.push_back({i, i + 1});
  }
  return events;
}

// The mask path is used only by clips watched through a mask; others may pass anything.
std::vector<std::string> Clip::ScanArguments(const std::string& maskPath) const {
  std::vector<std::string> arguments{"--detector", "scene"};
  if (watch == Watch::Mask) {
    arguments.insert(arguments.end(), {"--mask", maskPath});
  } else if (watch == Watch::Region) {
    // The watched part: everything above the unwatched band.
    const cv::Rect band = Pixels(unwatched, width, height);
    // The band's first row serves as the region's height, 345 for the road clip. This holds only
    // for a band that spans the full width and reaches the bottom.
    arguments.insert(arguments.end(), {"--region", "0,0," + std::to_string(width) + "," + std::to_string(band.y)});
  }
  if (movingBackground) arguments.push_back("--moving-background");
  return arguments;
}

std::vector<Clip> StandardSet() {
  std::vector<Clip> set;
  {
    // A street at 640 x 480, MPEG-4 at a low rate, a key frame every second:
    // a small person far off, a large one near, then the light fades slowly.
    Clip c;
    c.name = "street_mpeg4";
    c.frames = 450;
    c.bitrateKbps = 350;
    c.keyFrameInterval = 25;
    c.noiseSigma = 6.0;
    // In order: first frame, frame after the last, height as a share of the picture, width over
    // height, row of the feet, left to right, counts as an event, colour seed. The first person is
    // 48 pixels high.
    c.crossings = {{60, 150, 0.10, 0.4, 0.55, true, true, 1}, {210, 260, 0.55, 0.4, 0.95, false, true, 2}};
    c.light = {{300, 420, 1.0, 0.7}};
    c.seed = 11;
    set.push_back(c);
  }
  {
    // A yard at 320 x 240, H.264 with a key frame every two seconds: the
    // light rises slowly while nothing happens, then a person and a car.
    Clip c;
    c.name = "yard_h264";
    c.width = 320;
    c.height = 240;
    c.frames = 400;
    c.codec = Clip::Codec::H264;
    c.bitrateKbps = 120;
    c.keyFrameInterval = 50;
    c.noiseSigma = 3.0;
    c.light = {{40, 160, 0.8, 1.1}};
    c.crossings = {{190, 260, 0.25, 0.4, 0.8, true, true, 3}, {310, 350, 0.3, 2.0, 0.9, false, true, 4}};
    c.seed = 12;
    set.push_back(c);
  }
  {
    // Traffic on a road in the foreground that is masked out; one person on
    // the path behind it counts.
    Clip c;
    c.name = "road_masked";
    c.frames = 400;
    c.bitrateKbps = 400;
    c.keyFrameInterval = 50;
    c.unwatched = cv::Rect2d(0.0, 0.72, 1.0, 0.28);
    c.watch = Clip::Watch::Mask;
    // The cars stand between 0.79 and 0.97 of the height, inside the band that starts at 0.72, and
    // do not count. The person's feet at 0.65 stay above it, so the truth is 170-250 alone.
    c.crossings = {{40, 80, 0.18, 2.2, 0.97, true, false, 5},  {110, 150, 0.18, 2.2, 0.97, false, false, 6},
                   {170, 250, 0.22, 0.4, 0.65, true, true, 7},   {270, 305, 0.18, 2.2, 0.97, true, false, 8},
                   {330, 370, 0.18, 2.2, 0.97, false, false, 9}};
    c.seed = 13;
    set.push_back(c);
    // The copy keeps the seed and the crossings, so both clips show the same pictures and differ
    // only in how the road is left out.
    Clip r = c;
    r.name = "road_region";
    r.watch = Clip::Watch::Region;
    set.push_back(r);
  }
  {
    // Foliage that sways all the time in the top left; a person crosses
    // below it. Scanned with the moving-background model.
    Clip c;
    c.name = "trees_h264";
    c.width = 480;
    c.height = 360;
    c.frames = 450;
    c.codec = Clip::Codec::H264;
    c.bitrateKbps = 250;
    c.keyFrameInterval = 25;
    c.swaying = cv::Rect2d(0.05, 0.03, 0.35, 0.4);
    c.movingBackground = true;
    // The person walks during the second gust, frames 300-450; the first, 0-150, passes with no
    // true event.
    c.crossings = {{330, 410, 0.35, 0.4, 0.5, true, true, 10}};
    c.seed = 14;
    set.push_back(c);
  }
  return set;
}

namespace {

// The recordings of RestingSet at one frame rate and codec; pauseSeconds
// and quietSeconds set their length.
std::vector<Clip> RestingAt(int fps, Clip::Codec codec, double pauseSeconds, double quietSeconds, int seed) {
  const auto frames = [fps](double seconds) { return static_cast<int>(std::lround(seconds * fps)); };
  Clip base;
  base.width = 320;
  base.height = 240;
  base.fps = fps;
  base.codec = codec;
  base.bitrateKbps = 200;
  base.keyFrameInterval = std::max(1, 2 * fps);
  base.noiseSigma = 3.0;
  const std::string suffix = std::string(codec == Clip::Codec::H264 ? "_h264_" : "_mjpeg_") + std::to_string(fps) + "fps";
  std::vector<Clip> set;
  const double lead = 2.0;  // seconds of still scene first
  // A person takes 5 to 8 s to cross the picture, a car stops after 5 s.
  {
    // A person walks half way, stands for the pause, walks on; later another crosses.
    Clip c = base;
    c.name = "walker_pause" + suffix;
    c.seed = seed;
    const int start = frames(lead), stop = start + frames(5.0), restart = stop + frames(pauseSeconds);
    const int end = restart + frames(5.0);
    Crossing walker{start, end, 0.35, 0.4, 0.8, true, true, 31};
    walker.stops = {{stop, restart}};
    const int second = end + frames(quietSeconds);
    c.crossings = {walker, {second, second + frames(6.0), 0.3, 0.4, 0.9, false, true, 32}};
    c.frames = second + frames(6.0) + frames(quietSeconds / 2);
    set.push_back(c);
  }
  {
    // A car drives in and parks for good; later a person crosses in front of it.
    Clip c = base;
    c.name = "car_parks" + suffix;
    c.seed = seed + 1;
    const int start = frames(lead), parked = start + frames(5.0);
    const int person = parked + frames(pauseSeconds);
    c.frames = person + frames(6.0) + frames(quietSeconds);
    Crossing car{start, c.frames, 0.25, 2.0, 0.7, true, true, 33};
    car.stops = {{parked, c.frames}};
    car.framesToCross = frames(12.0);
    c.crossings = {car, {person, person + frames(6.0), 0.35, 0.4, 0.97, false, true, 34}};
    set.push_back(c);
  }
  {
    // A lamp lights a wall and stays on; later a person crosses.
    Clip c = base;
    c.name = "lamp_on" + suffix;
    c.seed = seed + 2;
    const int on = frames(lead + 1.0);
    c.lamps = {{on, 3, cv::Rect2d(0.55, 0.08, 0.35, 0.35), 1.4}};
    const int person = on + frames(pauseSeconds);
    c.crossings = {{person, person + frames(6.0), 0.35, 0.4, 0.85, true, true, 35}};
    c.frames = person + frames(6.0) + frames(quietSeconds);
    set.push_back(c);
  }
  {
    // A paused scene: three crossings, each frozen half way for the pause.
    Clip c = base;
    c.name = "pause_play" + suffix;
    c.seed = seed + 3;
    int scene = frames(lead), real = frames(lead);
    for (int k = 0; k < 3; ++k) {
      c.crossings.push_back({scene, scene + frames(8.0), k == 1 ? 0.25 : 0.35, k == 1 ? 2.0 : 0.4, 0.6 + 0.15 * k,
                             k % 2 == 0, true, 36 + k});
      const int half = frames(4.0);
      c.freezes.push_back({real + half, real + half + frames(pauseSeconds)});
      scene += frames(8.0) + frames(quietSeconds);
      real += frames(8.0) + frames(pauseSeconds) + frames(quietSeconds);
    }
    c.frames = real;
    set.push_back(c);
  }
  {
    // A camera on a pole that shakes by a pixel for 3 s in every 10; one
    // person crosses in a calm spell.
    Clip c = base;
    c.name = "shaky" + suffix;
    c.seed = seed + 5;
    c.frames = frames(lead + 2 * pauseSeconds + 2 * quietSeconds);
    for (int t = frames(lead); t + frames(3.0) < c.frames; t += frames(10.0)) c.shakes.push_back({t, t + frames(3.0)});
    const int person = frames(lead + 3.5);
    c.crossings = {{person, person + frames(6.0), 0.35, 0.4, 0.8, true, true, 40}};
    set.push_back(c);
  }
  return set;
}

}  // namespace

std::vector<Clip> RestingSet(RestLength length) {
  const double pause = length == RestLength::Full ? 20.0 : 6.0;
  const double quiet = length == RestLength::Full ? 20.0 : 4.0;
  std::vector<Clip> set;
  int seed = 40;
  for (Clip::Codec codec : {Clip::Codec::Mjpeg, Clip::Codec::H264})
    for (int fps : {5, 10, 25, 30}) {
      for (Clip& c : RestingAt(fps, codec, pause, quiet, seed)) set.push_back(c);
      seed += 6;
    }
  return set;
}

std::vector<Clip> BenchExtras() {
  // A square at 1920 x 1080, H.264 with a key frame every two seconds: a
  // distant person, dusk falling, then a car.
  Clip c;
  c.name = "plaza_1080p";
  c.width = 1920;
  c.height = 1080;
  c.frames = 375;
  c.codec = Clip::Codec::H264;
  c.bitrateKbps = 1500;
  c.keyFrameInterval = 50;
  c.noiseSigma = 4.0;
  c.crossings = {{60, 160, 0.07, 0.4, 0.6, true, true, 21}, {290, 340, 0.2, 2.2, 0.9, false, true, 22}};
  // The fade lies wholly between the two crossings, so an event found only within it counts as
  // false.
  c.light = {{170, 280, 1.0, 0.75}};
  c.seed = 21;
  return {c};
}

// One generator, seeded by the clip, draws everything here in turn; a draw added in the middle
// changes all that follows, and with it the pictures of each clip.
cv::Mat PaintScene(const Clip& clip) {
  const int w = clip.width, h = clip.height;
  cv::RNG rng(static_cast<std::uint64_t>(clip.seed));
  cv::Mat scene(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const double t = static_cast<double>(y) / h;
    scene.row(y).setTo(t < 0.35 ? cv::Scalar(200 - 60 * t, 170 - 40 * t, 150 - 40 * t)
                                : cv::Scalar(90 + 30 * t, 100 + 20 * t, 105 + 10 * t));
  }
  // Buildings with windows, walls, a path, kerbs.
  for (int i = 0; i < 14; ++i) {
    const int bw = rng.uniform(w / 12, w / 4), bh = rng.uniform(h / 6, h / 2);
    // Buildings may begin left of the picture or run past its right edge; OpenCV clips what it
    // draws.
    const int bx = rng.uniform(-bw / 2, w), by = static_cast<int>(0.5 * h) - bh + rng.uniform(0, h / 10);
    const cv::Scalar wall = Colour(rng, 60, 200);
    cv::rectangle(scene, cv::Rect(bx, by, bw, bh), wall, cv::FILLED);
    // Distance between windows, each half as wide: 16 and 8 pixels at width 640. The loop
    // conditions keep windows inside the wall.
    const int step = std::max(4, w / 40);
    for (int wy = by + step / 2; wy + step / 2 < by + bh; wy += step)
      for (int wx = bx + step / 2; wx + step / 2 < bx + bw; wx += step)
        cv::rectangle(scene, cv::Rect(wx, wy, step / 2, step / 2), wall * 0.55, cv::FILLED);
  }
  for (int i = 0; i < 40; ++i) {
    const cv::Point centre(rng.uniform(0, w), rng.uniform(h / 2, h));
    cv::ellipse(scene, centre, cv::Size(rng.uniform(2, w / 30 + 3), rng.uniform(2, h / 40 + 3)), 0, 0, 360,
                Colour(rng, 50, 160), cv::FILLED);
  }
  if (!clip.swaying.empty()) {
    // Foliage: many small leaves in greens.
    const cv::Rect area = Pixels(clip.swaying, w, h);
    // About one leaf for every 30 pixels, so the foliage is equally dense at any size.
    for (int i = 0; i < area.area() / 30; ++i) {
      const cv::Point centre(area.x + rng.uniform(0, area.width), area.y + rng.uniform(0, area.height));
      cv::circle(scene, centre, rng.uniform(1, 4), cv::Scalar(rng.uniform(20, 80), rng.uniform(90, 200), rng.uniform(20, 80)),
                 cv::FILLED);
    }
  }
  // Fine grain of the surfaces.
  cv::Mat grain(h, w, CV_16SC3);
  // The grain is signed and 16 bits wide so that it can darken as well as brighten; the addition
  // then limits the sum to 0-255.
  rng.fill(grain, cv::RNG::NORMAL, 0, 10);
  cv::Mat textured;
  cv::add(scene, grain, textured, cv::noArray(), CV_8UC3);
  cv::GaussianBlur(textured, textured, cv::Size(3, 3), 0.8);
  return textured;
}

cv::Mat PaintFrame(const Clip& clip, const cv::Mat& scene, int noiseIndex) {
  const int w = clip.width, h = clip.height;
  const int index = SceneFrame(clip, noiseIndex);
  cv::Mat frame = scene.clone();
  if (!clip.swaying.empty()) {
    // Each leaf row sways with its own phase; the light through it flickers.
    const cv::Rect area = Pixels(clip.swaying, w, h);
    cv::Mat mapX(area.size(), CV_32F), mapY(area.size(), CV_32F);
    // Gusts: a calm spell, then a few seconds of stronger swaying.
    const double gust = std::pow(std::max(0.0, std::sin(2 * M_PI * index / 300.0)), 2.0);
    const double amplitude = (1.5 + 5.0 * gust) * w / 640.0;
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x) {
        const double phase = 2 * M_PI * index / 30.0 + y / 9.0 + x / 23.0;
        mapX.at<float>(y, x) = static_cast<float>(area.x + x + amplitude * std::sin(phase));
        mapY.at<float>(y, x) = static_cast<float>(area.y + y + 0.5 * amplitude * std::cos(phase * 0.7));
      }
    cv::Mat moved;
    cv::remap(scene, moved, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    moved.convertTo(frame(area), CV_8UC3, 1.0 + 0.06 * std::sin(2 * M_PI * index / 17.0));
  }
  for (const Crossing& c : clip.crossings) {
    double left = 0.0;
    if (MoverLeft(clip, c, index, &left)) PaintMover(frame, c, left, static_cast<int>(c.rowShare * h), h);
  }
  for (const Lamp& lamp : clip.lamps) {
    const cv::Rect area = Pixels(lamp.area, w, h);
    frame(area).convertTo(frame(area), CV_8UC3, LampGain(lamp, index));
  }
  for (const Stop& shake : clip.shakes) {
    if (noiseIndex < shake.fromFrame || noiseIndex >= shake.toFrame) continue;
    const int jolt = (noiseIndex - shake.fromFrame) / std::max(1, clip.fps / 5);
    const double dx = (jolt * 7919 + clip.seed) % 3 - 1, dy = (jolt * 104729 + clip.seed) % 3 - 1;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::warpAffine(frame.clone(), frame, shift, frame.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  }
  cv::Mat light;
  frame.convertTo(light, CV_32FC3, LightGain(clip, index));
  cv::Mat noise(h, w, CV_32FC3);
  cv::RNG rng(static_cast<std::uint64_t>(clip.seed) * 100003u + static_cast<std::uint64_t>(noiseIndex));
  rng.fill(noise, cv::RNG::NORMAL, 0, clip.noiseSigma);
  light += noise;
  cv::Mat out;
  light.convertTo(out, CV_8UC3);
  return out;
}

bool WriteClip(const Clip& clip, const std::string& folder, std::string* error) {
  const QString path = QString::fromStdString(folder + "/" + clip.FileName());
  QStringList arguments{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                        QString("%1x%2").arg(clip.width).arg(clip.height), "-r", QString::number(clip.fps), "-i", "-"};
  const QString rate = QString("%1k").arg(clip.bitrateKbps);
  const QString gop = QString::number(clip.keyFrameInterval);
  if (clip.codec == Clip::Codec::H264) {
    // One encoder thread: with its rate control, threads make the stream
    // depend on the machine's load, and the scores with it.
    arguments << "-c:v" << "libx264" << "-preset" << "veryfast" << "-b:v" << rate << "-maxrate" << rate << "-bufsize"
              << rate << "-g" << gop << "-keyint_min" << gop << "-sc_threshold" << "0" << "-threads" << "1";
  } else if (clip.codec == Clip::Codec::Mjpeg) {
    arguments << "-c:v" << "mjpeg" << "-q:v" << "6";
  } else {
    arguments << "-c:v" << "mpeg4" << "-b:v" << rate << "-g" << gop;
  }
  arguments << "-pix_fmt" << (clip.codec == Clip::Codec::Mjpeg ? "yuvj420p" : "yuv420p") << path;
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::SeparateChannels);
  ffmpeg.start("ffmpeg", arguments);
  if (!ffmpeg.waitForStarted(10000)) {
    *error = "cannot start ffmpeg";
    return false;
  }
  const cv::Mat scene = PaintScene(clip);
  for (int i = 0; i < clip.frames; ++i) {
    const cv::Mat frame = PaintFrame(clip, scene, i);
    ffmpeg.write(reinterpret_cast<const char*>(frame.data), static_cast<qint64>(frame.total() * frame.elemSize()));
    while (ffmpeg.bytesToWrite() > 4 * 1024 * 1024)
      if (!ffmpeg.waitForBytesWritten(30000)) break;
  }
  ffmpeg.closeWriteChannel();
  if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
    *error = "ffmpeg failed on " + path.toStdString() + ": " + ffmpeg.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

// White is watched and black is not. The band goes through the same rounding as the region option,
// so both leave out the same rows; with no unwatched share the mask stays white.
bool WriteMask(const Clip& clip, const std::string& path, std::string* error) {
  QImage mask(clip.width, clip.height, QImage::Format_Grayscale8);
  mask.fill(255);
  const cv::Rect band = Pixels(clip.unwatched, clip.width, clip.height);
  // Filled row by row through scanLine because QImage may pad its rows.
  for (int y = band.y; y < band.y + band.height; ++y)
    std::fill_n(mask.scanLine(y) + band.x, band.width, std::uint8_t{0});
  if (!mask.save(QString::fromStdString(path), "PNG")) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool WriteTruth(const Clip& clip, const std::string& path, std::string* error) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *error = "cannot write " + path;
    return false;
  }
  QTextStream out(&file);
  out << "start_frame,end_frame\n";
  for (const TrueEvent& e : clip.Truth()) out << e.startFrame << "," << e.endFrame << "\n";
  return true;
}

// An empty list can mean an unreadable file or a clip without events; only the error text tells
// them apart.
std::vector<TrueEvent> ReadTruth(const std::string& path, std::string* error) {
  QFile file(QString::fromStdString(path));
  std::vector<TrueEvent> events;
  if (!file.open(QIODevice::ReadOnly)) {
    *error = "cannot read " + path;
    return events;
  }
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(',');
    bool a = false, b = false;
    if (fields.size() != 2) continue;
    const int start = fields[0].toInt(&a), end = fields[1].toInt(&b);
    // The heading fails the number test and so is skipped, as is any other line that is not two
    // whole numbers.
    if (a && b) events.push_back({start, end});
  }
  return events;
}

}  // namespace batch::labelled
