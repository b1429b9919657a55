// The small device interface every sound leaves the process through, and its PortAudio form. The
// player's output thread is the only user: it opens a device in its default configuration, builds
// one stream whose callback renders interleaved 32-bit float for the device's channels, and drops
// the stream to stop it. Tests use a stepped fake of the same interface.
//
//   auto host = playback::portaudio_host();
//   auto device = host->default_output();                       // null: no output device
//   QUOR_TRY_TEXT(auto config, device->default_config());       // {2 channels, 48000 Hz, "f32"}
//   auto stream = device->build(config, render, on_error);      // render(float* out, len)
//   stream->play();
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor_core::playback {

// A device's default output configuration. `format` is the sample format's short name: a letter
// for the kind (i, u or f) and the bit width ("f32", "i16", "u8", "f64").
struct OutputConfig {
  std::uint16_t channels = 2;
  std::uint32_t rate = 48'000;
  std::string format = "f32";
};

// Fills `len` interleaved values for the stream's channels; called on the real-time thread.
using Render = std::function<void(float* out, std::size_t len)>;
// Told, on any thread, why a running stream failed.
using StreamError = std::function<void(const std::string& text)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;  // dropping a stream stops it
  [[nodiscard]] virtual std::expected<void, std::string> play() = 0;
  // False once the stream has ended without being dropped: its device was lost.
  [[nodiscard]] virtual bool running() const = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  // None when the name can't be read.
  [[nodiscard]] virtual std::optional<std::string> name() const = 0;
  [[nodiscard]] virtual bool has_output() const = 0;
  [[nodiscard]] virtual std::expected<OutputConfig, std::string> default_config() const = 0;
  // A stream of exactly `config`; f32 and i16 streams only. Errors: the library's text.
  [[nodiscard]] virtual std::expected<std::unique_ptr<OutputStream>, std::string> build(
      const OutputConfig& config, Render render, StreamError on_error) = 0;
};

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // The system's default output device; null when there is none.
  [[nodiscard]] virtual std::shared_ptr<OutputDevice> default_output() = 0;
  // Every device of the system in its order. Errors: the library's text.
  [[nodiscard]] virtual std::expected<std::vector<std::shared_ptr<OutputDevice>>, std::string> all() = 0;
};

// The PortAudio host, one per process (the library is set up once and kept).
[[nodiscard]] std::shared_ptr<OutputHost> portaudio_host();

// A float sample as a 16-bit one: clamped to -1..1, times 32767, truncated toward zero.
[[nodiscard]] std::int16_t to_i16(float v) noexcept;

// A 16-bit stream's callback body: renders `len` floats into `scratch`, then writes them to `out`.
void render_i16(const Render& render, std::int16_t* out, std::size_t len, std::vector<float>& scratch);

}  // namespace quor_core::playback
