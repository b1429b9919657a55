#include "quor-core/protools/build.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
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
  // Never waits on a pipe or a device named like a session; a folder or either of those is
  // refused at the template's own path.
  files::Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source) return std::unexpected(error::io_error_at_errno(from));
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return std::unexpected(error::io_error_at_errno(from));
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        error::io_error_at(from, error::IoError::from_errno(S_ISDIR(info.st_mode) ? EISDIR : ESPIPE)));
  }
  if (auto copied = files::copy_to_new(source, from, to, true); !copied) {
    return std::unexpected(std::move(copied).error());
  }
  return {};
}

// Why a session can't be built now: a Pro Tools too old to drive, a bounced file gone, a session
// already open, or Pro Tools not ready.
std::optional<QuorError> refusal_to_start(Host& host, const Spec& spec, const Version& version) {
  if (tier_for(version) == Tier::TooOld) {
    return refusal(
        fmt::format("This Pro Tools ({}) is too old for Zelv to drive: it needs 2023.03 or later. "
                    "Open the .aaf in the bounce "
                    "folder instead.",
                    version_text(version)));
  }
  for (const SpecTrack& track : spec.tracks) {
    struct stat info {};
    if (::stat(track.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return refusal(fmt::format("The bounced file {} isn't there any more. Bounce the session again.",
                                 path_text(track.path)));
    }
  }
  if (auto open = open_session(host)) {
    return refusal(fmt::format(
        "Pro Tools has the session \"{}\" open. Save and close it (File \u203a Close Session), then try "
        "again. Zelv never closes a session for you.",
        *open));
  }
  if (auto ready = host.call(13, Value(Value::Object{})); !ready) {
    return refusal(fmt::format(
        "Pro Tools isn't ready ({}). Close any open dialog in Pro Tools, then try again.", ready.error()));
  }
  return std::nullopt;
}

// The session's name: the spec's, numbered when something of that name is in the folder.
std::string free_session_name(const Spec& spec) {
  const std::string base = pt_name(spec.name);
  std::string session_name = base;
  for (std::uint64_t n = 2; exists_as_anything(spec.folder / session_name); ++n) {
    session_name = fmt::format("{} {}", base, n);
  }
  return session_name;
}

// Pro Tools copies the audio into its session folder: the drive needs room for it, with a margin.
std::optional<QuorError> refusal_for_space(const Spec& spec) {
  std::uint64_t audio_bytes = 0;
  for (const SpecTrack& track : spec.tracks) {
    std::error_code error;
    const auto size = fs::file_size(track.path, error);
    if (!error) audio_bytes += size;
  }
  const auto free = build::free_space(spec.folder);
  if (!free) return std::nullopt;
  const std::uint64_t needed = audio_bytes + audio_bytes / 50 + 67'108'864;
  if (*free >= needed) return std::nullopt;
  return refusal(fmt::format(
      "Not enough space: Pro Tools copies the audio into its session folder ({}), and the drive has "
      "{} free.",
      build::human_bytes(audio_bytes), build::human_bytes(*free)));
}

// Creates the session: empty, from a copy of a session given as the template, or from a template in
// Pro Tools' own Session Templates folder.
Result<void> create_session(Host& host, const Spec& spec, const std::string& session_name,
                            const std::optional<fs::path>& template_path) {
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
  return {};
}

// Where Pro Tools says the session is, or where it was asked to make it. Only a whole path is
// taken: an empty or relative one names no place the answer could show, nor one to put the audio.
fs::path session_path_of(Host& host, const Spec& spec, const std::string& session_name) {
  fs::path session_path = spec.folder / session_name / (session_name + ".ptx");
  if (auto found = host.call(43, Value(Value::Object{}))) {
    const auto* place = found->find("session_path");
    const auto* path = place != nullptr ? place->find("path") : nullptr;
    if (path != nullptr && path->string() != nullptr && fs::path(*path->string()).is_absolute())
      session_path = *path->string();
  }
  return session_path;
}

// How the audio comes in ("ConvertAudio" when a template runs at another rate, with a note), and
// the tracks a template already has.
struct Import {
  std::string operation = "CopyAudio";
  std::vector<TrackInfo> existing;
};

Import import_into(Host& host, const Spec& spec, bool from_template, BuildOutcome& outcome) {
  Import intake;
  if (!from_template) return intake;
  if (auto read = host.call(35, Value(Value::Object{}))) {
    if (auto found = template_rate(*read); found && *found != spec.sample_rate) {
      outcome.notes.push_back(fmt::format(
          "Your template runs at {} and the bounce at {}, so Pro Tools converted the audio as it came "
          "in. Bounce at the template's rate to skip that.",
          build::khz(*found), build::khz(spec.sample_rate)));
      intake.operation = "ConvertAudio";
    }
  }
  if (auto listed = track_list(host)) intake.existing = std::move(*listed);
  return intake;
}

// The colours Pro Tools offers for tracks, when it lets them be set, each with its index in
// Pro Tools' own list: that index is the one sent back, also when entries that aren't colours
// were left out before it.
struct TrackPalette {
  Palette colours;
  std::vector<std::size_t> places;
};

TrackPalette track_palette(Host& host, Tier tier) {
  TrackPalette palette;
  if (tier != Tier::Full) return palette;
  Value target(Value::Object{});
  target.set("color_palette_target", "CPTarget_Tracks");
  if (auto colours = host.call(156, std::move(target))) {
    if (const auto* list = colours->find("color_list"); list != nullptr && list->is_array()) {
      palette.colours = colour_list_from_json(*list->array(), &palette.places);
    }
  }
  return palette;
}

// The tracks, as far as this Pro Tools can make them: in order only, in part folders, or in
// folders with colours; what it can't do is said in a note.
Result<void> add_tracks(Host& host, const Spec& spec, const fs::path& audio_folder, const Import& intake,
                        const TrackPalette& palette, const Progress& progress, BuildOutcome& outcome) {
  if (outcome.tier == Tier::Basic) {
    // A part Pro Tools didn't import has no track in this way of building.
    outcome.tracks = build_basic(host, spec, audio_folder, intake.operation, outcome.notes, progress);
    outcome.notes.push_back(fmt::format(
        "Pro Tools {} can't make folder tracks or set colours from outside, so the tracks are in order "
        "without part folders or colours. Pro Tools 2025.10 or later does all of it.",
        outcome.version));
    return {};
  }
  const ColourChooser chooser = [&](lexicon::Group group) -> std::optional<std::size_t> {
    const auto at = nearest(palette.colours, group_colour(group));
    if (!at) return std::nullopt;
    return palette.places[*at];
  };
  QUOR_TRY_VOID(build_with_folders(host, spec, intake.existing, audio_folder, intake.operation, chooser,
                                   outcome.notes, progress));
  if (outcome.tier == Tier::Folders) {
    outcome.notes.push_back(
        fmt::format("Pro Tools {} can't set track colours from outside; 2025.10 or later can. The report "
                    "lists each part's "
                    "colour.",
                    outcome.version));
  }
  return {};
}

}  // namespace

