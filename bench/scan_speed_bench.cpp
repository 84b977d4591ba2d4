// scan-speed-bench: the batch splicer's scan beside FFmpeg's own decoding.
//
// Makes camera-like recordings (a textured still scene with sensor noise and
// three objects crossing it) with the ffmpeg program, then, interleaved over
// several rounds: decode-only ffmpeg with all threads, ordvane-splice
// --scan-only with each detector (the scene detector also with --exact, and
// with a second splicer given by --baseline, for a before-and-after measured
// under the same load), and for the 1920 x 1080 MJPEG file a whole splice
// that writes its three clips. Prints mean wall seconds, the ratios, the
// processor seconds and cores used (processor time over wall time) and the
// peak memory of each run. The 640 x 480 files last five times as long as
// the 1080p ones, so that decoding, not start-up, is what is measured. A
// second 1080p H.264 file has one IDR picture only, so the scan has no
// groups to decode side by side.
//
// --memory instead makes two 1920 x 1080 H.264 recordings at 1 frame a
// second (x264 ultrafast at 300 kbit/s, about 60 kB a frame), 10 minutes
// and 2 hours long, with an object crossing for 20 s every 10 minutes;
// scans each with both detectors and prints the peak memory of each scan:
// it must not grow with the length.
//
//   scan-speed-bench [--seconds N] [--rounds N] [--keep DIR] [--splicer PATH] [--baseline PATH] [--memory]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double peakMb = 0;
  bool ok = false;
};

// Runs a program to its end with its output thrown away; its own processor
// time and peak memory from wait4.
Run Measure(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run run;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakMb = usage.ru_maxrss / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

struct Mean {
  double wall = 0, cpu = 0, peak = 0;
  int runs = 0;
  void Add(const Run& r) {
    wall += r.wallSeconds;
    cpu += r.cpuSeconds;
    peak = std::max(peak, r.peakMb);
    ++runs;
  }
  double Wall() const { return runs ? wall / runs : 0; }
  double Cpu() const { return runs ? cpu / runs : 0; }
  double Cores() const { return wall > 0 ? cpu / wall : 0; }
};

struct Sample {
  std::string label;
  std::string file;
  int width, height;
  std::vector<std::string> encode;
  int lengthFactor = 1;  // times the 1080p files' length
};

// Three crossings of 2 s, at a fifth, a half and four fifths of the length.
std::string ThreeCrossings(int seconds) {
  std::string enable;
  for (double share : {0.2, 0.5, 0.8}) {
    const int from = static_cast<int>(seconds * share);
    if (!enable.empty()) enable.append("+");
    enable.append("between(t,").append(std::to_string(from)).append(",").append(std::to_string(from + 2)).append(")");
  }
  return enable;
}

std::vector<std::string> MakeCommand(const Sample& s, int seconds, const std::string& path, int fps = 25,
                                     const std::string& crossings = {}) {
  const int w = s.width, h = s.height;
  const std::string enable = crossings.empty() ? ThreeCrossings(seconds) : crossings;
  const std::string rate = std::to_string(fps);
  const std::string graph =
      "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) + ":r=" + rate +
      ":d=1,loop=loop=-1:size=1,trim=duration=" + std::to_string(seconds) + ",setpts=N/" + rate +
      "/TB,noise=alls=6:allf=t[bg];color=c=white:s=" + std::to_string(w / 12) + "x" + std::to_string(h / 4) +
      ":r=" + rate + ":d=" + std::to_string(seconds) + "[box];[bg][box]overlay=x='mod(t*" + std::to_string(w / 3) +
      "," + std::to_string(w) + ")':y=" + std::to_string(h / 2) + ":enable='" + enable + "'";
  std::vector<std::string> command{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph};
  command.insert(command.end(), s.encode.begin(), s.encode.end());
  command.push_back(path);
  return command;
}

// Frames in the clips a CSV report lists (clip_first_frame, clip_end_frame).
long ClipFrames(const std::string& report) {
  std::ifstream in(report);
  std::string line;
  long frames = 0;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    if (fields.size() > 8) frames += std::atol(fields[8].c_str()) - std::atol(fields[7].c_str());
  }
  return frames;
}

std::string Value(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

bool Flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name) return true;
  return false;
}

