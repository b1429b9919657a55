// The two objects the command layer keeps for the life of the process: the application's state
// (scan results of each folder, busy flags, stop flags) and the player's record. Both are made once
// at start-up and handed by reference to every command that uses them; neither is ever an argument
// from the interface.
//
//   auto busy = quor_app::Busy::take(state.build_running);
//   if (!busy) return std::unexpected("Zelv is already writing files. Wait for it to finish.");
//   // ... the flag is set back to false when `busy` goes out of scope, whatever happens.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/base/sync.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/sample_item.hpp"

namespace quor_core::playback {
class OutputHost;
}

namespace quor_app {

// A stop request shared with the job it stops: the job keeps its own handle after the command that
// started it has returned.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The stop tokens of the writing jobs running now. Each job starts with a fresh token of its own,
// so starting one never clears a stop pressed for another; a stop raises every token held.
class StopTokens {
 public:
  // A job's own token, registered until it is dropped.
  class Held {
   public:
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();
    [[nodiscard]] const StopFlag& flag() const noexcept { return flag_; }
    [[nodiscard]] bool raised() const noexcept { return flag_->load(std::memory_order_acquire); }

   private:
    friend class StopTokens;
    Held(StopTokens& owner, StopFlag flag) : owner_(&owner), flag_(std::move(flag)) {}
    StopTokens* owner_;
    StopFlag flag_;
  };

  // A new, lowered token for a job starting now.
  [[nodiscard]] Held start();
  // Raises the token of every job running now; a job started later begins lowered.
  void raise_all();

 private:
  std::mutex mutex_;
  std::vector<StopFlag> running_;
};

// A folder's latest assets, by relative path.
using FolderAssets = std::map<std::string, quor_core::model::Asset>;
// A sample library's latest items, by text key.
using FolderSamples = std::map<std::string, quor_core::samples::SampleItem>;

struct AppState {
  StopFlag scan_stop = std::make_shared<std::atomic<bool>>(false);     // set by cancel_scan
  StopFlag build_cancel = std::make_shared<std::atomic<bool>>(false);  // set by cancel_build
  StopTokens build_jobs;  // each writing job's own stop, all raised by cancel_build
  // The last finished folder scan of each folder; a holder that failed makes later readers tell the
  // user to scan again.
  quor_core::sync::Locked<std::map<std::filesystem::path, FolderAssets>> scans;
  quor_core::sync::Locked<std::map<std::filesystem::path, FolderSamples>> sample_scans;
  std::atomic<bool> scanning{false};       // a folder or sample scan runs
  std::atomic<bool> build_running{false};  // a build, stems, conversion or organise writes files
  std::atomic<bool> moving{false};         // a tidy, its undo or a moving organise moves files
};

// A busy flag taken by an atomic exchange and given back when the holder ends.
class Busy {
 public:
  // Sets `flag` to true; none when it was true already (the flag stays set for its holder).
  [[nodiscard]] static std::optional<Busy> take(std::atomic<bool>& flag) noexcept;
  Busy(Busy&& other) noexcept;
  Busy& operator=(Busy&&) = delete;
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  ~Busy();

 private:
  explicit Busy(std::atomic<bool>& flag) noexcept : flag_(&flag) {}
  std::atomic<bool>* flag_;
};

namespace player {

struct Playback;

// An open output device and its sample rate.
struct Device {
  std::string name;
  std::uint32_t sample_rate = 0;
};

// What the player commands keep between calls. The output connection, the current line, the clip
// cache and the layered stack join it with the player itself.
struct PlayerRecord {
  // The folders whose files the player may read.
  std::vector<std::filesystem::path> allowed_roots;
  std::optional<Device> device_in_use;
  std::optional<std::string> chosen_device;  // none: the system's default
  std::optional<std::string> last_error;     // cleared when a device opens
  std::shared_ptr<Playback> playback;        // the feed, stack, line and output link (app/player)
};

// One lock around the player's record; a holder that failed leaves it unusable ("player busy").
struct PlayerState {
  quor_core::sync::Locked<PlayerRecord> record;
  // Where output devices come from; none: the system's (set before the first player command).
  std::shared_ptr<quor_core::playback::OutputHost> host;
};

// Whether `path` lies in one of the roots, compared whole component by whole component.
[[nodiscard]] bool allowed(const std::vector<std::filesystem::path>& roots,
                           const std::filesystem::path& path);

}  // namespace player
}  // namespace quor_app
