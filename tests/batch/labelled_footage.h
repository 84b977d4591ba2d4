#pragma once
// A small labelled set of camera-like recordings, made with the ffmpeg
// program from pictures painted here: a textured still scene with sensor
// noise in every frame, compressed at a low bit rate with key frames every
// one or two seconds (so the codec's key-frame pulses are real), with slow
// changes of light, people and vehicles crossing at known frames, a part of
// the scene that moves by itself, and traffic in a part that is not watched.
// Each clip knows its true events and the options it is to be scanned with.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace batch::labelled {

struct TrueEvent {
  int startFrame = 0;  // first frame in which something to find is in view
  int endFrame = 0;    // one past the last such frame
};

// A stretch of frames [fromFrame, toFrame); toFrame may lie past the clip.
struct Stop {
  int fromFrame = 0;
  int toFrame = 0;
};

struct Crossing {
  int fromFrame = 0;     // first frame in view
  int toFrame = 0;       // one past the last frame in view
  double heightShare = 0.2;  // of the picture's height
  double widthRatio = 0.4;   // width / height: 0.4 a person, 2.0 a car
  double rowShare = 0.6;     // the feet's row, share of the picture's height
  bool leftToRight = true;
  bool counts = true;        // false: in a part that is not watched, not to be found
  int colourSeed = 1;
  std::vector<Stop> stops;  // frames in which it stands where it is (a stop past toFrame: it parks)
  int framesToCross = 0;    // moving frames it takes to cross the picture; 0: all its frames in view but the stops
};

// A lamp that lights a part of the picture over a few frames and stays on.
struct Lamp {
  int frame = 0;            // first frame of the switching
  int rampFrames = 3;
  cv::Rect2d area;          // shares of the picture
  double gain = 1.4;
};

struct LightChange {
  int fromFrame = 0;
  int toFrame = 0;
  double fromGain = 1.0;
  double toGain = 1.0;
};

struct Clip {
  std::string name;        // file stem
  int width = 640;
  int height = 480;
  int frames = 300;
  int fps = 25;
  enum class Codec { Mpeg4, H264, Mjpeg } codec = Codec::Mpeg4;
  int bitrateKbps = 300;
  int keyFrameInterval = 25;
  double noiseSigma = 3.0;     // temporal sensor noise, grey levels
  std::vector<LightChange> light;
  std::vector<Crossing> crossings;
  std::vector<Lamp> lamps;     // a lamp's switching is an event to find
  std::vector<Stop> freezes;   // the whole picture stands (fresh sensor noise only): a paused scene
  std::vector<Stop> shakes;    // the camera shakes by a pixel, a new jolt every fifth of a second
  cv::Rect2d swaying;          // shares of the picture: foliage that moves all the time; empty: none
  cv::Rect2d unwatched;        // shares of the picture that the scan masks out; empty: none
  enum class Watch { Whole, Mask, Region } watch = Watch::Whole;
  bool movingBackground = false;  // scan with --moving-background
  int seed = 7;

  std::string FileName() const;  // name + ".avi" or ".mkv"
  // The stretches in which something to find moves (a crossing that moves
  // or comes into view, a lamp switching), frame by frame: a stop or a
  // freeze ends one, and stretches that touch are one.
  std::vector<TrueEvent> Truth() const;
  // Extra ordvane-splice arguments for this clip; maskPath is where
  // WriteMask() put the mask (for Watch::Mask).
  std::vector<std::string> ScanArguments(const std::string& maskPath) const;
};

// The set the tests and the scoring bench use.
std::vector<Clip> StandardSet();

// Recordings where things come to rest, at 5, 10, 25 and 30 frames a
// second, MJPEG and H.264 (320 x 240): a person who stops and walks on, a
// car that drives in and parks, a lamp switched on and left on, and a
// paused scene (frozen pictures with fresh sensor noise between stretches
// of motion), each with a later crossing of its own, and a camera that
// shakes by a pixel now and then with one crossing; the motion starts 2 s
// into each. Full: pauses of 20 s
// and quiet stretches of 20 s, for the bench; Short: 6 s and 4 s, for tests.
enum class RestLength { Short, Full };
std::vector<Clip> RestingSet(RestLength length);
// Larger recordings that only the scoring bench makes (a 1920 x 1080 one).
std::vector<Clip> BenchExtras();

// Paints frame `index` of the clip (BGR).
cv::Mat PaintFrame(const Clip& clip, const cv::Mat& scene, int index);
// The still scene of a clip (BGR, textured), made once per clip.
cv::Mat PaintScene(const Clip& clip);

// Writes folder/clip.FileName() with the ffmpeg program; false with a message.
bool WriteClip(const Clip& clip, const std::string& folder, std::string* error);
// A PNG the size of the picture, white where watched (Watch::Mask).
bool WriteMask(const Clip& clip, const std::string& path, std::string* error);
// "start,end" per line.
bool WriteTruth(const Clip& clip, const std::string& path, std::string* error);
std::vector<TrueEvent> ReadTruth(const std::string& path, std::string* error);

}  // namespace batch::labelled
