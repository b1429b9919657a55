// Test-only helpers for tests that read real audio files: a temporary folder, tools run with an
// argument list (no shell) and their output captured, and WAV files built byte by byte from
// float samples. Header-only; included by tests alone.
//
//   audio_files::TempDir dir;
//   audio_files::write_wav(dir.path / "a.wav", {.rate = 48000, .channels = 2, .bits = 24}, samples);
//   auto out = audio_files::run_capture({"sox", path, "-n", "stats"});
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::audio_files {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zelv-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs `args` (args[0] looked up on the path), stdout and stderr together; the output on exit 0.
inline std::optional<std::string> run_capture(const std::vector<std::string>& args) {
  char tmpl[] = "/tmp/zelv-run-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fd);
  int status = 0;
  const bool ok =
      pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(tmpl, std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(in), {}};
  ::unlink(tmpl);
  if (!ok) return std::nullopt;
  return out;
}

// Whether a tool can be run; under CI a missing tool fails the test instead of skipping it.
inline bool have_tool(const std::string& name) {
  std::string probe = "command -v ";
  probe += name;
  if (run_capture({"sh", "-c", probe})) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << name << " is needed under CI";
  return false;
}

struct WavFormat {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  std::uint16_t bits = 24;  // 16 or 24 integer, 32 float
};

inline void put_le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A WAV file of interleaved samples at full scale ±1 (integers clamped and rounded).
// `declared_extra` bytes are added to the data chunk's declared size (a truncated copy).
inline void write_wav(const fs::path& path, WavFormat f, const std::vector<float>& samples,
                      std::uint32_t declared_extra = 0) {
  const bool is_float = f.bits == 32;
  const int bytes = f.bits / 8;
  std::string data;
  data.reserve(samples.size() * static_cast<std::size_t>(bytes));
  for (float x : samples) {
    if (is_float) {
      std::uint32_t u;
      std::memcpy(&u, &x, 4);
      put_le(data, u, 4);
    } else {
      const double scale = f.bits == 16 ? 32768.0 : 8388608.0;
      double v = std::round(static_cast<double>(x) * scale);
      v = std::clamp(v, -scale, scale - 1);
      put_le(data, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), bytes);
    }
  }
  std::string out = "RIFF";
  put_le(out, 36 + data.size() + declared_extra, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, is_float ? 3 : 1, 2);
  put_le(out, f.channels, 2);
  put_le(out, f.rate, 4);
  put_le(out, static_cast<std::uint64_t>(f.rate) * f.channels * static_cast<std::uint64_t>(bytes), 4);
  put_le(out, static_cast<std::uint64_t>(f.channels) * static_cast<std::uint64_t>(bytes), 2);
  put_le(out, f.bits, 2);
  out += "data";
  put_le(out, data.size() + declared_extra, 4);
  out += data;
  std::ofstream(path, std::ios::binary) << out;
}

// `secs` of a sine at `freq` Hz and linear `amplitude`, the same in every channel.
inline std::vector<float> sine(std::uint32_t rate, std::uint16_t channels, double secs, double freq,
                               double amplitude) {
  const std::size_t frames = static_cast<std::size_t>(std::llround(secs * rate));
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(
        amplitude * std::sin(2.0 * 3.14159265358979323846 * freq * static_cast<double>(i) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

}  // namespace quor_core::audio_files
