/*
 * Reads a DAW project's XML into a Mix and brings the audio it names into the unpacked project
 * folder. from_dawproject walks the arrangement first, to learn which files each track plays and
 * which parameters are automated, and then the structure, which looks both up. import_unpacked
 * calls it, checks each named file, copies in those found beside the project, and rewrites their
 * entries to name the copies. The mix is stored last, once its entries are settled. A file that
 * fails a check is listed as skipped and the import goes on, while a failed copy ends it.
 */
#include "quor-core/stems/daw_mix_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/review/archive.hpp"

namespace quor_core::mix {

namespace fs = std::filesystem;

namespace {

using TrackFiles = std::map<std::string, std::vector<std::string>, std::less<>>;

constexpr std::string_view kProjectFile = "project.xml";
constexpr std::string_view kExternalFolder = "External";
constexpr std::string_view kProjectTooLarge = "This project's description is too large for Zelv to read.";

// The sentences that go into the skipped list, one for each reason an entry is not copied.
constexpr std::string_view kSkipAbsolute =
    "The project names this file by a full path, so Zelv didn't copy it.";
constexpr std::string_view kSkipOutside =
    "This path leads outside the project's folder, so Zelv didn't copy it.";
constexpr std::string_view kSkipLinked = "This file is reached through a link, so Zelv didn't copy it.";
constexpr std::string_view kSkipNotAFile = "This isn't a plain file, so Zelv didn't copy it.";
constexpr std::string_view kSkipNotAudio = "This file isn't audio, so Zelv didn't copy it.";
constexpr std::string_view kSkipTooLarge =
    "This file is larger than one import may bring, so Zelv didn't copy it.";
constexpr std::string_view kSkipMissing =
    "This file isn't in the project or beside it, so Zelv couldn't copy it.";

const std::string_view* attribute(const xml::Element& e, std::string_view name) { return e.attribute(name); }

// Looks at direct children alone and takes the first in document order. The pointer leads into the
// parsed tree and is good only as long as that tree.
const xml::Element* first_child(const xml::Element& e, std::string_view name) {
  for (const xml::Element& child : e.children)
    if (child.name == name) return &child;
  return nullptr;
}

std::optional<std::string> optional_attribute(const xml::Element& e, std::string_view name) {
  if (const std::string_view* v = attribute(e, name)) return std::string(*v);
  return std::nullopt;
}

// A missing element or attribute answers false, so callers can pass first_child's result
// unchecked.
bool attribute_is(const xml::Element* e, std::string_view name, std::string_view value) {
  if (e == nullptr) return false;
  const std::string_view* v = attribute(*e, name);
  return v != nullptr && *v == value;
}

// A value the DAW wrote as text; only a whole finite number counts, so that a NaN never reaches a
// fader line or the stored mix.
std::optional<float> number_of(std::string_view text) {
  // std::from_chars takes neither leading white space nor a plus sign, so both go first.
  text = text::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  float value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check turns away text with a tail, such as "1.5x"; the finite check is needed because
  // from_chars accepts "inf" and "nan".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<float> value_of(const xml::Element* parameter) {
  if (parameter == nullptr) return std::nullopt;
  const std::string_view* v = attribute(*parameter, "value");
  if (v == nullptr) return std::nullopt;
  return number_of(*v);
}

// Rounded so that a value just below zero shows as "+0.0", not "-0.0".
float rounded(float value, int places) { return numbers::round_half_away(value, places) + 0.0f; }

// A missing child, or one without a value, counts as on; a value that is there must be exactly
// "true".
bool enabled_flag(const xml::Element& e, std::string_view child) {
  const xml::Element* flag = first_child(e, child);
  if (flag == nullptr) return true;
  const std::string_view* v = attribute(*flag, "value");
  return v == nullptr || *v == "true";
}

// A send without a destination is left out, since there is nothing to link it to. One without a
// readable level stays, with no level.
std::vector<SendMix> read_sends(const xml::Element& sends) {
  std::vector<SendMix> out;
  for (const xml::Element& send : sends.children) {
    if (send.name != "Send") continue;
    const std::string_view* to = attribute(send, "destination");
    if (to == nullptr) continue;
    out.push_back(SendMix{std::string(*to), level_db(first_child(send, "Volume")),
                          attribute_is(&send, "type", "pre"), enabled_flag(send, "Enable")});
  }
  return out;
}

std::vector<std::string> dynamics_settings(const xml::Element& device) {
  // Each row holds the element's name, the unit key for parameter_text and the label shown. An
  // Attack of 0.01 becomes "Attack 10 ms"; a setting without a readable value is left out.
  static constexpr std::array<std::array<std::string_view, 3>, 5> kRows = {{
      {"Threshold", "db", "Threshold"},
      {"Ratio", "ratio", "Ratio"},
      {"Attack", "ms", "Attack"},
      {"Release", "ms", "Release"},
      {"OutputGain", "db", "Output"},
  }};
  std::vector<std::string> out;
  for (const auto& [element, unit, label] : kRows)
    if (auto text = parameter_text(first_child(device, element), unit))
      out.push_back(fmt::format("{} {}", label, *text));
  return out;
}

// A missing or unknown type is shown as "Bell". The labels are string literals, so the returned
// view stays valid.
std::string_view band_label(const xml::Element& band) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"bell", "Bell"},
      {"notch", "Notch"},
      {"lowPass", "Low-pass"},
      {"highPass", "High-pass"},
      {"bandPass", "Band-pass"},
      {"lowShelf", "Low shelf"},
      {"highShelf", "High shelf"},
  };
  if (const std::string_view* type = attribute(band, "type"))
    for (const auto& [key, label] : kTypes)
      if (*type == key) return label;
  return "Bell";
}

