// Test-only WAV files built byte by byte from float samples, and the sine they are often made of,
// for tests that read real files. Header-only; included by tests alone.
//
//   wav_fixture::write_wav(dir / "a.wav", {.rate = 48000, .channels = 2, .bits = 24}, samples);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quor_core::wav_fixture {

namespace fs = std::filesystem;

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

}  // namespace quor_core::wav_fixture
