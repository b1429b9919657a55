/*
 * Answers the player commands: choosing a device, playing one file or a stack of layers, and
 * changing or reporting what plays. Except for the device list, a command takes the record's lock
 * and works under it; player_layers lets go of it while it decodes. Where sound is needed,
 * check_lost first clears a dead device and ensure_output then opens one. stop empties the line's
 * slots and ends what played, after which a new tap or stack goes into the line, where the audio
 * callback reads it under the line's own lock.
 */
#include "app/player/player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/paths.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::player {

namespace pb = quor_core::playback;
namespace layers = quor_core::layers;
namespace json = quor_core::json;

const json::Table& json_table(const LayerIn*) {
  using R = LayerIn;
  static const json::Record<R> t =
      json::record<R>("LayerIn").field<&R::path>("path").field<&R::on>("on").field<&R::trim_db>("trimDb");
  return t;
}

namespace {

std::shared_ptr<pb::OutputHost> host_of(const PlayerState& state) {
  return state.host ? state.host : pb::portaudio_host();
}

using Held = quor_core::sync::Locked<PlayerRecord>::Guard;

std::expected<Held, std::string> take(PlayerState& state) {
  auto held = state.record.lock();
  if (!held) return std::unexpected(std::string(kPlayerBusy));
  return std::move(*held);
}

// A trim in dB as a linear gain: held to -24..+12 dB; none or not finite is unity.
float trim_gain(std::optional<double> db) {
  if (!db || !std::isfinite(*db)) return 1.0f;
  // A trim of -6 gives 10^(-6/20), about 0.50; a trim of +20 is first held to +12 and gives about
  // 3.98.
  return std::pow(10.0f, static_cast<float>(std::clamp(*db, -24.0, 12.0)) / 20.0f);
}

// A stream that stopped by itself lost its device: the output is marked closed, the error says
// so, playback ends, and the next command that needs sound opens a device again.
void check_lost(PlayerState& state, PlayerRecord& record) {
  Playback& p = playback_of(state, record);
  if (!p.output) return;
  auto lost = p.output->take_lost();
  if (!lost || !record.device_in_use) return;
  const std::string name = record.device_in_use->name;
  record.device_in_use.reset();
  record.last_error = fmt::format(
      "The output device \"{}\" stopped working ({}). Press play to open it again, or choose another device.",
      name, *lost);
  stop(record);
  // stop leaves the stream itself open; this Close makes the output thread drop the dead one.
  p.output->send({OutputCommand::Close, std::nullopt, nullptr});
}

Answer status_answer(PlayerRecord& record) { return serialize_status(status_of(record)); }

}  // namespace

Playback& playback_of(PlayerState& state, PlayerRecord& record) {
  if (!record.playback) {
    record.playback = std::make_shared<Playback>();
    // The host is chosen once, when the playback is made; a host set in the state later is not
    // picked up here.
    record.playback->host = host_of(state);
  }
  return *record.playback;
}

// Callers hold the record's lock, so no other command can take the record while the device opens,
// for up to answer_wait. An answer that comes after the deadline goes unread; the next call sends
// a new Open, which closes that late stream first.
std::expected<void, std::string> ensure_output(PlayerState& state, PlayerRecord& record) {
  if (record.device_in_use) return {};
  Playback& p = playback_of(state, record);
  if (!p.output) p.output = OutputLink::start(p.host, p.line);
  auto reply = std::make_shared<OpenReply>();
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    record.last_error = text;
    return std::unexpected(std::move(text));
  };
  if (!p.output->send({OutputCommand::Open, record.chosen_device, reply}))
    return fail(std::string(kCouldntStart));
  auto answer = reply->wait_until(std::chrono::steady_clock::now() + p.answer_wait);
  if (!answer) return fail(std::string(kNoAnswer));
  if (!*answer) return fail(answer->error());
  record.device_in_use = **answer;
  record.last_error.reset();
  return {};
}