Result<BuildOutcome> build_session(Host& host, const Spec& spec, const std::optional<fs::path>& template_path,
                                   const StepSink& send) {
  const Version version = host.version();
  if (auto refused = refusal_to_start(host, spec, version)) return std::unexpected(std::move(*refused));

  BuildOutcome outcome;
  outcome.version = version_text(version);
  outcome.tier = tier_for(version);
  outcome.tracks = spec.tracks.size();
  std::uint64_t done = 0;
  const std::uint64_t total = spec.tracks.size() + 4;
  auto step = [&](std::string_view what) {
    ++done;
    // Written by hand: the interface reads the keys in this order.
    send(fmt::format(R"({{"type":"step","done":{},"total":{},"what":{}}})", done, total,
                     json::write_value(Value(std::string(what)))));
  };

  const std::string session_name = free_session_name(spec);
  if (auto refused = refusal_for_space(spec)) return std::unexpected(std::move(*refused));

  step("Creating the session");
  QUOR_TRY_VOID(create_session(host, spec, session_name, template_path));
  fs::path session_path = session_path_of(host, spec, session_name);
  const fs::path session_folder =
      session_path.has_parent_path() ? session_path.parent_path() : spec.folder / session_name;
  const fs::path audio_folder = session_folder / "Audio Files";
  const Import intake = import_into(host, spec, template_path.has_value(), outcome);
  const TrackPalette palette = track_palette(host, outcome.tier);
  const Progress progress = [&](std::string_view what) { step(what); };
  QUOR_TRY_VOID(add_tracks(host, spec, audio_folder, intake, palette, progress, outcome));

  step("Saving the session");
  if (auto saved = host.call(18, Value(Value::Object{})); !saved)
    return std::unexpected(fail(18, saved.error()));
  outcome.session_path = std::move(session_path);
  return outcome;
}

}  // namespace quor_core::ptsl
