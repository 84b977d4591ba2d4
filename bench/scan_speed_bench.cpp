// scan-speed-bench: the batch splicer's scan beside FFmpeg's own decoding.
//
// Makes camera-like recordings (a textured still scene with sensor noise and
// three objects crossing it) with the ffmpeg program, eight kinds: 640 x 480
// H.264 and MJPEG, 1080p H.264 and MJPEG, 1080p H.264 with B-frames, 4K
// H.264, 720p HEVC and 768 x 576 MPEG-4 part 2. Then, interleaved over
// several rounds and for each set of cores (`taskset`): ffmpeg's decode-only
// run at 1 and at 2 threads, ordvane-splice --scan-only with the scene
// detector, the same with --exact, and a second splicer given by
// --baseline for a before-and-after measured under the same load. Prints
// median wall seconds, the scan's ratio to the decode floor (the faster of
// ffmpeg's two) and peak memory beside ffmpeg's.
//
// --memory instead makes two 1920 x 1080 H.264 recordings at 1 frame a
// second (x264 ultrafast at 300 kbit/s, about 60 kB a frame), 10 minutes
// and 2 hours long, with an object crossing for 20 s every 10 minutes;
// scans each with both detectors and prints the peak memory of each scan:
// it must not grow with the length.
//
//   scan-speed-bench [--seconds N] [--rounds N] [--cores "0;0,1;all"] [--keep DIR] [--make-only]
//                    [--splicer PATH] [--baseline PATH] [--memory]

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
  const int rounds = std::max(1, std::atoi(Value(argc, argv, "--rounds", "3").c_str()));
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
  // A camera's H.264: no B-frames, a key frame every two seconds.
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> h264b{"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "50", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> hevc{"-c:v", "libx265", "-preset", "fast", "-g", "50", "-pix_fmt", "yuv420p",
                                      "-x265-params", "log-level=error"};
  const std::vector<std::string> mpeg4{"-c:v", "mpeg4", "-b:v", "2M", "-g", "25", "-pix_fmt", "yuv420p"};
  // lengthFactor: times --seconds (the 4K file's length), as 300 s : 120 s : 30 s.
  const std::vector<Sample> samples{
      {"640 x 480 H.264", "s480_h264", 640, 480, h264, 10},
      {"640 x 480 MJPEG", "s480_mjpeg", 640, 480, mjpeg, 10},
      {"1080p H.264", "s1080_h264", 1920, 1080, h264, 4},
      {"1080p MJPEG", "s1080_mjpeg", 1920, 1080, mjpeg, 4},
      {"1080p H.264 with B-frames", "s1080_h264b", 1920, 1080, h264b, 4},
      {"4K H.264", "s2160_h264", 3840, 2160, h264, 1},
      {"720p HEVC", "s720_hevc", 1280, 720, hevc, 4},
      {"768 x 576 MPEG-4 part 2", "s576_mpeg4", 768, 576, mpeg4, 10},
  };
  // The length is in the name, so that a kept folder serves several lengths.
  auto fileOf = [&](const Sample& s) {
    const std::string extension = s.encode[1] == "libx264" || s.encode[1] == "libx265" ? ".mp4" : ".avi";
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
  if (Flag(argc, argv, "--make-only")) return 0;

  // Core sets: each run is pinned with taskset, so the splicer sees them
  // through its affinity as a smaller machine would give them.
  std::vector<std::string> coreSets;
  {
    std::stringstream list(Value(argc, argv, "--cores", "0;0,1;all"));
    for (std::string set; std::getline(list, set, ';');)
      if (!set.empty()) coreSets.push_back(set);
  }
  auto pinned = [](const std::string& cores, std::vector<std::string> command) {
    if (cores == "all") return command;
    command.insert(command.begin(), {"taskset", "-c", cores});
    return command;
  };

  enum Kind { Ffmpeg1, Ffmpeg2, Scene, Exact, Baseline, Kinds };
  const char* const kindNames[Kinds] = {"ffmpeg -threads 1", "ffmpeg -threads 2", "scan", "--exact", "baseline"};
  // runs[cores][kind][file]
  std::map<std::string, std::map<int, std::map<std::string, std::vector<Run>>>> runs;
  const std::string report = (folder / "report.csv").string();
  int status = 0;
  // Interleaved: every round runs every file, core set and kind once, so a
  // change of the machine's load reaches them all alike.
  for (int round = 0; round < rounds; ++round) {
    for (const Sample& s : samples) {
      const std::string path = fileOf(s);
      auto scan = [&](const std::string& program, std::vector<std::string> more) {
        std::vector<std::string> command{program, "--scan-only", "--quiet", "--detector", "scene", "--report", report};
        command.insert(command.end(), more.begin(), more.end());
        command.push_back(path);
        return command;
      };
      const std::vector<std::vector<std::string>> commands{
          {"ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-f", "null", "-"},
          {"ffmpeg", "-v", "error", "-threads", "2", "-i", path, "-f", "null", "-"},
          scan(splicer, {}),
          scan(splicer, {"--exact"}),
          scan(baseline, {}),
      };
      for (const std::string& cores : coreSets) {
        for (int kind = Ffmpeg1; kind < Kinds; ++kind) {
          if (kind == Baseline && baseline.empty()) continue;
          const Run run = Measure(pinned(cores, commands[static_cast<std::size_t>(kind)]));
          if (!run.ok) {
            std::fprintf(stderr, "%s on cores %s: %s failed\n", s.label.c_str(), cores.c_str(), kindNames[kind]);
            status = 1;
          }
          runs[cores][kind][s.label].push_back(run);
        }
      }
    }
  }
  auto median = [](std::vector<Run> r, double Run::*field) {
    if (r.empty()) return 0.0;
    std::sort(r.begin(), r.end(), [field](const Run& a, const Run& b) { return a.*field < b.*field; });
    return r[r.size() / 2].*field;
  };

  std::printf("--seconds %d (the 640 x 480 and 576-line files last 10 times that, the 1080p and 720p ones 4 times), "
              "25 fps; medians of %d interleaved rounds; wall seconds; floor = the faster of ffmpeg's decodes at 1 and 2 "
              "threads on the same cores; peak memory in MB (resident)\n",
              seconds, rounds);
  for (const std::string& cores : coreSets) {
    std::printf("\ncores: %s\n\n| file | ffmpeg -threads 1 | ffmpeg -threads 2 | scan | --exact | scan ÷ floor | "
                "scan MB | ffmpeg MB | MB ÷ ffmpeg |%s\n|---|---|---|---|---|---|---|---|---|%s\n",
                cores.c_str(), baseline.empty() ? "" : " baseline | scan ÷ baseline |", baseline.empty() ? "" : "---|---|");
    for (const Sample& s : samples) {
      auto& r = runs[cores];
      const double f1 = median(r[Ffmpeg1][s.label], &Run::wallSeconds);
      const double f2 = median(r[Ffmpeg2][s.label], &Run::wallSeconds);
      const double sc = median(r[Scene][s.label], &Run::wallSeconds);
      const double x = median(r[Exact][s.label], &Run::wallSeconds);
      const double floor = std::min(f1, f2);
      const double scanMb = median(r[Scene][s.label], &Run::peakMb);
      const double ffmpegMb = std::max(median(r[Ffmpeg1][s.label], &Run::peakMb), median(r[Ffmpeg2][s.label], &Run::peakMb));
      std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f |", s.label.c_str(), f1, f2, sc, x,
                  floor > 0 ? sc / floor : 0.0, scanMb, ffmpegMb, ffmpegMb > 0 ? scanMb / ffmpegMb : 0.0);
      if (!baseline.empty()) {
        const double b = median(r[Baseline][s.label], &Run::wallSeconds);
        std::printf(" %.2f | %.2f |", b, b > 0 ? sc / b : 0.0);
      }
      std::printf("\n");
    }
  }
  if (!keep) fs::remove_all(folder);
  return status;
}