// Peak memory of a scan over a long 1080p recording, 10 minutes against 2
// hours: what the scan holds must not grow with the number of frames.
int MemoryBench(const fs::path& folder, const std::string& splicer) {
  const Sample sample{"1920 x 1080 H.264, 1 fps", "", 1920, 1080,
                      {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "300k", "-g", "50", "-pix_fmt", "yuv420p"}};
  struct Length {
    const char* label;
    int seconds;
  };
  const Length lengths[] = {{"10 min", 600}, {"2 h", 7200}};
  int status = 0;
  std::printf("1920 x 1080 H.264 (x264 ultrafast at 300 kbit/s, a key frame every 50) at 1 frame a second; an object crosses for "
              "20 s every 10 minutes\n\n| length | frames | detector | wall s | cores | peak MB |\n|---|---|---|---|---|---|\n");
  for (const Length& length : lengths) {
    const fs::path path = folder / ("long_1080_h264_" + std::to_string(length.seconds) + "s.mp4");
    if (!fs::exists(path) && !Measure(MakeCommand(sample, length.seconds, path.string(), 1, "lt(mod(t,600),20)")).ok) {
      std::fprintf(stderr, "cannot make %s with ffmpeg\n", path.c_str());
      return 1;
    }
    for (const char* detector : {"scene", "editor"}) {
      const Run run = Measure({splicer, "--scan-only", "--quiet", "--detector", detector, "--report",
                               (folder / "memory-report.csv").string(), path.string()});
      if (!run.ok) status = 1;
      std::printf("| %s | %d | %s | %.1f | %.2f | %.0f |\n", length.label, length.seconds, detector, run.wallSeconds,
                  run.wallSeconds > 0 ? run.cpuSeconds / run.wallSeconds : 0.0, run.peakMb);
      std::fflush(stdout);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::max(4, std::atoi(Value(argc, argv, "--seconds", "30").c_str()));
  const int rounds = std::max(1, std::atoi(Value(argc, argv, "--rounds", "2").c_str()));
  const fs::path self = fs::canonical("/proc/self/exe").parent_path();
  const std::string splicer = Value(argc, argv, "--splicer", (self / "../batch/ordvane-splice").string());
  const std::string baseline = Value(argc, argv, "--baseline", "");
  const bool keep = !Value(argc, argv, "--keep", "").empty();
  const fs::path folder = keep ? fs::path(Value(argc, argv, "--keep", "")) : fs::temp_directory_path() /
                                                                                 ("scan-speed-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  if (Flag(argc, argv, "--memory")) {
    const int status = MemoryBench(folder, splicer);
    if (!keep) fs::remove_all(folder);
    return status;
  }

  const std::vector<std::string> mjpeg{"-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p"};
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "veryfast", "-g", "50", "-pix_fmt", "yuv420p"};
  std::vector<std::string> h264OneIdr = h264;
  h264OneIdr[5] = "100000";  // -g
  h264OneIdr.insert(h264OneIdr.end(), {"-sc_threshold", "0"});
  const std::vector<std::string> mpeg4{"-c:v", "mpeg4", "-b:v", "1M", "-g", "25", "-pix_fmt", "yuv420p"};
  const std::vector<Sample> samples{
      {"640 x 480 MJPEG", "s480_mjpeg", 640, 480, mjpeg, 5},
      {"640 x 480 H.264", "s480_h264", 640, 480, h264, 5},
      {"1920 x 1080 MJPEG", "s1080_mjpeg", 1920, 1080, mjpeg, 1},
      {"1920 x 1080 H.264", "s1080_h264", 1920, 1080, h264, 1},
      // One IDR picture at the start: no groups to decode side by side.
      {"1920 x 1080 H.264, 1 IDR", "s1080_h264_1idr", 1920, 1080, h264OneIdr, 1},
      {"640 x 480 MPEG-4", "s480_mpeg4", 640, 480, mpeg4, 5},
  };
  // The length is in the name, so that a kept folder serves several lengths.
  auto fileOf = [&](const Sample& s) {
    const std::string extension = s.encode[1] == "libx264" ? ".mp4" : ".avi";
    return (folder / (s.file + "_" + std::to_string(seconds * s.lengthFactor) + "s" + extension)).string();
  };
  for (const Sample& s : samples) {
    const std::string path = fileOf(s);
    if (fs::exists(path)) continue;
    if (!Measure(MakeCommand(s, seconds * s.lengthFactor, path)).ok) {
      std::fprintf(stderr, "cannot make %s with ffmpeg\n", path.c_str());
      return 1;
    }
  }

  enum Kind { Ffmpeg, Editor, Scene, Exact, Baseline, Splice, Kinds };
  std::map<std::string, Mean> means[Kinds];
  const std::string report = (folder / "report.csv").string();
  const std::string clips = (folder / "clips").string();
  int status = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const Sample& s : samples) {
      const std::string path = fileOf(s);
      auto scan = [&](const std::string& program, std::vector<std::string> more) {
        std::vector<std::string> command{program, "--scan-only", "--quiet", "--report", report};
        command.insert(command.end(), more.begin(), more.end());
        command.push_back(path);
        return command;
      };
      std::vector<std::vector<std::string>> commands{
          {"ffmpeg", "-v", "error", "-threads", "0", "-i", path, "-f", "null", "-"},
          scan(splicer, {"--detector", "editor"}),
          scan(splicer, {"--detector", "scene"}),
          scan(splicer, {"--detector", "scene", "--exact"}),
          scan(baseline, {"--detector", "scene"}),
      };
      for (int kind = Ffmpeg; kind <= Baseline; ++kind) {
        if (kind == Baseline && baseline.empty()) continue;
        const Run run = Measure(commands[static_cast<std::size_t>(kind)]);
        if (!run.ok) {
          std::fprintf(stderr, "%s: run %d failed\n", s.label.c_str(), kind);
          status = 1;
        }
        means[kind][s.label].Add(run);
      }
      if (s.file == "s1080_mjpeg") {
        fs::remove_all(clips);
        const Run run = Measure({splicer, "--detector", "scene", "--quiet", "--into", clips, "--report", report, path});
        if (!run.ok) status = 1;
        means[Splice][s.label].Add(run);
      }
    }
  }

  std::printf("%d s per 1080p file and %d s per 640 x 480 file at 25 fps, mean of %d interleaved rounds; wall seconds, "
              "processor seconds, cores = processor / wall time\n\n",
              seconds, seconds * 5, rounds);
  std::printf("| file | ffmpeg decode (all threads) | --scan-only editor | --scan-only scene | scene --exact | "
              "scene ÷ ffmpeg speed | ffmpeg cpu s | scene cpu s | ffmpeg cores | scene cores | scene peak MB |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Sample& s : samples) {
    const Mean& f = means[Ffmpeg][s.label];
    const Mean& e = means[Editor][s.label];
    const Mean& sc = means[Scene][s.label];
    const Mean& x = means[Exact][s.label];
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f × | %.2f | %.2f | %.2f | %.2f | %.0f |\n", s.label.c_str(),
                f.Wall(), e.Wall(), sc.Wall(), x.Wall(), sc.Wall() > 0 ? f.Wall() / sc.Wall() : 0.0, f.Cpu(), sc.Cpu(),
                f.Cores(), sc.Cores(), sc.peak);
  }
  if (!baseline.empty()) {
    std::printf("\nscene scan against the baseline splicer %s, in the same rounds\n\n"
                "| file | baseline s | scene s | speed-up | baseline cpu s | scene cpu s | baseline cores | scene cores | "
                "baseline peak MB | scene peak MB |\n|---|---|---|---|---|---|---|---|---|---|\n",
                baseline.c_str());
    for (const Sample& s : samples) {
      const Mean& b = means[Baseline][s.label];
      const Mean& sc = means[Scene][s.label];
      std::printf("| %s | %.2f | %.2f | %.2f × | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f |\n", s.label.c_str(), b.Wall(),
                  sc.Wall(), sc.Wall() > 0 ? b.Wall() / sc.Wall() : 0.0, b.Cpu(), sc.Cpu(), b.Cores(), sc.Cores(),
                  b.peak, sc.peak);
    }
  }
  const Mean& splice = means[Splice]["1920 x 1080 MJPEG"];
  const Mean& scanned = means[Scene]["1920 x 1080 MJPEG"];
  const long clipFrames = ClipFrames(report);
  std::printf("\nsplice of 1920 x 1080 MJPEG with three events (scene detector, re-encoded clips): %.2f s, "
              "%.2f × the scan alone, %.2f cores, peak %.0f MB\n",
              splice.Wall(), scanned.Wall() > 0 ? splice.Wall() / scanned.Wall() : 0.0, splice.Cores(), splice.peak);
  // What a clip frame costs beyond the scan: decoding it again in full,
  // converting it and encoding it (every frame is written twice; the
  // second is a repeat of the first's packet).
  if (clipFrames > 0)
    std::printf("clip frames: %ld; beyond the scan each costs %.1f ms of wall time and %.1f ms of processor time\n",
                clipFrames, 1000.0 * (splice.Wall() - scanned.Wall()) / static_cast<double>(clipFrames),
                1000.0 * (splice.Cpu() - scanned.Cpu()) / static_cast<double>(clipFrames));
  if (!keep) fs::remove_all(folder);
  return status;
}