// Gives one line for each band that is not switched off, adding only the values that can be read:
// a bell at 2500 with gain 3 and Q 0.707 becomes "Bell 2.5 kHz +3.0 dB Q 0.71".
std::vector<std::string> eq_bands(const xml::Element& equalizer) {
  std::vector<std::string> out;
  for (const xml::Element& band : equalizer.children) {
    if (band.name != "Band") continue;
    if (attribute_is(first_child(band, "Enabled"), "value", "false")) continue;
    std::string line(band_label(band));
    if (auto freq = parameter_text(first_child(band, "Freq"), "hz")) line += " " + *freq;
    if (auto gain = parameter_text(first_child(band, "Gain"), "db")) line += " " + *gain;
    if (auto q = value_of(first_child(band, "Q"))) line += fmt::format(" Q {:.2f}", *q);
    out.push_back(std::move(line));
  }
  return out;
}

// No parts give no value instead of empty text, so a device without readable settings is told
// apart.
std::optional<std::string> joined_or_none(const std::vector<std::string>& parts, std::string_view separator) {
  if (parts.empty()) return std::nullopt;
  return text::join(parts, separator);
}

// Children of other kinds are passed over and the rest keep their order. `project` must be the
// very text the elements were parsed from, because their offsets index into it.
std::vector<DeviceMix> read_devices(const xml::Element& devices, std::string_view project) {
  static constexpr std::string_view kKinds[] = {"Device",     "Limiter",      "AuPlugin",   "Equalizer",
                                                "NoiseGate",  "Vst3Plugin",   "Vst2Plugin", "ClapPlugin",
                                                "Compressor", "BuiltinDevice"};
  std::vector<DeviceMix> out;
  for (const xml::Element& e : devices.children) {
    if (std::find(std::begin(kKinds), std::end(kKinds), e.name) == std::end(kKinds)) continue;
    DeviceMix d;
    d.kind = e.name;
    d.name = optional_attribute(e, "deviceName").value_or("Plugin");
    d.vendor = optional_attribute(e, "deviceVendor");
    d.enabled = enabled_flag(e, "Enabled");
    // The path stays text: the import never opens a device's state, so a hostile path is harmless.
    if (const xml::Element* state = first_child(e, "State");
        state && !attribute_is(state, "external", "true"))
      d.state = optional_attribute(*state, "path");
    // Only the built-in dynamics and equalizer elements have settings spelled out; for the other
    // kinds `settings` is not filled.
    if (e.name == "Limiter" || e.name == "Compressor" || e.name == "NoiseGate") {
      d.settings = joined_or_none(dynamics_settings(e), ", ");
    } else if (e.name == "Equalizer") {
      d.settings = joined_or_none(eq_bands(e), "; ");
    }
    // substr throws when the start lies past the end of the text, so the offsets are checked
    // before the device's own XML is cut out.
    if (e.start <= e.end && e.end <= project.size())
      d.raw = std::string(project.substr(e.start, e.end - e.start));
    out.push_back(std::move(d));
  }
  return out;
}

