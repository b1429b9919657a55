#include "app/player/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/dispatch.hpp"
#include "app/paths.hpp"
#include "app/player/player.hpp"
#include "app/test_reply.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_app::player {
namespace {

namespace fs = std::filesystem;
namespace tools = quor_core::tools;

std::shared_ptr<quor_core::layers::StackShared> steady_stack(float level) {
  quor_core::layers::Clip clip;
  clip.samples.assign(200, level);
  clip.rate = 1000;
  return quor_core::layers::make_stack(
      {{std::make_shared<const quor_core::layers::Clip>(std::move(clip)), 1.0f, true}}, false, false, 1.0f);
}

TEST(FillOutput, PlaysTheStackElseTheTapElseSilence) {
  Line line;
  std::vector<float> scratch;
  std::vector<float> out(4, 99.0f);
  fill_output(line, out.data(), out.size(), 2, scratch);
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));  // nothing installed: silence

  auto shared = std::make_shared<quor_core::playback::Shared>();
  shared->buffer.assign(8, 0.25f);
  line.tap = quor_core::playback::Tap(shared);
  fill_output(line, out.data(), out.size(), 2, scratch);
  EXPECT_EQ(out, std::vector<float>(4, 0.25f));

  line.stack = steady_stack(0.5f);
  fill_output(line, out.data(), out.size(), 2, scratch);
  EXPECT_EQ(out, std::vector<float>(4, 0.5f));  // the stack wins over the tap
  EXPECT_EQ(shared->buffer.size(), 4u);

  std::lock_guard held(line.lock);  // a command swapping the slots: this buffer is silent
  std::thread([&] { fill_output(line, out.data(), out.size(), 2, scratch); }).join();
  EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

