// Cold thumbnails through the thumbnail command and through the bare native renderer, beside the
// platform's own command-line tools on the same files in the same run.
//
//   photos: 60 generated 12 MP photos (50 JPEG, 10 PNG, ImageMagick "plasma:" content) at 256
//           and at 1024, beside one `vipsthumbnail` run over the same files with the same size
//           and quality (Q 82, stripped). `facet_media_thumbnail` adds what the command does
//           around the render: guard, observations, registration, a probe, the private entry
//           file flushed to disk and its commit into the cache;
//   clips:  the first frame of ten 2 s 1080p H.264 clips at 256, beside
//           `ffmpeg -ss 0 -i clip.mp4 -frames:v 1` scaled the same way, one process per clip.
//
// "Cold" means nothing of the thumbnail was made before: each file is rendered once per size.
// The counter `throughput_vs_peer` is the peer's time over ours (above 1: we are faster).
//
//   qv_bench_media_thumbnails [--smoke] [benchmark flags]
// --smoke uses two 1 MP photos and one small clip so the run takes a moment. Files live in a
// fresh folder under $TMPDIR (or /tmp), removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "common/sha256.hpp"
#include "media/facet_foundation.hpp"
#include "media/facet_media.hpp"
#include "media/facet_media_cache.hpp"
#include "media/facet_media_commands.hpp"
#include "media/native/native_bridge.hpp"
#include "platform/fs_scope.hpp"
#include "platform/headless.hpp"
#include "platform/url_launcher.hpp"
#include "platform/user_defaults_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sizes {
  int jpeg_photos = 50;
  int png_photos = 10;
  const char* photo_size = "4000x3000";
  int clips = 10;
  const char* clip_size = "1920x1080";
};

// A headless core whose folders all lie in the run's folder, for the command path.
struct Core {
  explicit Core(const fs::path& root)
      : paths(command::resolve_app_paths(
            [base = root.string()](std::string_view name) -> std::optional<std::string> {
              if (name == "HOME") return base + "/home";
              if (name == "XDG_DATA_HOME") return base + "/data";
              if (name == "XDG_CACHE_HOME") return base + "/cache";
              if (name == "XDG_CONFIG_HOME") return base + "/config";
              return std::nullopt;
            },
            std::nullopt)),
        user_defaults(paths.config_root),
        launcher(platform::default_url_launcher_program()),
        fs_scope(paths),
        events(stderr),
        application(paths, command::Platform{&clipboard, &user_defaults, &launcher, &fs_scope, &events}) {}

  command::AppPaths paths;
  platform::MemoryClipboard clipboard;
  platform::UserDefaultsFile user_defaults;
  platform::SpawnUrlLauncher launcher;
  platform::FsScope fs_scope;
  platform::StreamEventSink events;
  app::Application application;
  facet_foundation::FacetVaultAuthorityState authorities;
  facet_media::FacetMediaState state;
};

struct Run {
  Sizes sizes;
  fs::path root;
  std::vector<fs::path> photos;
  std::vector<fs::path> clips;
  std::unique_ptr<Core> core;
  int requests = 0;
};

Run* run_state = nullptr;  // set in main before any benchmark runs

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool make_fixtures(Run& run) {
  const fs::path photos = run.root / "photos";
  const fs::path clips = run.root / "clips";
  fs::create_directories(photos);
  fs::create_directories(clips);
  // Three generators at a time: plasma content costs seconds per 12 MP photo.
  std::string jobs;
  const int photo_count = run.sizes.jpeg_photos + run.sizes.png_photos;
  for (int photo_idx = 0; photo_idx < photo_count; ++photo_idx) {
    const bool png = photo_idx >= run.sizes.jpeg_photos;
    const fs::path path = photos / ("photo-" + std::to_string(photo_idx) + (png ? ".png" : ".jpg"));
    run.photos.push_back(path);
    jobs += "convert -seed " + std::to_string(photo_idx + 1) + " -size " + run.sizes.photo_size +
            " plasma:fractal -depth 8 " + (png ? "" : "-quality 90 ") + quoted(path) + "\n";
  }
  for (int clip_idx = 0; clip_idx < run.sizes.clips; ++clip_idx) {
    const fs::path path = clips / ("clip-" + std::to_string(clip_idx) + ".mp4");
    run.clips.push_back(path);
    jobs += "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=" + std::string(run.sizes.clip_size) +
            ":d=2:r=30 -vf hue=h=" + std::to_string(clip_idx * 30) +
            " -c:v libx264 -preset veryfast -pix_fmt yuv420p " + quoted(path) + "\n";
  }
  const fs::path job_file = run.root / "jobs.sh";
  FILE* out = std::fopen(job_file.c_str(), "w");
  if (out == nullptr) return false;
  std::fputs(jobs.c_str(), out);
  std::fclose(out);
  return shell("xargs -d '\\n' -n 1 -P 3 sh -c 'eval \"$1\"' _ < " + quoted(job_file));
}