// Collects, over the whole subtree, the files each track plays and whether each automated
// parameter really moves. `track` is passed by value, so an id set on an element holds for it and
// what lies inside it, not for its siblings.
void walk_arrangement(const xml::Element& e, std::optional<std::string_view> track, TrackFiles& files,
                      AutomatedParameters& automated) {
  if (const std::string_view* id = attribute(e, "track")) track = *id;
  if (e.name == "File" && track) {
    if (const std::string_view* path = attribute(e, "path")) {
      auto& list = files[std::string(*track)];
      // A file used by several clips is listed once, in order of first use.
      if (std::find(list.begin(), list.end(), *path) == list.end()) list.push_back(std::string(*path));
    }
  }
  if (e.name == "Points") {
    // Target is itself one of the children, so three children mean at least two besides it. A
    // curve with a single point is still entered, but as false, and a later curve for the same
    // parameter replaces the entry.
    if (const xml::Element* target = first_child(e, "Target"))
      if (const std::string_view* parameter = attribute(*target, "parameter"))
        automated.insert_or_assign(std::string(*parameter), e.children.size() >= 3);
  }
  for (const xml::Element& child : e.children) walk_arrangement(child, track, files, automated);
}

// Compares whole words of a list parted by white space: "audio notes" has the word "audio",
// "audiobook" does not.
bool has_word(const xml::Element& e, std::string_view attr, std::string_view word) {
  const std::string_view* v = attribute(e, attr);
  if (v == nullptr) return false;
  const auto words = text::split_white_space(*v);
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Borrows the project text and the two maps that the arrangement walk filled; they must outlive
// the walk over the tracks.
struct ProjectContext {
  std::string_view project;
  const TrackFiles& files;
  const AutomatedParameters& automated;
};

// Sorts a track and the tracks nested in it into master, buses and audio tracks. `group` is the
// channel id of the nearest enclosing bus, if there is one.
void walk_track(const xml::Element& track, const std::optional<std::string>& group, Mix& mix,
                const ProjectContext& ctx) {
  const xml::Element* channel_element = first_child(track, "Channel");
  ChannelMix channel =
      channel_element ? read_channel(*channel_element, ctx.project, ctx.automated) : ChannelMix{};
  // A destination the channel names itself wins; the enclosing bus only fills a gap.
  if (!channel.output && group) channel.output = group;
  const std::string role =
      (channel_element ? optional_attribute(*channel_element, "role") : std::nullopt).value_or("regular");
  const std::string name = optional_attribute(track, "name").value_or("Track");
  const std::optional<std::string> color = optional_attribute(track, "color");
  // The walk ends here for a master, so tracks nested in it are not visited, and a master met
  // later replaces this one.
  if (role == "master") {
    mix.master = std::move(channel);
    return;
  }
  std::optional<std::string> inner = group;
  // This test comes before the one for audio, so a track whose contentType holds both "tracks" and
  // "audio" becomes a bus. Without a channel id no bus is made, and the nested tracks keep the
  // outer group.
  if (has_word(track, "contentType", "tracks") || role == "submix" || role == "effect") {
    if (const std::string_view* id = channel_element ? attribute(*channel_element, "id") : nullptr) {
      mix.buses.push_back(
          BusMix{std::string(*id), name, color, role == "effect" ? "effect" : "submix", std::move(channel)});
      inner = *id;
    }
  } else if (has_word(track, "contentType", "audio")) {
    TrackMix t{optional_attribute(track, "id").value_or(""), name, color, std::move(channel), {}};
    if (auto it = ctx.files.find(t.id); it != ctx.files.end()) t.files = it->second;
    mix.tracks.push_back(std::move(t));
  }
  // Runs after the bus was added, so a bus stands before those nested in it. Tracks that are
  // neither bus nor audio add nothing, but their children are still walked.
  for (const xml::Element& child : track.children)
    if (child.name == "Track") walk_track(child, inner, mix, ctx);
}

// Searches at every depth, since a master channel may sit inside a track. One without an id is
// left out: no destination could name it.
std::vector<std::string> master_channel_ids(xml::Descendants elements) {
  std::vector<std::string> out;
  for (const xml::Element* e : elements)
    if (e->name == "Channel" && attribute_is(e, "role", "master"))
      if (const std::string_view* id = attribute(*e, "id")) out.push_back(std::string(*id));
  return out;
}

// What the OS said, without the path (the sentences around it name the file themselves).
std::string system_text(const QuorError& error) {
  return error.kind() == error::ErrorKind::Io ? error::plain_io(error.io_source()) : error.display();
}

bool is_audio(model::Container c) {
  return c != model::Container::Unknown && c != model::Container::Zip && c != model::Container::Midi;
}

// An outside entry that passed every check, open for copying.
struct OutsideFile {
  files::Fd fd;
  fs::path path;
  std::uint64_t size = 0;
};

// Missing means nothing usable is there; Refused means something is there that must not be read,
// with the reason in `why`.
enum class Where : std::uint8_t { Missing, File, Refused };

// Follows `entry` (relative, without "..") from `root` one component at a time, never through a
// link: whether a regular file is there, nothing is, or something that must not be read (`why`).
Where look_up(const fs::path& root, const fs::path& entry, fs::path& found, std::string_view& why) {
  fs::path at = root;
  std::error_code ec;
  for (const fs::path& part : entry) {
    if (part == "." || part.empty()) continue;
    at /= part;
    // symlink_status does not follow a link in the last step, and the steps before it were checked
    // in earlier rounds. For "Audio/Kick.wav" that means "Audio" first, then the file inside it.
    const auto status = fs::symlink_status(at, ec);
    if (ec || !fs::exists(status)) return Where::Missing;
    if (fs::is_symlink(status)) {
      why = kSkipLinked;
      return Where::Refused;
    }
  }
  // Catches a folder or a device under the entry's name. An entry such as "." adds no step and
  // leaves `at` at the root, which counts as missing.
  if (!fs::is_regular_file(fs::symlink_status(at, ec))) {
    why = kSkipNotAFile;
    return at == root ? Where::Missing : Where::Refused;
  }
  found = at;
  return Where::File;
}

// Checks the opened descriptor and not the path, so the file that is checked is the file that is
// copied. O_NOFOLLOW refuses a link put there after look_up, and O_NONBLOCK keeps the open from
// waiting on a pipe.
std::expected<OutsideFile, std::string_view> open_outside(const fs::path& path) {
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(kSkipNotAFile);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > archive::kImportLimits.file_bytes) return std::unexpected(kSkipTooLarge);
  std::array<std::byte, sniff::kSniffBytes> head{};
  // A file shorter than the sniff buffer is judged by the bytes it has.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
  if (!files::read_exact_at(fd.get(), 0, std::span(head).first(n)) ||
      !is_audio(sniff::sniff_bytes(std::span(head).first(n))))
    return std::unexpected(kSkipNotAudio);
  return OutsideFile{std::move(fd), path, size};
}

