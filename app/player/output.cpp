/*
 * Runs the sound output: a thread of its own opens and closes the one stream, and the stream's
 * callback fills each buffer from the shared line. Commands go through OutputLink::send into a
 * queue under the channel's lock; the thread takes them in order, opens with open_output and
 * answers on the command's OpenReply. A stream that stops by itself is noted in the channel under
 * its number, and take_lost hands that note on once. The line has a separate lock, which the
 * callback never waits for.
 */
#include "app/player/output.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <thread>

namespace quor_app::player {

namespace pb = quor_core::playback;

void fill_output(Line& line, float* out, std::size_t len, unsigned channels,
                 std::vector<float>& scratch) noexcept {
  // Only tried, as waiting here would hold up the audio callback while a command swaps the slots;
  // the price is one silent buffer. len counts single values, so 4 values for 2 channels are 2
  // frames.
  std::unique_lock held(line.lock, std::try_to_lock);
  if (!held.owns_lock()) {
    std::fill(out, out + len, 0.0f);
    return;
  }
  if (line.stack) {
    line.stack->pull_into(out, len, channels, scratch);
  } else if (line.tap) {
    line.tap->pull_into(out, len, channels, scratch);
  } else {
    std::fill(out, out + len, 0.0f);
  }
}

std::vector<DeviceEntry> devices(pb::OutputHost& host) {
  std::optional<std::string> default_name;
  if (auto d = host.default_output()) default_name = d->name();
  auto all = host.all();
  std::vector<DeviceEntry> out;
  if (!all) return out;
  for (auto& device : *all) {
    if (!device->has_output()) continue;
    auto name = device->name();
    if (!name) continue;
    // Compared by name, so two devices that share the default's name are both marked as default.
    const bool is_default = default_name && *default_name == *name;
    out.push_back({std::move(*name), device, is_default});
  }
  return out;
}

void OpenReply::send(OpenAnswer answer) {
  {
    std::lock_guard held(lock_);
    answer_ = std::move(answer);
  }
  ready_.notify_all();
}

std::optional<OpenAnswer> OpenReply::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock held(lock_);
  // The predicate is checked before the first wait, so an answer sent earlier is not missed. The
  // answer is copied out and stays here.
  ready_.wait_until(held, deadline, [&] { return answer_.has_value(); });
  return answer_;
}

OpenAnswer open_output(pb::OutputHost& host, const std::optional<std::string>& name,
                       const std::shared_ptr<Line>& line, const pb::StreamError& on_error,
                       std::unique_ptr<pb::OutputStream>& stream) {
  std::shared_ptr<pb::OutputDevice> device;
  if (!name) {
    device = host.default_output();
    if (!device) return std::unexpected(std::string(kNoDevice));
  } else {
    for (auto& entry : devices(host)) {
      if (entry.name == *name) {
        device = entry.device;
        break;
      }
    }
    if (!device) return std::unexpected(fmt::format("The output device \"{}\" isn't connected.", *name));
  }
  const std::string device_name = device->name().value_or("Output");
  auto config = device->default_config();
  if (!config) return std::unexpected(fmt::format("The output device can't be opened: {}", config.error()));
  if (config->format != "f32" && config->format != "i16")
    return std::unexpected(
        fmt::format("The output device's sample format ({}) isn't supported.", config->format));
  const unsigned channels = config->channels;
  // The closure holds the line by shared_ptr, so the slots live as long as the callback. Its
  // scratch buffer is kept from call to call, which is why the lambda is mutable.
  pb::Render render = [line, channels, scratch = std::vector<float>()](float* out, std::size_t len) mutable {
    fill_output(*line, out, len, channels, scratch);
  };
  auto built = device->build(*config, std::move(render), on_error);
  if (!built) return std::unexpected(fmt::format("The output stream couldn't be built: {}", built.error()));
  if (auto played = (*built)->play(); !played)
    return std::unexpected(fmt::format("The output stream couldn't start: {}", played.error()));
  // Handed over only once it plays; after a failure above, the caller's stream is left as it was.
  stream = std::move(*built);
  return Device{device_name, config->rate};
}

