#include "app/library/workspace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <utility>
#include <vector>

#include "app/answers.hpp"
#include "app/library/analysis_cache.hpp"
#include "app/library/source.hpp"
#include "app/opened_document.hpp"
#include "app/paths.hpp"
#include "app/release/release_settings.hpp"
#include "app/shell/desktop.hpp"
#include "app/state.hpp"
#include "app/studio/note.hpp"
#include "quor-core/analysis/analyse.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/csv.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/metadata/track.hpp"
#include "quor-core/model/asset.hpp"
#include "quor-core/model/metadata_field.hpp"
#include "quor-core/model/mix.hpp"
#include "quor-core/samples/tidy/tidy_run.hpp"
#include "quor-core/studio/audit.hpp"

namespace quor_app {
namespace {

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// `folder` with its links resolved; as given when it can't be resolved.
std::filesystem::path real_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto real = std::filesystem::canonical(folder, ec);
  return ec ? folder : real;
}

// The user's home folder, when the environment names a full path.
std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home);
}

// The user's desktop: the folder the desktop session names, else "Desktop" in the home folder.
std::optional<std::filesystem::path> desktop_folder() {
  if (const char* named = std::getenv("XDG_DESKTOP_DIR");
      named != nullptr && named[0] == '/' && is_folder(named))
    return std::filesystem::path(named);
  if (auto home = home_folder(); home && is_folder(*home / "Desktop")) return *home / "Desktop";
  return std::nullopt;
}

// The extension of a file name in lower case: after its last ".", none when the only "." is first.
std::string lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return quor_core::text::ascii_lower(std::string_view(name).substr(dot + 1));
}

// One list of a track's details: a field word to a text (empty: nothing) or a list of texts.
std::expected<quor_core::metadata::FieldLists, std::string> field_lists(const quor_core::json::Value* v) {
  namespace metadata = quor_core::metadata;
  metadata::FieldLists out;
  if (v == nullptr || v->is_null()) return out;
  if (auto lists = quor_core::json::read_value<metadata::FieldLists>(*v)) return std::move(*lists);
  auto texts = quor_core::json::read_value<metadata::FieldMap>(*v);
  if (!texts) return std::unexpected(texts.error().text());
  for (auto& [field, text] : *texts)
    out[field] = text.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::move(text)};
  return out;
}

std::expected<quor_core::metadata::track::Confirmation, std::string> confirmation_of(
    const quor_core::json::Value& record) {
  static constexpr std::array<std::string_view, 4> kKeys = {"track", "how", "accepted", "typed"};
  std::array<const quor_core::json::Value*, 4> values{};
  if (const auto* array = record.array()) {
    if (array->size() > kKeys.size())
      return std::unexpected(std::string("Those track details have more values than Zelv knows."));
    for (std::size_t i = 0; i < array->size(); ++i) values[i] = &(*array)[i];
  } else if (record.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) values[i] = record.find(kKeys[i]);
  } else {
    return std::unexpected(std::string("Those track details aren't in a form Zelv can read."));
  }
  quor_core::metadata::track::Confirmation c;
  for (std::size_t i = 0; i < 2; ++i) {
    if (values[i] == nullptr || values[i]->is_null()) continue;
    if (!values[i]->is_string())
      return std::unexpected(fmt::format("The track details' \"{}\" must be a text.", kKeys[i]));
    (i == 0 ? c.track : c.how) = *values[i]->string();
  }
  auto accepted = field_lists(values[2]);
  if (!accepted) return std::unexpected(accepted.error());
  auto typed = field_lists(values[3]);
  if (!typed) return std::unexpected(typed.error());
  c.accepted = std::move(*accepted);
  c.typed = std::move(*typed);
  return c;
}

}  // namespace

const quor_core::json::Table& json_table(const CloudFolder*) {
  // clang-format off
  static const quor_core::json::Record<CloudFolder> t = quor_core::json::record<CloudFolder>("CloudFolder")
      .field<&CloudFolder::name>("name")
      .field<&CloudFolder::path>("path");
  // clang-format on
  return t;
}

const quor_core::json::Table& json_table(const FileMix*) {
  // clang-format off
  static const quor_core::json::Record<FileMix> t = quor_core::json::record<FileMix>("FileMix")
      .field<&FileMix::name>("name")
      .field<&FileMix::lines>("lines");
  // clang-format on
  return t;
}

const quor_core::json::Table& json_table(const SessionMix*) {
  // clang-format off
  static const quor_core::json::Record<SessionMix> t = quor_core::json::record<SessionMix>("SessionMix")
      .field<&SessionMix::source>("source")
      .field<&SessionMix::files>("files");
  // clang-format on
  return t;
}