// Hashes the size taken at opening, in steps of 1 MiB: a file of 2.5 MiB takes three reads, the
// last of half a MiB.
Result<hash::Digest> digest_of(const OutsideFile& file) {
  hash::Blake3 hasher;
  std::vector<std::byte> buffer(1 << 20);
  for (std::uint64_t pos = 0; pos < file.size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), file.size - pos));
    if (!files::read_exact_at(file.fd.get(), pos, std::span(buffer).first(n)))
      return std::unexpected(error::io_error_at_errno(file.path));
    hasher.update(std::span<const std::byte>(buffer).first(n));
    pos += n;
  }
  return hasher.finish();
}

// Number 1 is the plain name; after that the number goes before the extension, so "Kick.wav" with
// 2 gives "Kick 2.wav".
std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  const fs::path p(name);
  return fmt::format("{} {}{}", p.stem().native(), n, p.extension().native());
}

Result<void> ensure_external(const fs::path& folder) {
  const fs::path external = folder / kExternalFolder;
  std::error_code ec;
  // A link named "External" is not followed, even one to a folder: it counts as a name already
  // taken and gives an error, so copies cannot land elsewhere.
  const auto status = fs::symlink_status(external, ec);
  if (fs::is_directory(status)) return {};
  if (fs::exists(status))
    return std::unexpected(QuorError::message(error::plain_io(error::IoError::from_errno(EEXIST))));
  fs::create_directories(external, ec);
  if (ec) return std::unexpected(QuorError::message(error::plain_io(error::IoError::from_error_code(ec))));
  return {};
}