// Shared by the link and the output thread. Every command handled, Close too, raises stream_id, so
// a late note from an earlier stream no longer matches and is dropped.
struct OutputLink::Channel {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<OutputCommand> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
  std::uint64_t stream_id = 0;      // which stream is the current one
  std::optional<std::string> lost;  // why the current stream stopped, not yet taken
  bool lost_noted = false;          // the current stream's loss was noted already

  // Notes that stream `id` stopped by itself; later notes of the same stream are dropped.
  void note_lost(std::uint64_t id, const std::string& text) {
    std::lock_guard held(lock);
    if (id != stream_id || lost_noted) return;
    lost_noted = true;
    lost = text;
  }
};

namespace {

void output_thread(std::shared_ptr<OutputLink::Channel> channel, std::shared_ptr<pb::OutputHost> host,
                   std::shared_ptr<Line> line) {
  pb::internal::name_thread("zelv-output");
  std::unique_ptr<pb::OutputStream> stream;
  std::uint64_t id = 0;
  while (true) {
    OutputCommand command;
    {
      std::unique_lock held(channel->lock);
      // Woken by commands; between them it looks every 200 ms for a stream that stopped by itself,
      // which a library may not report through its error callback.
      channel->wake.wait_for(held, std::chrono::milliseconds(200),
                             [&] { return !channel->queue.empty() || channel->senders_gone; });
      // Commands still queued are carried out first; the thread ends only when the queue is empty
      // and the link is gone.
      if (channel->queue.empty()) {
        if (channel->senders_gone) break;
        // lost_noted is read under the lock, but the stream is asked after unlocking, so its error
        // callback can take the lock in note_lost meanwhile.
        const bool stopped = stream && !channel->lost_noted;
        held.unlock();
        if (stopped && !stream->running()) channel->note_lost(id, "the device stopped answering");
        continue;
      }
      command = std::move(channel->queue.front());
      channel->queue.pop_front();
    }
    stream.reset();  // Close, and every Open, closes the current stream first
    {
      std::lock_guard held(channel->lock);
      // Raised after the old stream is closed and before the new one is built, so an error during
      // the opening already carries the right number and an old loss isn't reported for the new
      // stream.
      channel->stream_id = ++id;
      channel->lost.reset();
      channel->lost_noted = false;
    }
    if (command.kind == OutputCommand::Close) continue;
    // Held weakly by the callback: an error reported after the channel is gone is still printed
    // but noted nowhere.
    std::weak_ptr<OutputLink::Channel> weak = channel;
    const std::uint64_t this_id = id;
    pb::StreamError on_error = [weak, this_id](const std::string& text) {
      std::fputs(fmt::format("player stream error: {}\n", text).c_str(), stderr);
      if (auto c = weak.lock()) c->note_lost(this_id, text);
    };
    auto answer = open_output(*host, command.name, line, on_error, stream);
    if (command.reply) command.reply->send(std::move(answer));
  }
  stream.reset();
  std::lock_guard held(channel->lock);
  channel->receiver_gone = true;
}

}  // namespace

std::shared_ptr<OutputLink> OutputLink::start(std::shared_ptr<pb::OutputHost> host,
                                              std::shared_ptr<Line> line) {
  auto link = std::make_shared<OutputLink>();
  link->channel_ = std::make_shared<Channel>();
  try {
    std::thread(output_thread, link->channel_, std::move(host), std::move(line)).detach();
  } catch (const std::system_error&) {
    link->channel_->receiver_gone = true;  // every send fails: "The player couldn't start."
  }
  return link;
}

OutputLink::~OutputLink() {
  {
    std::lock_guard held(channel_->lock);
    channel_->senders_gone = true;
  }
  channel_->wake.notify_all();
}

bool OutputLink::send(OutputCommand command) {
  {
    std::lock_guard held(channel_->lock);
    if (channel_->receiver_gone) return false;
    channel_->queue.push_back(std::move(command));
  }
  channel_->wake.notify_all();
  return true;
}

std::optional<std::string> OutputLink::take_lost() {
  std::lock_guard held(channel_->lock);
  // lost_noted stays set, so the same stream's loss is not reported a second time.
  return std::exchange(channel_->lost, std::nullopt);
}

}  // namespace quor_app::player