Answer reveal(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  // An opener that fails does so a moment after it starts: its failure is the answer.
  if (auto shown = shell::show_in_file_browser(checked); !shown)
    return std::unexpected(fmt::format("Couldn't show it: {}", shown.error().display()));
  return null_answer();
}

Answer default_destination(Call& call) {
  QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(bool from_zip, call.arg<bool>("fromZip"));
  QUOR_TRY_ANSWER(auto checked, checked_path(root));
  if (!from_zip) {
    const std::filesystem::path parent = checked.parent_path();
    // Gathered files live in the app's own "Imports" folder, which is no place for work the user
    // has to find again: like an unpacked zip, they are saved elsewhere.
    const auto data = data_dir(call.app());
    const bool imported = data && std::ranges::equal(parent, real_folder(imports_of(*data)));
    if (!parent.empty() && parent != checked && is_folder(parent) && !imported)
      return path_to_json_response(parent);
  }
  if (auto desktop = desktop_folder()) return path_to_json_response(*desktop);
  if (auto home = home_folder(); home && is_folder(*home)) return path_to_json_response(*home);
  return std::unexpected(std::string("Choose where to save the session."));
}

Answer audio_waveform(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto points, call.optional_arg<std::uint64_t>("points"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  {
    auto record = call.player().record.lock();
    if (!record || !player::allowed((*record)->allowed_roots, checked))
      return std::unexpected(std::string(kNotOpenedFolder));
  }
  auto view = quor_core::analysis::waveform_of(
      checked, static_cast<std::size_t>(std::min<std::uint64_t>(points.value_or(600), 1'000'000)));
  if (!view) return std::unexpected(view.error().display());
  auto waveform = quor_core::model::write_waveform(view->waveform);
  if (!waveform) return std::unexpected(std::string("Zelv couldn't draw this file's waveform."));
  const std::optional<double> secs = view->duration_secs;
  const std::string duration = secs && std::isfinite(*secs) ? fmt::format("{}", *secs) : "null";
  return fmt::format(R"({{"waveform":{},"durationSecs":{}}})", *waveform, duration);
}

Answer can_undo_tidy(Call& call) {
  QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto checked, checked_path(root));
  return json_answer(quor_core::tidy::can_undo(checked));
}

bool runs_as_program(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;  // folders open in the file browser
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  // Launchers, scripts and installers the desktop would run or install rather than show.
  static constexpr std::string_view kRunnable[] = {
      "desktop", "sh",      "bash", "zsh", "csh", "ksh", "fish",     "py",         "pl",
      "rb",      "php",     "js",   "jar", "run", "bin", "appimage", "exe",        "msi",
      "bat",     "cmd",     "com",  "ps1", "vbs", "deb", "rpm",      "flatpakref", "flatpak",
      "snap",    "command", "app",  "pkg", "dmg", "apk", "elf",      "jnlp",       "kdelnk",
  };
  // Trailing spaces and dots are not part of the type a desktop sees ("start.desktop ").
  std::string name = path.filename().native();
  while (!name.empty() && (name.back() == ' ' || name.back() == '.' || name.back() == '\t')) name.pop_back();
  const std::string ext = lower_extension(std::filesystem::path(name));
  if (!ext.empty() && std::ranges::find(kRunnable, std::string_view(ext)) != std::end(kRunnable)) return true;
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // A program, a script or a launcher by its content, whatever its name and mode.
  return quor_core::platform::how_it_starts(head) != quor_core::platform::Starts::Document;
}

Answer open_file(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto checked, checked_path(path));
  if (runs_as_program(checked)) return std::unexpected(std::string(kNotADocument));
  if (auto opened = shell::open_in_default_app(checked.native()); !opened)
    return std::unexpected(fmt::format("Couldn't open it: {}", opened.error().display()));
  return null_answer();
}