// Puts `file` into "External" and answers the entry that names the copy: an identical copy
// already there is shared, a different file of the same name makes the next numbered name.
Result<std::string> copy_into_external(const fs::path& folder, const OutsideFile& file) {
  // The name ends up in the stored mix, which is text, so bytes that are not UTF-8 are replaced
  // first.
  const std::string name = text::lossy_utf8(file.path.filename().native());
  const auto failed = [&](const QuorError& e) {
    return std::unexpected(QuorError::message(fmt::format("Couldn't copy {}: {}", name, system_text(e))));
  };
  // Taken once before the loop, as each taken name is compared with it.
  auto digest = digest_of(file);
  if (!digest) return failed(digest.error());
  const fs::path external = folder / kExternalFolder;
  // Each taken name is either this content (shared) or another's; the bound only stops a folder
  // crowded by someone else from keeping the import busy forever.
  for (int n = 1; n <= 10000; ++n) {
    const std::string candidate = numbered(name, n);
    const fs::path target = external / candidate;
    std::error_code ec;
    // Sees a link as itself, so even one that leads nowhere counts as taken and is passed over
    // below.
    const auto status = fs::symlink_status(target, ec);
    if (fs::exists(status)) {
      if (!fs::is_regular_file(status)) continue;
      // A file that cannot be hashed counts as different, and the next number is tried.
      auto existing = hash::blake3_file(target);
      if (existing && *existing == *digest) return std::string(kExternalFolder) + "/" + candidate;
      continue;
    }
    // The folder is made only when a copy is really due, so sharing an existing file creates
    // nothing.
    QUOR_TRY_VOID(ensure_external(folder));
    // Staged under the one staging name and dropped unkept on any failure; kept synced, and a
    // folder that can't be synced only makes the whole copy less durable.
    auto staged = publish::Staged::file(external, candidate);
    if (!staged) return failed(staged.error());
    // The copy is made afresh at the staging name, which stays this process's; every try reads
    // the source from its start.
    if (auto closed = staged->close(); !closed) return failed(closed.error());
    (void)files::remove_no_follow(staged->path());
    if (::lseek(file.fd.get(), 0, SEEK_SET) != 0) return failed(error::io_error_at_errno(file.path));
    auto copied = files::copy_to_new(file.fd, file.path, staged->path(), false);
    if (!copied) return failed(copied.error());
    auto placed = staged->keep(target);
    if (!placed) {
      // Someone took the name meanwhile: the next name is as good.
      if (placed.error().kind() == error::ErrorKind::Io && placed.error().io_source().os_code == EEXIST)
        continue;
      return failed(placed.error());
    }
    return std::string(kExternalFolder) + "/" + candidate;
  }
  return failed(error::io_error_at(external, error::IoError::from_errno(EEXIST)));
}

