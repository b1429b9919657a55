// A stepped, deterministic output host for tests: its devices are described by the test, its
// streams run only when the test steps them, and everything they rendered is kept. Header-only;
// included by tests alone.
//
//   auto host = std::make_shared<testing::FakeHost>();
//   host->add({.name = "Desk", .config = {2, 48000, "f32"}});
//   ... the player opens "Desk" ...
//   host->step(480);                      // the open stream renders 480 frames
//   host->heard();                        // every value rendered so far, as floats
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor-core/playback/output.hpp"

namespace quor_core::testing {

struct FakeDeviceSpec {
  std::optional<std::string> name = std::nullopt;
  bool has_output = true;
  std::expected<playback::OutputConfig, std::string> config = playback::OutputConfig{};
  std::optional<std::string> build_error = std::nullopt;
  std::optional<std::string> play_error = std::nullopt;
  // Runs on the opening thread before the stream is built (a test can hold the open there).
  std::function<void()> before_build = nullptr;
};

class FakeHost;

class FakeStream final : public playback::OutputStream {
 public:
  FakeStream(FakeHost& host, playback::OutputConfig config, playback::Render render,
             playback::StreamError on_error)
      : config_(std::move(config)), host_(host), render_(std::move(render)), on_error_(std::move(on_error)) {}
  ~FakeStream() override;
  std::expected<void, std::string> play() override;
  bool running() const override { return playing_ && !lost_; }

  // Renders `frames` frames and keeps them (16-bit streams keep their integers as floats / 32767
  // in `heard`, and the integers themselves in `heard_i16`).
  void step(std::size_t frames) {
    const std::size_t len = frames * config_.channels;
    if (!playing_ || lost_) {
      heard_.insert(heard_.end(), len, 0.0f);
      return;
    }
    if (config_.format == "i16") {
      std::vector<std::int16_t> out(len);
      playback::render_i16(render_, out.data(), len, scratch_);
      heard_i16_.insert(heard_i16_.end(), out.begin(), out.end());
      for (auto v : out) heard_.push_back(static_cast<float>(v) / 32767.0f);
    } else {
      std::vector<float> out(len, 99.0f);  // a value the callback must overwrite
      render_(out.data(), len);
      heard_.insert(heard_.end(), out.begin(), out.end());
    }
  }
  void lose(const std::string& text) {
    lost_ = true;
    if (on_error_) on_error_(text);
  }
  std::vector<float> heard_;
  std::vector<std::int16_t> heard_i16_;
  std::optional<std::string> play_error;
  playback::OutputConfig config_;

 private:
  FakeHost& host_;
  playback::Render render_;
  playback::StreamError on_error_;
  std::vector<float> scratch_;
  bool playing_ = false;
  bool lost_ = false;
};

class FakeDevice final : public playback::OutputDevice {
 public:
  FakeDevice(FakeHost& host, FakeDeviceSpec spec) : host_(host), spec_(std::move(spec)) {}
  std::optional<std::string> name() const override { return spec_.name; }
  bool has_output() const override { return spec_.has_output; }
  std::expected<playback::OutputConfig, std::string> default_config() const override { return spec_.config; }
  std::expected<std::unique_ptr<playback::OutputStream>, std::string> build(
      const playback::OutputConfig& config, playback::Render render, playback::StreamError on_error) override;

 private:
  FakeHost& host_;
  FakeDeviceSpec spec_;
};

class FakeHost final : public playback::OutputHost {
 public:
  void add(FakeDeviceSpec spec) { devices_.push_back(std::make_shared<FakeDevice>(*this, std::move(spec))); }
  // Which device (by its place in the list) is the system default; none: no default.
  std::optional<std::size_t> default_index = 0;
  std::optional<std::string> list_error;

  std::shared_ptr<playback::OutputDevice> default_output() override {
    if (!default_index || *default_index >= devices_.size()) return nullptr;
    return devices_[*default_index];
  }
  std::expected<std::vector<std::shared_ptr<playback::OutputDevice>>, std::string> all() override {
    if (list_error) return std::unexpected(*list_error);
    return std::vector<std::shared_ptr<playback::OutputDevice>>(devices_.begin(), devices_.end());
  }

  // The stream open now; null when none is.
  FakeStream* stream() {
    std::lock_guard held(lock_);
    return current_;
  }
  // Steps the open stream; false when none is open.
  bool step(std::size_t frames) {
    std::lock_guard held(lock_);
    if (current_ == nullptr) return false;
    current_->step(frames);
    return true;
  }
  std::atomic<int> streams_built{0};
  std::atomic<int> streams_dropped{0};

 private:
  friend class FakeStream;
  friend class FakeDevice;
  std::mutex lock_;
  FakeStream* current_ = nullptr;
  std::vector<std::shared_ptr<FakeDevice>> devices_;
};

inline FakeStream::~FakeStream() {
  std::lock_guard held(host_.lock_);
  if (host_.current_ == this) host_.current_ = nullptr;
  ++host_.streams_dropped;
}

inline std::expected<void, std::string> FakeStream::play() {
  if (play_error) return std::unexpected(*play_error);
  playing_ = true;
  return {};
}

inline std::expected<std::unique_ptr<playback::OutputStream>, std::string> FakeDevice::build(
    const playback::OutputConfig& config, playback::Render render, playback::StreamError on_error) {
  if (spec_.before_build) spec_.before_build();
  if (spec_.build_error) return std::unexpected(*spec_.build_error);
  auto stream = std::make_unique<FakeStream>(host_, config, std::move(render), std::move(on_error));
  stream->play_error = spec_.play_error;
  std::lock_guard held(host_.lock_);
  host_.current_ = stream.get();
  ++host_.streams_built;
  return stream;
}

}  // namespace quor_core::testing
