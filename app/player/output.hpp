// The player's output: one thread, "zelv-output", owns the one output stream and takes its orders
// over a channel (open a device, answered once; close the stream). The stream's callback plays the
// shared line: the layered stack if one is installed, else the single file's tap, else silence.
//
//   auto link = OutputLink::start(host, line);            // the thread runs until the link is dropped
//   auto answer = std::make_shared<OpenReply>();
//   link->send({OutputCommand::Open, "Desk", answer});    // answered with {"Desk", 48000} or a sentence
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "quor-core/playback/feed.hpp"
#include "quor-core/playback/layers.hpp"
#include "quor-core/playback/output.hpp"

namespace quor_app::player {

inline constexpr std::string_view kNoDevice = "No output device is available.";
inline constexpr std::string_view kCouldntStart = "The player couldn't start.";
inline constexpr std::string_view kNoAnswer = "The output device didn't answer.";

// What the output callback plays. Commands fill at most one slot; the callback only tries the lock.
struct Line {
  std::mutex lock;
  std::optional<quor_core::playback::Tap> tap;
  quor_core::layers::Stack stack;
};

// The callback's body: fills `len` values for `channels` channels from the line, or silence when
// its lock is busy.
void fill_output(Line& line, float* out, std::size_t len, unsigned channels,
                 std::vector<float>& scratch) noexcept;

// One output device for the device menu.
struct DeviceEntry {
  std::string name;
  std::shared_ptr<quor_core::playback::OutputDevice> device;
  bool is_default = false;
};

// Every device with an output, in the system's order; empty when they can't be listed.
[[nodiscard]] std::vector<DeviceEntry> devices(quor_core::playback::OutputHost& host);

// The answer to an open: the device's name and rate, or a sentence.
using OpenAnswer = std::expected<Device, std::string>;

// A one-answer channel: the thread sends once, the asker waits with a deadline.
class OpenReply {
 public:
  void send(OpenAnswer answer);
  // The answer, or none when it did not come by `deadline`.
  [[nodiscard]] std::optional<OpenAnswer> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::optional<OpenAnswer> answer_;
};

struct OutputCommand {
  enum Kind : std::uint8_t { Open, Close } kind = Close;
  std::optional<std::string> name;  // Open: the device asked for; none: the system default
  std::shared_ptr<OpenReply> reply;
};

// The sending end of the output thread's channel; dropping the last one ends the thread.
class OutputLink {
 public:
  // Starts the thread; a link whose sends all fail when the system refuses it.
  [[nodiscard]] static std::shared_ptr<OutputLink> start(
      std::shared_ptr<quor_core::playback::OutputHost> host, std::shared_ptr<Line> line);
  ~OutputLink();
  // False when the thread isn't running.
  bool send(OutputCommand command);
  // Why the open stream stopped without being closed, once; none while it plays.
  [[nodiscard]] std::optional<std::string> take_lost();

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

// Opens `name` (none: the default) on `host` and starts a stream that plays `line`; for the output
// thread. `stream` receives the stream even when the asker has stopped waiting.
[[nodiscard]] OpenAnswer open_output(quor_core::playback::OutputHost& host,
                                     const std::optional<std::string>& name,
                                     const std::shared_ptr<Line>& line,
                                     const quor_core::playback::StreamError& on_error,
                                     std::unique_ptr<quor_core::playback::OutputStream>& stream);

}  // namespace quor_app::player