std::string mime_of(const fs::path& file) {
  if (file.extension() == ".mp4") return "video/mp4";
  return file.extension() == ".png" ? "image/png" : "image/jpeg";
}

// Our renderer over every file at `max`, one after another as the render worker would.
double native_seconds(const std::vector<fs::path>& files, int max, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  std::atomic<bool> cancel{false};
  const auto start = Clock::now();
  for (const fs::path& file : files) {
    auto written = facet_media::thumbnail_native(file, out_dir / (file.stem().string() + ".jpg"), max,
                                                 mime_of(file), &cancel);
    if (!written.ok()) {
      std::fprintf(stderr, "[MediaBench] %s: %s\n", file.c_str(), written.error().c_str());
      return -1;
    }
  }
  return seconds_since(start);
}

double native_photo_seconds(const Run& run, int max, const fs::path& out_dir) {
  return native_seconds(run.photos, max, out_dir);
}

// The thumbnail command over every photo, each in a fresh vault so every render is cold.
double command_photo_seconds(const Run& run, int max, const fs::path& out_dir) {
  Run& mutable_run = const_cast<Run&>(run);
  Core& core = *mutable_run.core;
  const std::string session = std::string(48, 'b') + std::to_string(1000000000000000 + max);
  core.authorities.insert(session, out_dir);
  fs::create_directories(out_dir);
  for (const fs::path& photo : run.photos) fs::create_hard_link(photo, out_dir / photo.filename());
  const facet_media::MediaCaller caller{session, "main"};
  const auto start = Clock::now();
  for (const fs::path& photo : run.photos) {
    auto observed = facet_media::observe_path(out_dir / photo.filename());
    if (!observed.ok()) return -1;
    const std::string request_id = "bench-request-" + std::to_string(100000 + ++mutable_run.requests);
    facet_media::ThumbnailArgs args{
        {"facet_runtime_epoch_1", "bench-asset-000000001", photo.filename().string(),
         "sha256:" + common::sha256::hex_of(request_id), observed.value(), mime_of(photo), request_id},
        static_cast<uint32_t>(max)};
    auto answer =
        facet_media::facet_media_thumbnail(core.application.handle(), core.state, core.authorities, caller, args);
    if (!answer.ok()) {
      std::fprintf(stderr, "[MediaBench] %s: %s\n", photo.c_str(), answer.error().c_str());
      return -1;
    }
  }
  return seconds_since(start);
}

double vipsthumbnail_seconds(const Run& run, int max, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  std::string command = "vipsthumbnail --size " + std::to_string(max) + "x" + std::to_string(max) + "\\> -o " +
                        quoted(out_dir / "%s.jpg[Q=82,strip]");
  for (const fs::path& photo : run.photos) command += " " + quoted(photo);
  const auto start = Clock::now();
  const bool ok = shell(command);
  const double elapsed = seconds_since(start);
  return ok ? elapsed : -1;
}

double native_clip_seconds(const Run& run, int max, const fs::path& out_dir) {
  return native_seconds(run.clips, max, out_dir);
}