// Compares whole steps: "a/../b" has one although it stays inside, while a file named "..kick.wav"
// has none.
bool has_parent_step(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

std::optional<float> level_db(const xml::Element* parameter) {
  const auto value = value_of(parameter);
  if (!value) return std::nullopt;
  float db = *value;
  // Without the unit "decibel" the value is a linear gain: 0.5 gives -6.02, rounded to -6.0. Zero
  // and below have no usable logarithm and become -144.
  if (!attribute_is(parameter, "unit", "decibel")) db = *value <= 0.0f ? -144.0f : 20.0f * std::log10(*value);
  return rounded(db, 1);
}

// Gives no text when the value is missing or unreadable, or when the unit key is unknown.
std::optional<std::string> parameter_text(const xml::Element* parameter, std::string_view unit_key) {
  const auto value = value_of(parameter);
  if (!value) return std::nullopt;
  if (unit_key == "hz")
    return *value < 1000.0f ? fmt::format("{:.0f} Hz", *value) : fmt::format("{:.1f} kHz", *value / 1000.0f);
  if (unit_key == "db") return fmt::format("{:+.1f} dB", *value);
  // The value is in seconds: 0.25 shows as "250 ms".
  if (unit_key == "ms") return fmt::format("{:.0f} ms", *value * 1000.0f);
  if (unit_key == "ratio") return fmt::format("{:.1f}:1", *value);
  return std::nullopt;
}

ChannelMix read_channel(const xml::Element& channel, std::string_view project,
                        const AutomatedParameters& automated) {
  ChannelMix out;
  if (const xml::Element* devices = first_child(channel, "Devices"))
    out.devices = read_devices(*devices, project);
  if (const xml::Element* sends = first_child(channel, "Sends")) out.sends = read_sends(*sends);
  const xml::Element* volume = first_child(channel, "Volume");
  out.volume_db = level_db(volume);
  const xml::Element* pan = first_child(channel, "Pan");
  if (auto value = value_of(pan)) {
    float v = *value;
    // Percent is brought to the range 0 to 1 first, then mapped to -1 to 1 with the centre at 0.5:
    // 75 percent gives 0.75 and then 0.5 to the right. The clamp holds values outside the range at
    // the edge.
    if (attribute_is(pan, "unit", "percent")) v /= 100.0f;
    out.pan = rounded(std::clamp(2.0f * v - 1.0f, -1.0f, 1.0f), 2);
  }
  out.mute = attribute_is(first_child(channel, "Mute"), "value", "true");
  out.solo = attribute_is(&channel, "solo", "true");
  // An empty destination counts as none, so walk_track can still fill in the enclosing bus.
  if (const std::string_view* to = attribute(channel, "destination"); to && !to->empty()) out.output = *to;
  // The volume's id is the one looked up; the pan's serves only when the volume has none.
  const std::string_view* id = volume ? attribute(*volume, "id") : nullptr;
  if (id == nullptr && pan != nullptr) id = attribute(*pan, "id");
  if (id != nullptr)
    if (auto it = automated.find(*id); it != automated.end()) out.automated = it->second;
  return out;
}

// Text that does not parse, or whose root is not Project, is an error. Missing sections are not:
// without a Structure the mix holds just the source and the tempo.
Result<Mix> from_dawproject(std::string_view project) {
  auto root = xml::parse(project);
  if (!root) return std::unexpected(QuorError::message(root.error()));
  if (root->name != "Project") return std::unexpected(QuorError::message(std::string(kNotADawProject)));
  Mix mix;
  if (const xml::Element* app = first_child(*root, "Application")) {
    std::vector<std::string> parts;
    for (std::string_view key : {"name", "version"})
      if (const std::string_view* v = attribute(*app, key)) parts.push_back(std::string(*v));
    // Only the parts found are joined, so a missing version leaves no trailing space.
    mix.source = text::join(parts, " ");
  }
  if (const xml::Element* transport = first_child(*root, "Transport"))
    if (const xml::Element* tempo = first_child(*transport, "Tempo"))
      if (const std::string_view* v = attribute(*tempo, "value")) mix.tempo = number_of(*v);
  TrackFiles track_files;
  AutomatedParameters automated;
  // Has to run before the structure is read, because the tracks and channels look up their files
  // and automation in what it collects.
  if (const xml::Element* arrangement = first_child(*root, "Arrangement"))
    walk_arrangement(*arrangement, std::nullopt, track_files, automated);
  const xml::Element* structure = first_child(*root, "Structure");
  if (structure == nullptr) return mix;
  const ProjectContext ctx{project, track_files, automated};
  for (const xml::Element& e : structure->children) {
    if (e.name == "Track") {
      walk_track(e, std::nullopt, mix, ctx);
    } else if (e.name == "Channel") {
      // A channel that stands directly in the structure has no track around it. By its role it
      // becomes the master or a bus; without a role, or without an id for a bus, it is left out.
      ChannelMix channel = read_channel(e, project, automated);
      const std::string_view* role = attribute(e, "role");
      if (role == nullptr) continue;
      if (*role == "master") {
        mix.master = std::move(channel);
        continue;
      }
      const std::string_view* id = attribute(e, "id");
      if (id == nullptr) continue;
      mix.buses.push_back(BusMix{std::string(*id), optional_attribute(e, "name").value_or("Bus"),
                                 optional_attribute(e, "color"), *role == "effect" ? "effect" : "submix",
                                 std::move(channel)});
    }
  }
  // Done after the whole walk, since a track may name a master that appears later. An output that
  // leads to a master is then cleared, so a remaining output names some other destination.
  const std::vector<std::string> masters = master_channel_ids(structure->descendants());
  const auto clear_master = [&](ChannelMix& ch) {
    if (ch.output && std::find(masters.begin(), masters.end(), *ch.output) != masters.end())
      ch.output.reset();
  };
  for (TrackMix& t : mix.tracks) clear_master(t.channel);
  for (BusMix& b : mix.buses) clear_master(b.channel);
  return mix;
}

// No value means there is no mix to read: project.xml could not be read or is not UTF-8. An error
// means the import failed and should be told.
Result<std::optional<ImportedMix>> import_unpacked(const fs::path& folder, const fs::path& dawproject) {
  auto bytes = files::read_text(folder / kProjectFile, files::kForeignFileCap, kProjectTooLarge);
  if (!bytes) {
    if (bytes.error().kind() == error::ErrorKind::Message) return std::unexpected(bytes.error());
    return std::nullopt;
  }
  const std::string_view text = *bytes;
  if (!text::is_valid_utf8(text)) return std::nullopt;
  QUOR_TRY(Mix mix, from_dawproject(text));
  // A bare file name has no parent path, so the current folder stands in for it.
  const fs::path beside = dawproject.has_parent_path() ? dawproject.parent_path() : fs::path(".");
  // What an earlier import left when it was stopped midway goes first.
  publish::sweep_leftovers(folder);
  publish::sweep_leftovers(folder / kExternalFolder);
  ImportedMix out;
  for (TrackMix& track : mix.tracks) {
    // Taken by reference, because a copied file's entry is rewritten to name the copy before the
    // mix is stored.
    for (std::string& entry : track.files) {
      const fs::path p(entry);
      if (p.empty()) continue;
      // This check and the next come before look_up, which expects a relative path without "..".
      if (p.has_root_path()) {
        out.skipped.push_back({entry, std::string(kSkipAbsolute)});
        continue;
      }
      if (has_parent_step(p)) {
        out.skipped.push_back({entry, std::string(kSkipOutside)});
        continue;
      }
      fs::path found;
      std::string_view why;
      // Only a plain file inside the project settles the entry. A link or folder of that name
      // there does not: the place beside the project is tried next, and its answer decides.
      if (look_up(folder, p, found, why) == Where::File) continue;
      const Where outside = look_up(beside, p, found, why);
      // Audio the project plays but nobody sent is told, so that a session short of a track
      // never looks whole.
      if (outside == Where::Missing) {
        out.skipped.push_back({entry, std::string(kSkipMissing)});
        continue;
      }
      if (outside == Where::Refused) {
        out.skipped.push_back({entry, std::string(why)});
        continue;
      }
      auto file = open_outside(found);
      if (!file) {
        out.skipped.push_back({entry, std::string(file.error())});
        continue;
      }
      // A failure here ends the import instead of skipping the file. When two tracks name the same
      // outside file, the second finds the first one's copy by its content and shares it.
      QUOR_TRY(auto copied, copy_into_external(folder, *file));
      entry = std::move(copied);
    }
  }
  // The stored mix is read back under the same cap as the project: one it could not read again
  // would leave the folder looking as though it had no mix at all.
  const std::string stored = to_text(mix);
  if (stored.size() > files::kForeignFileCap)
    return std::unexpected(QuorError::message(std::string(kProjectTooLarge)));
  auto written = files::write_replacing(folder / kFileName, stored);
  if (!written) return std::unexpected(QuorError::message(system_text(written.error())));
  out.mix = std::move(mix);
  return out;
}

}  // namespace quor_core::mix