// Leaves the device open for the next sound. The slots are emptied under the line's lock before
// the stack and the feed are ended, so by then the callback no longer pulls from them. A second
// call finds nothing and changes nothing.
void stop(PlayerRecord& record) {
  if (!record.playback) return;
  Playback& p = *record.playback;
  {
    std::lock_guard held(p.line->lock);
    p.line->tap.reset();
    p.line->stack.reset();
  }
  if (p.stack) {
    p.stack->stopped.store(true);
    p.stack.reset();
  }
  if (p.feed) {
    p.feed->stop();
    p.feed.reset();
  }
}

PlayerStatus status_of(PlayerRecord& record) {
  PlayerStatus s;
  if (record.device_in_use) {
    s.device = record.device_in_use->name;
    s.sample_rate = record.device_in_use->sample_rate;
  }
  s.error = record.last_error;
  if (!record.playback) return s;
  Playback& p = *record.playback;
  if (p.stack) {
    const auto& st = *p.stack;
    // Seconds are position over rate: 24000 at 48000 is 0.5. A rate of 0 is taken as 1 to keep the
    // division finite.
    const double rate = st.rate == 0 ? 1.0 : static_cast<double>(st.rate);
    s.playing = st.playing();
    s.position_secs = static_cast<double>(st.position.load()) / rate;
    s.duration_secs = static_cast<double>(st.length) / rate;
    std::vector<LayerOn> on;
    for (const auto& layer : st.layers) on.push_back({layer.on.load()});
    s.layers_on = std::move(on);
  } else if (p.feed) {
    auto fs = p.feed->status();
    s.playing = fs.playing;
    s.position_secs = fs.position;
    s.duration_secs = fs.duration;
    // Only shown, never opened again: a name that isn't UTF-8 is written with replacements.
    s.path = std::filesystem::path(quor_core::text::lossy_utf8(fs.path.native()));
    if (fs.error) s.error = std::move(fs.error);
  }
  return s;
}

// Leaves out a path that fails either check without reporting it, and keeps the order of the rest;
// player_layers instead refuses the whole request at the first such path.
std::vector<std::filesystem::path> allowed_paths(const PlayerRecord& record,
                                                 const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> out;
  for (const auto& text : paths) {
    auto checked = checked_path(text);
    if (checked && allowed(record.allowed_roots, *checked)) out.push_back(std::move(*checked));
  }
  return out;
}

// Takes no lock on the record, so the menu can be listed while another command holds it.
Answer player_devices(Call& call) {
  std::vector<DeviceItem> items;
  for (auto& entry : devices(*host_of(call.player())))
    items.push_back({std::move(entry.name), entry.is_default});
  return json_answer(items);
}

Answer player_select(Call& call) {
  QUOR_TRY_ANSWER(auto device, call.optional_arg<std::string>("device"));
  if (device && device->empty()) device.reset();
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  PlayerRecord& record = *held;
  check_lost(call.player(), record);
  stop(record);
  Playback& p = playback_of(call.player(), record);
  if (record.device_in_use) {
    record.device_in_use.reset();
    p.output->send({OutputCommand::Close, std::nullopt, nullptr});
  }
  // Kept even when the opening below fails, so the next command that needs sound tries this device
  // again.
  record.chosen_device = device;
  if (auto opened = ensure_output(call.player(), record); !opened) return std::unexpected(opened.error());
  return status_answer(record);
}