bool is_our_page(std::string_view url) {
  // A line break or a NUL after an allowed start would reach the opener as more than one link.
  if (std::ranges::any_of(url, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) return false;
  const auto settings = release::current_settings();
  const std::string product = "https://" + settings.web_host;
  // The maker's site is the product host's parent domain ("zelv.kelvrin.com" -> "kelvrin.com").
  const auto dot = settings.web_host.find('.');
  const std::string maker =
      dot == std::string::npos ? product : "https://" + settings.web_host.substr(dot + 1);
  for (const std::string& site : {product, maker}) {
    if (url == site) return true;
    if (url.size() > site.size() && url.starts_with(site) &&
        (url[site.size()] == '/' || url[site.size()] == '?' || url[site.size()] == '#'))
      return true;
  }
  return url == "mailto:" + settings.support_email;
}

Answer open_url(Call& call) {
  QUOR_TRY_ANSWER(auto url, call.arg<std::string>("url"));
  if (!is_our_page(url)) return std::unexpected(std::string(kNotOurPage));
  if (auto opened = shell::open_in_default_app(url); !opened)
    return std::unexpected(fmt::format("Couldn't open the page: {}", opened.error().display()));
  return null_answer();
}

Answer export_text(Call& call) {
  QUOR_TRY_ANSWER(auto path, call.arg<std::string>("path"));
  QUOR_TRY_ANSWER(auto contents, call.arg<std::string>("contents"));
  QUOR_TRY_ANSWER(auto target, checked_save_path(path));
  const std::string ext = lower_extension(target);
  if (ext != "json" && ext != "csv" && ext != "txt") return std::unexpected(std::string(kExportKinds));
  // Someone else's file names and tags end up in the fields: a spreadsheet must not run them.
  if (ext == "csv") contents = quor_core::delivery::guard_formulas(contents);
  // Written whole beside the target and renamed over it: a failed write leaves the old file, and a
  // link at the target is replaced rather than followed.
  const auto held = quor_core::files::lock_target(target);
  if (auto written = quor_core::files::write_replacing(target, contents); !written) {
    const auto& e = written.error();
    return std::unexpected("Couldn't save the export: " + (e.kind() == quor_core::error::ErrorKind::Io
                                                               ? quor_core::error::plain_io(e.io_source())
                                                               : e.display()));
  }
  return null_answer();
}

Answer track_details_record(Call& call) {
  QUOR_TRY_ANSWER(const auto* record, call.value("record"));
  QUOR_TRY_ANSWER(auto confirmation, confirmation_of(*record));
  auto [summary, lines] = confirmation.audit_lines();
  auto unrecorded = studio::note_with(call.app(), quor_core::audit::Action::TrackDetails,
                                      std::filesystem::path(confirmation.track), std::move(summary), 0,
                                      std::nullopt, std::move(lines));
  // Recording is all this command does: a note that missed the log is its failure.
  if (unrecorded) return std::unexpected(*unrecorded);
  return null_answer();
}

Answer session_mix(Call& call) {
  QUOR_TRY_ANSWER(auto root, call.arg<std::string>("root"));
  QUOR_TRY_ANSWER(auto checked, checked_path(root));
  auto mix = quor_core::mix::load(checked);
  if (!mix) return null_answer();
  SessionMix out{mix->source, {}};
  // A folder not scanned yet still has a mix worth naming; its files come with the scan.
  if (auto assets = assets_for(call.state(), checked)) {
    for (const auto& asset : *assets) {
      const quor_core::mix::TrackMix* track = mix->track_for_file(asset.rel_path);
      if (track == nullptr) continue;
      out.files.insert_or_assign(
          asset.rel_path, FileMix{track->name, quor_core::mix::describe_channel(track->channel, *mix)});
    }
  }
  return json_answer(out);
}

std::vector<CloudFolder> cloud_folders_under(const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::vector<CloudFolder> candidates = {
      {"Dropbox", home / "Dropbox"},
      {"iCloud Drive", home / "Library/Mobile Documents/com~apple~CloudDocs"},
      {"OneDrive", home / "OneDrive"},
      {"Google Drive", home / "Google Drive"},
  };
  static const std::pair<std::string_view, std::string_view> kServices[] = {
      {"Box", "Box"}, {"Dropbox", "Dropbox"}, {"OneDrive", "OneDrive"}, {"GoogleDrive", "Google Drive"}};
  std::error_code ec;
  fs::directory_iterator it(home / "Library/CloudStorage", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const std::string_view service = std::string_view(name).substr(0, name.find('-'));
    for (const auto& [part, shown] : kServices) {
      if (service != part) continue;
      const fs::path drive = it->path() / "My Drive";
      candidates.push_back({std::string(shown), is_folder(drive) ? drive : it->path()});
    }
  }
  std::vector<CloudFolder> out;
  for (auto& c : candidates) {
    if (!is_folder(c.path)) continue;
    if (std::ranges::any_of(out, [&](const CloudFolder& o) { return o.path == c.path; })) continue;
    out.push_back(std::move(c));
  }
  return out;
}

Answer cloud_folders(Call&) {
  auto home = home_folder();
  return json_answer(home ? cloud_folders_under(*home) : std::vector<CloudFolder>{});
}

Answer opened_file(Call&) {
  auto path = take_opened_document();
  return path ? string_to_json_response(*path) : null_answer();
}

}  // namespace quor_app
