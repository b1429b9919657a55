// Playback: the time from `player_play` to the first sound reaching a private sound server's null
// sink, beside `sox file -d` into the same sink; decoding eight 30-second layers ahead beside
// eight `ffmpeg -t 30 -ar 48000 -ac 2 -f f32le` running in parallel; and the time to the first
// block when playing starts a minute before the end of a two-hour MP3, passing over what comes
// before by seeking beside reading and dropping it (as every compressed file was started before). The sound
// server is started here with its own socket and stopped when the run ends; nothing reaches the user's
// speakers.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "app/state.hpp"
#include "bench/bench_util.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/playback/clip_cache.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-playback";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      bool ok =
          zelv_bench::run_quiet({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16",
                                 (dir / "tone.wav").string(), "synth", "2", "sine", "440", "gain", "-6"});
      for (int i = 0; ok && i < 8; ++i) {
        ok = zelv_bench::run_quiet({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                    (dir / ("layer" + std::to_string(i) + ".flac")).string(), "synth", "40",
                                    "pinknoise", "sine", std::to_string(110 * (i + 1)), "gain", "-10"});
      }
      return ok;
    });
  });
  return dir;
}

pid_t spawn_to(const std::vector<std::string>& args, int out_fd) {
  auto command = quor_core::syscmd::system_command(args.front());
  if (!command) return -1;
  quor_core::syscmd::Spawn spawn;
  if (out_fd >= 0)
    ::posix_spawn_file_actions_adddup2(spawn.actions(), out_fd, 1);
  else
    ::posix_spawn_file_actions_addopen(spawn.actions(), 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(spawn.actions(), 2, "/dev/null", O_WRONLY, 0);
  auto pid = spawn.start(command->program, std::vector<std::string>(args.begin() + 1, args.end()));
  return pid ? *pid : -1;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The private sound server, started once for the run.
struct Server {
  pid_t pid = -1;
  bool ok = false;
  Server() {
    const fs::path home = fs::temp_directory_path() / ("zelv-bench-pulse-" + std::to_string(::getpid()));
    fs::create_directories(home / "run");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + (home / "native").string()).c_str(), 1);
    pid = spawn_to(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (home / "native").string(), "-L",
         "module-null-sink sink_name=zelv_bench rate=48000 norewinds=1"},
        -1);
    for (int i = 0; pid > 0 && i < 250 && !ok; ++i) {
      ok = zelv_bench::run_quiet({"pactl", "info"});
      if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() { end(pid); }
};

Server& server() {
  static Server s;
  return s;
}

// Records the sink's monitor and tells how long after `start` the first sound arrived.
class Listener {
 public:
  Listener() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = spawn_to({"parec", "--device=zelv_bench.monitor", "--format=float32le", "--rate=48000",
                     "--channels=2", "--raw", "--latency-msec=5"},
                    fds[1]);
    ::close(fds[1]);
    fd_ = fds[0];
    // The monitor flows all the time; reading a little first shows the recorder is connected.
    std::vector<float> buffer(256);
    (void)::read(fd_, buffer.data(), buffer.size() * sizeof(float));
  }
  ~Listener() {
    end(pid_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Seconds from `start` until a value above -40 dBFS comes; negative when none came.
  double first_sound(Clock::time_point start) {
    std::vector<float> buffer(512);
    const auto limit = start + std::chrono::seconds(10);
    while (Clock::now() < limit) {
      const ssize_t got = ::read(fd_, buffer.data(), buffer.size() * sizeof(float));
      if (got <= 0) return -1;
      for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(float)); ++i)
        if (std::fabs(buffer[static_cast<std::size_t>(i)]) > 0.01f)
          return std::chrono::duration<double>(Clock::now() - start).count();
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

class NoReply final : public quor_app::Reply {
 public:
  void send(std::uint64_t, std::string) override {}
  void finish(quor_app::Answer answer) override { ok = answer.has_value(); }
  bool ok = false;
};

void BM_FirstSoundPlayerPlay(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("the private sound server didn't start");
    return;
  }
  const fs::path tone = fs::canonical(bench_dir() / "tone.wav");
  quor_app::AppState app_state;
  quor_app::player::PlayerState player;
  auto pool = std::move(*quor_core::workers::Pool::start(1));
  quor_app::AppHandle app{app_state, player, *pool, {}};
  quor_app::allow_playback(player, tone.parent_path());
  auto call = [&](std::string_view name, const std::string& args) {
    auto reply = std::make_shared<NoReply>();
    quor_app::dispatch(app, name, args, reply);
    return reply->ok;
  };
  if (!call("player_select", "{}")) {  // the device is opened once, as in the window
    state.SkipWithError("no output device");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    call("player_stop", "{}");
    Listener listener;
    state.ResumeTiming();
    const auto start = Clock::now();
    call("player_play", R"({"path":")" + tone.string() + R"("})");
    const double secs = listener.first_sound(start);
    if (secs < 0) {
      state.SkipWithError("no sound arrived");
      return;
    }
    state.SetIterationTime(secs);
  }
  call("player_stop", "{}");
}

void BM_FirstSoundSoxTool(benchmark::State& state) {
  if (!server().ok) {
    state.SkipWithError("the private sound server didn't start");
    return;
  }
  const std::string tone = (bench_dir() / "tone.wav").string();
  for (auto _ : state) {
    state.PauseTiming();
    Listener listener;
    state.ResumeTiming();
    const auto start = Clock::now();
    const pid_t sox = spawn_to({"sox", "-q", tone, "-d"}, -1);
    const double secs = listener.first_sound(start);
    end(sox);
    if (secs < 0) {
      state.SkipWithError("no sound arrived");
      return;
    }
    state.SetIterationTime(secs);
  }
}

void BM_EightLayersAheadOurs(benchmark::State& state) {
  const fs::path dir = bench_dir();
  std::vector<fs::path> paths;
  for (int i = 0; i < 8; ++i) paths.push_back(dir / ("layer" + std::to_string(i) + ".flac"));
  for (auto _ : state) {
    // As the layered play command fetches them, each cut to 30 s at 48 kHz; a new cache each time.
    quor_core::layers::ClipCache cache;
    auto clips = cache.get_all(paths, 48000);
    if (!clips) {
      state.SkipWithError(clips.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(clips->data());
  }
}

void BM_EightLayersAheadFfmpegTool(benchmark::State& state) {
  const fs::path dir = bench_dir();
  for (auto _ : state) {
    std::vector<pid_t> running;
    for (int i = 0; i < 8; ++i) {
      running.push_back(spawn_to({"ffmpeg", "-v", "error", "-nostdin", "-i",
                                  (dir / ("layer" + std::to_string(i) + ".flac")).string(), "-t", "30", "-ar",
                                  "48000", "-ac", "2", "-f", "f32le", "-"},
                                 -1));
    }
    for (const pid_t pid : running) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
}

// Two hours of 128 kbit/s stereo MP3 (about 115 MB): one minute encoded, its frames repeated.
const fs::path& long_mp3() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-playback-long";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      const std::string piece = (dir / "piece.mp3").string();
      if (!zelv_bench::run_quiet({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                  (dir / "piece.wav").string(), "synth", "60", "pinknoise", "sine", "440",
                                  "gain", "-10"}) ||
          !zelv_bench::run_quiet({"lame", "--quiet", "-t", "-b", "128", (dir / "piece.wav").string(), piece}))
        return false;
      std::ifstream in(piece, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      std::ofstream out(dir / "long.mp3", std::ios::binary);
      for (int i = 0; i < 120; ++i) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      return !bytes.empty() && static_cast<bool>(out);
    });
  });
  static const fs::path path = dir / "long.mp3";
  return path;
}

// Opens the long MP3 and reaches its first block after 1 h 59 min, as the player's feed does:
// what the source passes over (with `seek`) is not read; the rest is read and dropped.
void BM_StartNearTheEndOfLongMp3(benchmark::State& state) {
  const bool seek = state.range(0) != 0;
  const fs::path& path = long_mp3();
  constexpr std::uint64_t kStart = std::uint64_t{119} * 60 * 44100;
  for (auto _ : state) {
    auto container = quor_core::sniff::sniff_path(path);
    auto opened = container ? quor_core::probe::open_source(path, *container)
                            : quor_core::Result<quor_core::probe::Opened>(std::unexpected(container.error()));
    if (!opened) {
      state.SkipWithError(opened.error().display().c_str());
      return;
    }
    std::uint64_t skip = kStart - (seek ? opened->source->pass_over(kStart) : 0);
    std::vector<float> block;
    std::size_t frames = 0;
    do {
      auto got = opened->source->next_block(block);
      frames = got.value_or(0);
      skip -= std::min<std::uint64_t>(skip, frames);
    } while (frames != 0 && skip != 0);
    if (frames == 0) {
      state.SkipWithError("the file ended before the start");
      return;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetLabel(seek ? "passed over by seeking (now)" : "read and dropped (before)");
}

BENCHMARK(BM_FirstSoundPlayerPlay)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_FirstSoundSoxTool)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_EightLayersAheadOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EightLayersAheadFfmpegTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StartNearTheEndOfLongMp3)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
