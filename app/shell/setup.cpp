#include "app/shell/setup.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace quor_app::shell {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

void start_background(const SetupServices& services, std::function<void()> job) {
  if (services.spawn) {
    services.spawn(std::move(job));
    return;
  }
  try {
    std::thread(std::move(job)).detach();
  } catch (const std::system_error& e) {
    // Without the thread the work is only skipped: the fingerprint is then computed on first use
    // and the reports wait for the next start.
    std::fprintf(stderr, "Zelv couldn't start a background task: %s\n", e.what());
  }
}

}  // namespace

void sweep_old_bundles(const fs::path& bundle) {
  constexpr std::string_view prefix = ".Zelv Audio.old-";
  constexpr std::string_view suffix = ".app";
  fs::path parent = bundle.parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    if (name.size() >= prefix.size() && name.starts_with(prefix) && name.ends_with(suffix)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

void run_setup(const SetupServices& services, const fs::path& resource_dir,
               std::span<const std::string> args) {
  // 1. Model locations: a model that isn't there stays unset and the engine falls back.
  const fs::path models = resource_dir / "models";
  if (services.set_tagger_model && is_file(models / "tagger.onnx")) {
    services.set_tagger_model(models / "tagger.onnx");
  }
  if (services.set_beats_model && is_file(models / "beats.onnx")) {
    services.set_beats_model(models / "beats.onnx");
  }
  if (services.set_music_model_dir && is_file(models / "music.onnx")) {
    services.set_music_model_dir(models);
  }
  // The join judge's other files are read when it loads: one missing then leaves no judge.
  if (services.set_join_judge_dir && is_file(models / "joins.onnx")) {
    services.set_join_judge_dir(models);
  }

  // 2. Warm the fingerprint so the first cache load doesn't pay for it.
  if (services.warm_models_fingerprint) start_background(services, services.warm_models_fingerprint);

  // 3 to 7. Everything that needs the data folder.
  if (services.data_dir) {
    if (auto data = services.data_dir()) {
      if (services.start_session) services.start_session(*data, app_version);
      if (services.install_failure_hook) services.install_failure_hook(*data);
      if (services.app_bundle) {
        if (auto bundle = services.app_bundle()) sweep_old_bundles(*bundle);
      }
      if (services.send_queued_reports) {
        start_background(services, [send = services.send_queued_reports, dir = *data] { send(dir); });
      }
    }
  }

  // 8. Documents named on the command line, in order: the last one that qualifies wins.
  if (services.note_opened_document) {
    for (const auto& arg : args) services.note_opened_document(arg);
  }
}

void run_shutdown(const SetupServices& services) {
  if (!services.data_dir || !services.end_session) return;
  if (auto data = services.data_dir()) services.end_session(*data);
}

}  // namespace quor_app::shell
