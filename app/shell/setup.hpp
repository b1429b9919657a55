// The setup hook: what runs once, on the main thread, after the window exists and before the event
// loop delivers events. It points the analysis and tagging models at their files, warms the models
// fingerprint, starts the problem-report session, sweeps bundles an update left behind, sends queued
// reports, and hands the command-line arguments to the opened-document slot. Each subsystem plugs
// its part in through `SetupServices`; an empty member is simply not called.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor-core/base/version.hpp"

namespace quor_app::shell {

// The version text handed to the report session.
inline constexpr std::string_view app_version = quor_core::version::kNumber;

struct SetupServices {
  // Model locations: a file path for the tagger and the beat tracker, the folder holding
  // "music.onnx" for the music model, the folder holding "joins.onnx" for the join judge.
  std::function<void(const std::filesystem::path&)> set_tagger_model;
  std::function<void(const std::filesystem::path&)> set_beats_model;
  std::function<void(const std::filesystem::path&)> set_music_model_dir;
  std::function<void(const std::filesystem::path&)> set_join_judge_dir;
  // Computes the models fingerprint once per process; run on a background thread.
  std::function<void()> warm_models_fingerprint;
  // The application's data folder, or the sentence saying why it can't be found.
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  // The report session: started at setup, ended at exit.
  std::function<void(const std::filesystem::path& data, std::string_view version)> start_session;
  std::function<void(const std::filesystem::path& data)> end_session;
  // Installs the hook that records a crash report when a thread fails (keeping the previous one).
  std::function<void(const std::filesystem::path& data)> install_failure_hook;
  // The application bundle the program runs from, when it runs from one.
  std::function<std::optional<std::filesystem::path>()> app_bundle;
  // Sends the queued and crash reports; run on a background thread with its own copy of `data`.
  std::function<void(const std::filesystem::path& data)> send_queued_reports;
  // Keeps a document path as the pending document (other paths are ignored).
  std::function<void(std::string_view path)> note_opened_document;
  // Starts `job` on a background thread that nobody waits for. Empty: a detached std::thread.
  std::function<void(std::function<void()> job)> spawn;
};

// Runs the setup hook in its fixed order. `resource_dir` is the folder that holds "models";
// `args` are the command-line arguments after the program's own path. Never fails: a missing model,
// a missing data folder or a failed sweep only skips what depends on it.
void run_setup(const SetupServices& services, const std::filesystem::path& resource_dir,
               std::span<const std::string> args);

// Ends the report session at exit, when the data folder can be found.
void run_shutdown(const SetupServices& services);

// Deletes, with everything inside, each entry beside `bundle` (in its parent folder) whose name
// begins with ".Zelv Audio.old-" and ends with ".app". Failures to list or delete are ignored.
void sweep_old_bundles(const std::filesystem::path& bundle);

}  // namespace quor_app::shell