Answer player_play(Call& call) {
  QUOR_TRY_ANSWER(auto text, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto start_secs, call.optional_arg<double>("startSecs"));
  QUOR_TRY_ANSWER(auto repeat, call.optional_arg<bool>("repeat"));
  QUOR_TRY_ANSWER(auto trim_db, call.optional_arg<double>("trimDb"));
  QUOR_TRY_ANSWER(auto path, checked_path(text));
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  PlayerRecord& record = *held;
  check_lost(call.player(), record);
  // Checked before an output is opened or playback stopped, so a refused path leaves the current
  // sound as it is.
  if (!allowed(record.allowed_roots, path)) return std::unexpected(std::string(kNotOpened));
  if (auto opened = ensure_output(call.player(), record); !opened) return std::unexpected(opened.error());
  // From here the old sound is gone: if the new file can't start, nothing plays.
  stop(record);
  Playback& p = playback_of(call.player(), record);
  // Remembered apart from the volume, so player_volume can work out the product anew: a trim gain
  // of 0.5 with a volume of 0.8 plays at 0.4.
  p.trim = trim_gain(trim_db);
  const double start = std::max(start_secs.value_or(0.0), 0.0);
  const float gain = p.trim * p.volume.value_or(1.0f);
  auto feed = pb::Feed::start(path, record.device_in_use->sample_rate, repeat.value_or(false), start, gain);
  if (!feed) return std::unexpected(feed.error().display());
  {
    std::lock_guard line(p.line->lock);
    p.line->tap = feed->tap();
  }
  p.feed = std::move(*feed);
  return status_answer(record);
}

Answer player_stop(Call& call) {
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  check_lost(call.player(), *held);
  stop(*held);
  return status_answer(*held);
}

Answer player_status(Call& call) {
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  PlayerRecord& record = *held;
  check_lost(call.player(), record);
  // A file that could not be read to its end says why in the answer that reports the end;
  // otherwise the failure would vanish with the file and the end would look like a normal one.
  std::optional<std::string> failed;
  if (record.playback) {
    Playback& p = *record.playback;
    if (p.feed) {
      if (auto fs = p.feed->status(); !fs.playing) {
        failed = std::move(fs.error);
        stop(record);
      }
    } else if (p.stack && !p.stack->playing()) {
      // A stack that has ended is cleared too, so this answer already shows no layers and position
      // 0.
      stop(record);
    }
  }
  PlayerStatus s = status_of(record);
  // Not stored in the record, so only this answer carries it.
  if (failed) s.error = std::move(failed);
  return serialize_status(s);
}

Answer player_volume(Call& call) {
  QUOR_TRY_ANSWER(auto gain, call.arg<double>("gain"));
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  Playback& p = playback_of(call.player(), *held);
  // Held to 0..2, so 3 becomes 2; later files and stacks start with it.
  const auto volume = static_cast<float>(std::clamp(gain, 0.0, 2.0));
  p.volume = volume;
  if (p.feed) p.feed->shared()->gain.store(pb::gain_millionths(volume * p.trim));
  // The stack gets the volume alone, because each layer's trim went into its LayerSpec.
  if (p.stack) p.stack->gain.store(pb::gain_millionths(volume));
  return null_answer();
}

Answer player_layer_on(Call& call) {
  QUOR_TRY_ANSWER(auto index, call.arg<std::uint64_t>("index"));
  QUOR_TRY_ANSWER(auto on, call.arg<bool>("on"));
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  Playback& p = playback_of(call.player(), *held);
  // An index past the last layer, or no stack at all, changes nothing and still gets the status.
  if (p.stack && index < p.stack->layers.size()) p.stack->layers[index].on.store(on);
  return status_answer(*held);
}

Answer player_preload(Call& call) {
  QUOR_TRY_ANSWER(auto paths, call.arg<std::vector<std::string>>("paths"));
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  PlayerRecord& record = *held;
  check_lost(call.player(), record);
  if (!ensure_output(call.player(), record)) return null_answer();  // the status tells why
  auto kept = allowed_paths(record, paths);
  // Asks for the open device's rate, the one player_layers asks the cache for.
  playback_of(call.player(), record).clips->preload(std::move(kept), record.device_in_use->sample_rate);
  return null_answer();
}