double ffmpeg_clip_seconds(const Run& run, int max, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  const std::string scale =
      "scale=" + std::to_string(max) + ":" + std::to_string(max) + ":force_original_aspect_ratio=decrease";
  const auto start = Clock::now();
  for (const fs::path& clip : run.clips) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -ss 0 -i " + quoted(clip) +
                                " -frames:v 1 -vf " + scale + " -q:v 4 " +
                                quoted(out_dir / (clip.stem().string() + ".jpg"));
    if (!shell(command)) return -1;
  }
  return seconds_since(start);
}

using Measure = double (*)(const Run&, int, const fs::path&);

// One cold pass of ours and one of the peer per iteration, each into a fresh folder.
void compare(benchmark::State& state, Measure ours, Measure peer, int max, const char* label,
             const char* peer_name, size_t files) {
  const Run& run = *run_state;
  double ours_total = 0;
  double peer_total = 0;
  int iteration = 0;
  for (auto _ : state) {
    const fs::path ours_dir = run.root / (std::string(label) + "-ours-" + std::to_string(iteration));
    const fs::path peer_dir = run.root / (std::string(label) + "-peer-" + std::to_string(iteration));
    ++iteration;
    const double mine = ours(run, max, ours_dir);
    const double theirs = peer(run, max, peer_dir);
    std::error_code ec;
    fs::remove_all(ours_dir, ec);
    fs::remove_all(peer_dir, ec);
    if (mine < 0 || theirs < 0) {
      state.SkipWithError("a thumbnail run failed");
      return;
    }
    state.SetIterationTime(mine);
    ours_total += mine;
    peer_total += theirs;
  }
  if (ours_total <= 0 || iteration == 0) return;
  state.counters["peer_ms"] = benchmark::Counter(peer_total * 1000 / iteration);
  state.counters["throughput_vs_peer"] = benchmark::Counter(peer_total / ours_total);
  std::printf("[MediaBench] %s: %zu files, ours %.1f ms, %s %.1f ms, throughput ratio %.2f\n", label, files,
              ours_total * 1000 / iteration, peer_name, peer_total * 1000 / iteration, peer_total / ours_total);
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  bool smoke = false;
  std::vector<char*> rest = {argv[0]};
  for (int arg_idx = 1; arg_idx < argc; ++arg_idx) {
    if (std::string_view(argv[arg_idx]) == "--smoke") {
      smoke = true;
    } else {
      rest.push_back(argv[arg_idx]);
    }
  }
  if (smoke) run.sizes = {1, 1, "1200x900", 1, "320x240"};
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-bench-media-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  run.root = fs::canonical(pattern);
  if (!make_fixtures(run)) {
    std::fprintf(stderr, "[MediaBench] could not make the photos and clips\n");
    std::error_code ec;
    fs::remove_all(run.root, ec);
    return 1;
  }
  run_state = &run;

  const size_t photos = run.photos.size();
  const size_t clips = run.clips.size();
  run.core = std::make_unique<Core>(run.root / "core");
  for (const int max : {256, 1024}) {
    const std::string command_name = "thumbnails/command_photos_" + std::to_string(max) + "_vs_vipsthumbnail";
    benchmark::RegisterBenchmark(command_name.c_str(),
                                 [max, photos](benchmark::State& state) {
                                   compare(state, &command_photo_seconds, &vipsthumbnail_seconds, max,
                                           max == 256 ? "command-256" : "command-1024", "vipsthumbnail", photos);
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::string name = "thumbnails/photos_" + std::to_string(max) + "_vs_vipsthumbnail";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [max, photos](benchmark::State& state) {
                                   compare(state, &native_photo_seconds, &vipsthumbnail_seconds, max,
                                           max == 256 ? "photos-256" : "photos-1024", "vipsthumbnail", photos);
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("thumbnails/clips_256_vs_ffmpeg",
                               [clips](benchmark::State& state) {
                                 compare(state, &native_clip_seconds, &ffmpeg_clip_seconds, 256, "clips-256",
                                         "ffmpeg", clips);
                               })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  run.core.reset();
  std::error_code ec;
  fs::remove_all(run.root, ec);
  return 0;
}
