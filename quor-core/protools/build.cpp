#include "quor-core/protools/build.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/model/build_helpers.hpp"
#include "quor-core/protools/tracks.hpp"

namespace quor_core::ptsl {
namespace {

namespace fs = std::filesystem;
using json::Value;

std::string path_text(const fs::path& path) { return text::lossy_utf8(path.native()); }

QuorError refusal(std::string sentence) { return QuorError::message(std::move(sentence)); }

std::optional<std::string_view> rate_value(std::uint32_t rate) {
  switch (rate) {
    case 44100: return "SR_44100";
    case 48000: return "SR_48000";
    case 88200: return "SR_88200";
    case 96000: return "SR_96000";
    case 176400: return "SR_176400";
    case 192000: return "SR_192000";
    default: return std::nullopt;
  }
}

bool exists_as_anything(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The text after the last dot of the file name, a leading dot not counting.
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The rate of a "SR_48000" text: the digits after the last underscore.
std::optional<std::uint32_t> template_rate(const Value& reply) {
  const auto* value = reply.find("sample_rate");
  if (value == nullptr || value->string() == nullptr) return std::nullopt;
  std::string_view text = *value->string();
  if (const auto under = text.rfind('_'); under != std::string_view::npos) text.remove_prefix(under + 1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t rate = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    rate = rate * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (rate > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(rate);
}

Result<void> copy_template(const fs::path& from, const fs::path& to) {
  files::Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return std::unexpected(error::io_error_at_errno(from));
  if (auto copied = files::copy_to_new(source, from, to, true); !copied) {
    return std::unexpected(std::move(copied).error());
  }
  return {};
}

}  // namespace

Result<BuildOutcome> build_session(Host& host, const Spec& spec, const std::optional<fs::path>& template_path,
                                   const StepSink& send) {
  const Version version = host.version();
  const Tier tier = tier_for(version);
  if (tier == Tier::TooOld) {
    return std::unexpected(
        refusal(fmt::format("This Pro Tools ({}) is too old for Zelv to drive: it needs 2023.03 or later. "
                            "Open the .aaf in the bounce "
                            "folder instead.",
                            version_text(version))));
  }
  std::uint64_t audio_bytes = 0;
  for (const SpecTrack& track : spec.tracks) {
    struct stat info {};
    if (::stat(track.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return std::unexpected(refusal(fmt::format(
          "The bounced file {} isn't there any more. Bounce the session again.", path_text(track.path))));
    }
  }
  if (auto open = open_session(host)) {
    return std::unexpected(refusal(fmt::format(
        "Pro Tools has the session \"{}\" open. Save and close it (File \u203a Close Session), then try "
        "again. Zelv never closes a session for you.",
        *open)));
  }
  if (auto ready = host.call(13, Value(Value::Object{})); !ready) {
    return std::unexpected(refusal(fmt::format(
        "Pro Tools isn't ready ({}). Close any open dialog in Pro Tools, then try again.", ready.error())));
  }

  BuildOutcome outcome;
  outcome.version = version_text(version);
  outcome.tier = tier;
  outcome.tracks = spec.tracks.size();
  std::uint64_t done = 0;
  const std::uint64_t total = spec.tracks.size() + 4;
  auto step = [&](std::string_view what) {
    ++done;
    // Written by hand: the interface reads the keys in this order.
    send(fmt::format(R"({{"type":"step","done":{},"total":{},"what":{}}})", done, total,
                     json::write_value(Value(std::string(what)))));
  };

  const std::string base = pt_name(spec.name);
  std::string session_name = base;
  for (std::uint64_t n = 2; exists_as_anything(spec.folder / session_name); ++n) {
    session_name = fmt::format("{} {}", base, n);
  }

  for (const SpecTrack& track : spec.tracks) {
    std::error_code error;
    const auto size = fs::file_size(track.path, error);
    if (!error) audio_bytes += size;
  }
  if (auto free = build::free_space(spec.folder)) {
    const std::uint64_t needed = audio_bytes + audio_bytes / 50 + 67'108'864;
    if (*free < needed) {
      return std::unexpected(refusal(fmt::format(
          "Not enough space: Pro Tools copies the audio into its session folder ({}), and the drive has "
          "{} free.",
          build::human_bytes(audio_bytes), build::human_bytes(*free))));
    }
  }

  step("Creating the session");
  const auto rate = rate_value(spec.sample_rate);
  if (!rate) {
    return std::unexpected(refusal(
        fmt::format("Pro Tools sessions can't run at {} Hz. Bounce at 44.1, 48, 88.2, 96, 176.4 or 192 kHz.",
                    spec.sample_rate)));
  }
  const std::string_view depth = spec.bits == 16                    ? "Bit16"
                                 : spec.bits == 32 && spec.is_float ? "Bit32Float"
                                                                    : "Bit24";
  Value create(Value::Object{});
  create.set("session_name", session_name);
  create.set("session_location", path_text(spec.folder));
  create.set("file_type", "FT_WAVE");
  create.set("sample_rate", std::string(*rate));
  create.set("bit_depth", std::string(depth));
  create.set("input_output_settings", "IO_Last");
  create.set("is_interleaved", true);
  create.set("is_cloud_project", false);
  create.set("create_from_template", false);

  if (!template_path) {
    if (auto made = host.call(0, std::move(create)); !made) return std::unexpected(fail(0, made.error()));
  } else if (text::ascii_iequal(extension_of(*template_path), "ptx")) {
    const fs::path folder = spec.folder / session_name;
    if (::mkdir(folder.c_str(), 0777) != 0) return std::unexpected(error::io_error_at_errno(folder));
    const fs::path copy = folder / (session_name + ".ptx");
    QUOR_TRY_VOID(copy_template(*template_path, copy));
    Value open(Value::Object{});
    open.set("session_path", path_text(copy));
    open.set("behavior_options", Value(Value::Object{}));
    if (auto opened = host.call(1, std::move(open)); !opened) return std::unexpected(fail(1, opened.error()));
  } else {
    const std::string group = path_text(template_path->parent_path().filename());
    const std::string name = path_text(template_path->stem());
    create.set("create_from_template", true);
    create.set("template_group", group);
    create.set("template_name", name);
    if (auto made = host.call(0, std::move(create)); !made) {
      return std::unexpected(
          refusal(fmt::format("Pro Tools couldn't use the template \"{}\" ({}). Pro Tools templates have to "
                              "be in its Session Templates "
                              "folder; or choose a session (.ptx) as the template.",
                              name, made.error())));
    }
  }

  fs::path session_path = spec.folder / session_name / (session_name + ".ptx");
  if (auto found = host.call(43, Value(Value::Object{}))) {
    const auto* place = found->find("session_path");
    const auto* path = place != nullptr ? place->find("path") : nullptr;
    if (path != nullptr && path->string() != nullptr) session_path = *path->string();
  }
  const fs::path session_folder =
      session_path.has_parent_path() ? session_path.parent_path() : spec.folder / session_name;
  const fs::path audio_folder = session_folder / "Audio Files";

  std::string operation = "CopyAudio";
  std::vector<TrackInfo> existing;
  if (template_path) {
    if (auto read = host.call(35, Value(Value::Object{}))) {
      if (auto found = template_rate(*read); found && *found != spec.sample_rate) {
        outcome.notes.push_back(fmt::format(
            "Your template runs at {} and the bounce at {}, so Pro Tools converted the audio as it came "
            "in. Bounce at the template's rate to skip that.",
            build::khz(*found), build::khz(spec.sample_rate)));
        operation = "ConvertAudio";
      }
    }
    if (auto listed = track_list(host)) existing = std::move(*listed);
  }

  Palette palette;
  if (tier == Tier::Full) {
    Value target(Value::Object{});
    target.set("color_palette_target", "CPTarget_Tracks");
    if (auto colours = host.call(156, std::move(target))) {
      if (const auto* list = colours->find("color_list"); list != nullptr && list->is_array()) {
        palette = colour_list_from_json(*list->array());
      }
    }
  }

  const Progress progress = [&](std::string_view what) { step(what); };
  if (tier == Tier::Basic) {
    build_basic(host, spec, audio_folder, operation, outcome.notes, progress);
    outcome.notes.push_back(fmt::format(
        "Pro Tools {} can't make folder tracks or set colours from outside, so the tracks are in order "
        "without part folders or colours. Pro Tools 2025.10 or later does all of it.",
        outcome.version));
  } else {
    const ColourChooser chooser = [&](lexicon::Group group) { return nearest(palette, group_colour(group)); };
    QUOR_TRY_VOID(
        build_with_folders(host, spec, existing, audio_folder, operation, chooser, outcome.notes, progress));
    if (tier == Tier::Folders) {
      outcome.notes.push_back(
          fmt::format("Pro Tools {} can't set track colours from outside; 2025.10 or later can. The report "
                      "lists each part's "
                      "colour.",
                      outcome.version));
    }
  }

  step("Saving the session");
  if (auto saved = host.call(18, Value(Value::Object{})); !saved)
    return std::unexpected(fail(18, saved.error()));
  outcome.session_path = std::move(session_path);
  return outcome;
}

}  // namespace quor_core::ptsl