// Works in two rounds under the lock with the decoding between them. The first checks the paths,
// opens the output and notes its rate; the second checks that the output still fits and installs
// the stack. The old sound plays on until the new stack is ready, and a failed decode leaves it
// untouched.
Answer player_layers(Call& call) {
  QUOR_TRY_ANSWER(auto wanted, call.arg<std::vector<LayerIn>>("layers"));
  QUOR_TRY_ANSWER(auto align, call.arg<bool>("align"));
  QUOR_TRY_ANSWER(auto repeat, call.optional_arg<bool>("repeat"));
  if (wanted.empty()) return std::unexpected(std::string(kNoLayers));
  if (wanted.size() > layers::kMaxLayers) wanted.resize(layers::kMaxLayers);
  std::vector<std::filesystem::path> paths;
  for (const auto& layer : wanted) {
    QUOR_TRY_ANSWER(auto path, checked_path(layer.path));
    paths.push_back(std::move(path));
  }

  std::uint32_t rate = 48'000;
  float volume = 1.0f;
  std::shared_ptr<layers::ClipCache> clips;
  {
    QUOR_TRY_ANSWER(auto held, take(call.player()));
    PlayerRecord& record = *held;
    check_lost(call.player(), record);
    for (const auto& path : paths) {
      if (!allowed(record.allowed_roots, path))
        return std::unexpected(fmt::format("{} isn't in a folder Zelv has opened.",
                                           quor_core::text::lossy_utf8(path.filename().native())));
    }
    if (auto opened = ensure_output(call.player(), record); !opened) return std::unexpected(opened.error());
    Playback& p = playback_of(call.player(), record);
    if (record.device_in_use) rate = record.device_in_use->sample_rate;
    volume = p.volume.value_or(1.0f);
    clips = p.clips;
  }

  while (true) {
    // Decoding runs without the player lock, so status polls go on meanwhile.
    // The layers are decoded side by side; the first failure in their order is the answer.
    auto fetched = clips->get_all(paths, rate);
    if (!fetched) return std::unexpected(fetched.error().display());
    std::vector<layers::LayerSpec> specs;
    for (std::size_t i = 0; i < paths.size(); ++i)
      specs.push_back({std::move((*fetched)[i]), trim_gain(wanted[i].trim_db), wanted[i].on});
    auto stack = layers::make_stack(std::move(specs), align, repeat.value_or(false), volume);

    QUOR_TRY_ANSWER(auto held, take(call.player()));
    PlayerRecord& record = *held;
    // The output may have closed meanwhile (a device chosen that isn't there, or one lost): the
    // stack would be silent while the status said it played.
    check_lost(call.player(), record);
    if (auto opened = ensure_output(call.player(), record); !opened) return std::unexpected(opened.error());
    // A device of another rate chosen meanwhile would play these clips at the wrong speed: they
    // are decoded again for it.
    if (record.device_in_use->sample_rate != rate) {
      // With clips decoded for 48000 and a 44100 device now open, the loop runs again with 44100.
      // continue also ends the guard's scope, so the lock is free during that decoding.
      rate = record.device_in_use->sample_rate;
      continue;
    }
    stop(record);
    Playback& p = playback_of(call.player(), record);
    // The volume is the one set now, also when the user changed it while the clips decoded.
    stack->gain.store(pb::gain_millionths(p.volume.value_or(1.0f)));
    {
      std::lock_guard line(p.line->lock);
      p.line->stack = stack;
    }
    // The same stack sits in the line and here: the callback plays it from the line, and commands
    // change its gain, layers and position through this pointer.
    p.stack = stack;
    return status_answer(record);
  }
}

Answer player_layers_seek(Call& call) {
  QUOR_TRY_ANSWER(auto secs, call.arg<double>("secs"));
  QUOR_TRY_ANSWER(auto held, take(call.player()));
  Playback& p = playback_of(call.player(), *held);
  // Moves a stack only; while a single file plays, this just returns the status.
  if (p.stack) p.stack->seek(secs);
  return status_answer(*held);
}

}  // namespace quor_app::player