// A process the test started, ended by its own id when the test ends.
struct Child {
  pid_t pid = -1;
  ~Child() { end(SIGTERM); }
  void end(int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
};

Child spawn(std::string_view tool, const std::vector<std::string>& arguments, const fs::path& out,
            const fs::path& err) {
  auto command = quor_core::syscmd::system_command(tool);
  if (!command) return {};
  quor_core::syscmd::Spawn spawn;
  ::posix_spawn_file_actions_addopen(spawn.actions(), 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(spawn.actions(), 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto pid = spawn.start(command->program, arguments);
  return Child{pid ? *pid : -1};
}

// Waits for `ready`, looking every 20 ms for at most `limit`; whether it came.
template <class Ready>
bool wait_for(Ready ready, std::chrono::seconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Reads the played pattern and the recording, aligns them, and prints "ok" or what differs:
// the correlation, the level of the tone and the spacing of the clicks.
constexpr const char* kCompare = R"(
import sys, wave
import numpy as np
w = wave.open(sys.argv[1]); rate = w.getframerate()
a = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64).reshape(-1, 2)[:, 0] / 32768
r = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64)
r = r[: len(r) // 2 * 2].reshape(-1, 2)[:, 0]
if len(r) < len(a): print('the recording is shorter than the pattern', len(r), len(a)); sys.exit()
n = 1 << int(np.ceil(np.log2(len(r) + len(a))))
c = np.fft.irfft(np.fft.rfft(r, n) * np.conj(np.fft.rfft(a, n)), n)
lag = int(np.argmax(c[: len(r) - len(a) + 1]))
seg = r[lag: lag + len(a)]
corr = np.corrcoef(seg, a)[0, 1]
rms = lambda x: np.sqrt(np.mean(x ** 2))
t0, t1 = int(0.05 * rate), int(0.45 * rate)
level = 20 * np.log10(rms(seg[t0:t1]) / rms(a[t0:t1]))
def clicks(x):
    start = int(0.55 * rate)
    env = np.abs(x[start:])
    idx = np.nonzero(env > 0.5 * env.max())[0]
    return np.array([idx[0]] + [j for i, j in zip(idx[:-1], idx[1:]) if j - i > int(0.05 * rate)]) + start
ca, cr = clicks(a), clicks(seg)
problems = []
if corr < 0.95: problems.append('correlation %.3f' % corr)
if abs(level) > 0.5: problems.append('level %.2f dB' % level)
# A wrong rate shows in every interval between clicks; a buffer the loaded machine missed shifts
# the clicks after it once, so the median interval is what is judged.
if len(ca) != len(cr) or np.median(np.abs(np.diff(ca) - np.diff(cr))) > 0.002 * rate:
    problems.append('clicks at %s, expected %s' % (list(cr / rate), list(ca / rate)))
print('ok' if not problems else '; '.join(problems))
)";

TEST(RealOutput, PlaysThroughAPrivateSoundServerAndNoticesItGoing) {
  QUOR_NEED_TOOLS("pulseaudio", "parec", "pactl", "sox", "python3");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  quor_core::temp_dir::TempDir dir("pulse");
  const fs::path home = fs::canonical(dir.path());
  fs::create_directories(home / "run");
  const std::string socket = (home / "native").string();
  // Everything below talks to this server only: the test's own, never the user's.
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  ::unsetenv("DISPLAY");
  Child server = spawn("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
                        "module-null-sink sink_name=zelv_test rate=48000 norewinds=1", "--log-target=stderr"},
                       home / "server.out", home / "server.log");
  ASSERT_GT(server.pid, 0);
  ASSERT_TRUE(wait_for([] { return tools::run("pactl", {"info"}).ok(); })) << "the sound server didn't start";

  // The pattern: half a second of a 1 kHz tone at -6 dB, then four clicks a quarter second apart.
  const auto tone = home / "tone.wav";
  const auto click = home / "click.wav";
  const auto pattern = home / "pattern.wav";
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth", "0.5",
                                 "sine", "1000", "gain", "-6"})
                  .ok());
  ASSERT_TRUE(tools::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", click.string(), "synth", "0.004",
                                 "sine", "3000", "gain", "-3", "pad", "0.1", "0.146"})
                  .ok());
  ASSERT_TRUE(tools::run("sox", {tone.string(), click.string(), click.string(), click.string(),
                                 click.string(), pattern.string()})
                  .ok());

  AppState state;
  PlayerState player;
  auto pool = std::move(*quor_core::workers::Pool::start(1));
  AppHandle app{state, player, *pool, {}};
  allow_playback(player, home);
  auto call = [&](std::string_view name, const std::string& args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(dispatch(app, name, args, reply));
    return reply->wait();
  };
  auto playing = [&] {
    auto a = call("player_status", "{}");
    return a && a->find(R"("playing":true)") != std::string::npos;
  };

  // Played and recorded again when a try doesn't match: a machine busy with other work can miss a
  // buffer of the private server now and then, which is not what this judges; a wrong rate, level
  // or channel fails every try.
  std::string compared_out;
  for (int attempt = 0; attempt < 3 && compared_out != "ok\n"; ++attempt) {
    const auto recording = home / ("heard-" + std::to_string(attempt) + ".raw");
    Child recorder = spawn("parec",
                           {"--device=zelv_test.monitor", "--format=float32le", "--rate=48000",
                            "--channels=2", "--raw", "--latency-msec=20"},
                           recording, home / "parec.log");
    ASSERT_GT(recorder.pid, 0);
    ASSERT_TRUE(wait_for([] {
      return !tools::run("pactl", {"list", "short", "source-outputs"}).out.empty();
    }));
    auto started = call("player_play", R"({"path":")" + pattern.string() + R"("})");
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(wait_for([&] { return !playing(); })) << "the file never finished";
    // Let the last buffers through the server before the recording ends.
    const auto size_now = fs::file_size(recording);
    ASSERT_TRUE(wait_for([&] { return fs::file_size(recording) > size_now + (48000 * 8 / 2); }));
    recorder.end(SIGINT);
    ASSERT_TRUE(wait_for([] {
      return tools::run("pactl", {"list", "short", "source-outputs"}).out.empty();
    }));
    const auto compared = tools::run("python3", {"-c", kCompare, pattern.string(), recording.string()});
    ASSERT_TRUE(compared.ok()) << compared.out;
    compared_out = compared.out;
  }
  EXPECT_EQ(compared_out, "ok\n");

  // The server goes away while a file plays: the status says so, and no longer plays.
  ASSERT_TRUE(call("player_play", R"({"path":")" + pattern.string() + R"(","repeat":true})"));
  server.end(SIGKILL);
  std::string last;
  ASSERT_TRUE(wait_for([&] {
    auto a = call("player_status", "{}");
    last = a ? *a : a.error();
    return last.find(R"("error":null)") == std::string::npos;
  })) << last;
  EXPECT_NE(last.find(R"("device":null)"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("playing":false)"), std::string::npos) << last;
  EXPECT_NE(last.find("stopped working"), std::string::npos) << last;
}

}  // namespace
}  // namespace quor_app::player
