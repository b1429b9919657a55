/*
 * Turns the JSON caches of earlier scans into library entries and lays the user's choices over
 * them. Each cache is parsed to a generic value, and each record is then read field by field, so a
 * missing or mistyped field becomes unknown or a default instead of failing the file. The folder
 * loaders go through the caches newest first until a limit is reached. project_choices gathers
 * decisions by root and asset id, and apply_choices matches them to the root and id held by each
 * entry. Folders, files and records that can't be used are passed over without an error.
 */
#include "quor-core/library/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>
#include <tuple>

#include "quor-core/analysis/look.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/record_file.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/model/features.hpp"

namespace quor_core::library {

// Ties members to their JSON keys. Renaming a member leaves the stored form alone, while changing
// a key string changes it.
const json::Table& json_table(const LibraryEntry*) {
  using E = LibraryEntry;
  // clang-format off
  static const json::Record<E> t = json::record<E>("LibraryEntry")
      .field<&E::id>("id")
      .field<&E::root>("root")
      .field<&E::track_name>("trackName")
      .field<&E::rel_path>("relPath")
      .field<&E::abs_path>("absPath")
      .field<&E::file_name>("fileName")
      .field<&E::group>("group")
      .field<&E::instrument>("instrument")
      .field<&E::confidence>("confidence")
      .field<&E::tempo_bpm>("tempoBpm")
      .field<&E::key>("key")
      .field<&E::duration_secs>("durationSecs")
      .field<&E::sample_rate>("sampleRate")
      .field<&E::channels>("channels")
      .field<&E::size_bytes>("sizeBytes")
      .field<&E::modified_unix>("modifiedUnix")
      .field<&E::audio_hash>("audioHash")
      .field<&E::exists>("exists").defaulted()
      .field<&E::look>("look").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

}  // namespace quor_core::library

// ---- reading caches ----

namespace quor_core::library {
namespace {

namespace fs = std::filesystem;

// A cache of a folder of many analysed files is large; this only keeps a runaway file out.
constexpr std::uint64_t kCacheCap = 1024ull * 1024 * 1024;

// Passes null through, so nested lookups can be chained without a test at each step, as for
// features, tempo and bpm.
const json::Value* member(const json::Value* object, std::string_view key) {
  return object != nullptr ? object->find(key) : nullptr;
}

// Nothing is converted: a number where text is expected counts as missing.
std::optional<std::string> text_of(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return *v->string();
}

// The parsed value holds a number in one of three types, so each has to be tried. Whole numbers
// beyond 2^53 may be rounded on the way to double.
std::optional<double> number_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(&v->data)) return static_cast<double>(*u);
  if (const auto* i = std::get_if<std::int64_t>(&v->data)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v->data)) return *d;
  return std::nullopt;
}

// Takes only a value held as unsigned, so a negative number or one held as a double counts as
// missing.
std::optional<std::uint64_t> unsigned_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* u = std::get_if<std::uint64_t>(&v->data)) return *u;
  return std::nullopt;
}

// No writer stores a rate or channel count past 32 bits; such a value is taken as unknown rather
// than cut to a wrong one.
std::optional<std::uint32_t> u32_of(const json::Value* v) {
  // 4294967295 still fits, while 4294967296 gives nothing instead of wrapping round to 0.
  auto u = unsigned_of(v);
  if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*u);
}

// A number may be held as unsigned even where a signed one is wanted, so both are accepted. An
// unsigned value past the signed maximum is refused rather than turned negative.
std::optional<std::int64_t> signed_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&v->data)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v->data);
      u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

// The error code form doesn't throw on a file system error: a path that can't be examined counts
// as no file.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

// The profile as a stored object (width may be missing) or an array of 8 or 9 numbers.
std::optional<features::SoundProfile> profile_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  // Starts at zero, so a profile stored without a width gets a width of 0.
  float values[9] = {};
  if (const auto* array = v->array()) {
    if (array->size() != 8 && array->size() != 9) return std::nullopt;
    for (std::size_t i = 0; i < array->size(); ++i) {
      auto n = number_of(&(*array)[i]);
      if (!n) return std::nullopt;
      values[i] = static_cast<float>(*n);
    }
  } else if (v->is_object()) {
    // The order must match the array form and the order in which SoundProfile is filled below.
    // Swapping two keys would put values in the wrong fields without any error.
    static constexpr std::string_view kKeys[] = {"low",       "voice",   "high",   "centroidHz",
                                                 "noisiness", "punchDb", "active", "tonal"};
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      auto n = number_of(v->find(kKeys[i]));
      // One missing or mistyped number voids the whole profile, so a half-filled one is never
      // returned.
      if (!n) return std::nullopt;
      values[i] = static_cast<float>(*n);
    }
    // Width may be absent, but when present it must be a number.
    if (const auto* width = v->find("width")) {
      auto n = number_of(width);
      if (!n) return std::nullopt;
      values[8] = static_cast<float>(*n);
    }
  } else {
    return std::nullopt;
  }
  return features::SoundProfile{values[0], values[1], values[2], values[3], values[4],
                                values[5], values[6], values[7], values[8]};
}

void sort_by_rel_path(std::vector<LibraryEntry>& entries) {
  std::ranges::stable_sort(entries, {}, &LibraryEntry::rel_path);
}

// The entries of one cache: `list_key` holds the records, each made by `make`.
template <class Make>
std::vector<LibraryEntry> entries_of(std::string_view content, std::string_view list_key, Make make) {
  // Content that doesn't parse, or has no object under the list key, gives an empty list.
  std::vector<LibraryEntry> out;
  auto parsed = json::parse_value(content);
  if (!parsed) return out;
  // Without a root the entries are still made, with an empty root.
  const std::string root = text_of(parsed->find("root")).value_or(std::string());
  const json::Value* records = parsed->find(list_key);
  if (records == nullptr || !records->is_object()) return out;
  // The key of each record is ignored. The id of an entry is read from inside the record.
  for (const auto& m : *records->object())
    if (auto entry = make(m.value, root)) out.push_back(std::move(*entry));
  sort_by_rel_path(out);
  return out;
}

// The group and instrument a sample's class gives.
std::pair<std::string, std::optional<std::string>> sample_group(std::string_view cls,
                                                                std::string_view loop_part) {
  static const std::map<std::string_view, std::pair<std::string_view, std::string_view>> kClasses = {
      {"kick", {"drums", "Kick"}},
      {"snare", {"drums", "Snare"}},
      {"hat", {"drums", "Hi-hat"}},
      {"clap", {"drums", "Clap"}},
      {"perc", {"drums", "Percussion"}},
      {"bass808", {"bass", "808"}},
      {"vocalChop", {"vocals", "Vocal chop"}},
      {"fx", {"fx", "FX"}},
  };
  // Tested first because a loop takes its group from the part it plays. Its instrument is Loop
  // even when the part is unknown.
  if (cls == "loop") {
    static const std::map<std::string, std::string_view, std::less<>> kParts = {
        {"drum", "drums"},
        {"drums", "drums"},
        {"percussion", "drums"},
        {"bass", "bass"},
        {"keys", "keys"},
        {"piano", "keys"},
        {"guitar", "guitars"},
        {"guitars", "guitars"},
        {"synth", "synths"},
        {"synths", "synths"},
        {"pad", "synths"},
        {"lead", "synths"},
        {"strings", "stringsBrass"},
        {"brass", "stringsBrass"},
        {"vocal", "vocals"},
        {"vocals", "vocals"},
        {"fx", "fx"},
    };
    // Lower-cased to match the table, so Piano finds piano and gives keys.
    auto part = kParts.find(text::to_lower(loop_part));
    return {std::string(part != kParts.end() ? part->second : "unknown"), std::string("Loop")};
  }
  if (auto c = kClasses.find(cls); c != kClasses.end())
    return {std::string(c->second.first), std::string(c->second.second)};
  return {"unknown", std::nullopt};
}

// The file name without its extension, as the choices compare track names with it.
std::string_view name_stem(std::string_view file_name) {
  // Cuts at the last dot only: Kick.v2.wav gives Kick.v2. A name without a dot is returned whole.
  const auto dot = file_name.rfind('.');
  return dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
}

}  // namespace

// Folds the two vocal groups into one and passes any other name through. Assets and choices both
// go through it, so apply_choices compares groups in the same terms.
std::string library_group(std::string_view group) {
  if (group == "leadVocal" || group == "backingVocals") return "vocals";
  return std::string(group);
}

// Tonic A with mode minor gives "A minor". Without a mode the trailing space is trimmed and "A"
// remains. No tonic means no key.
std::optional<std::string> key_text(const json::Value& key) {
  auto tonic = text_of(key.find("tonic"));
  if (!key.is_object() || !tonic) return std::nullopt;
  const std::string mode = text_of(key.find("mode")).value_or(std::string());
  return std::string(text::trim_white_space(*tonic + " " + mode));
}

// Refuses a record that isn't audio or has no absolute path. Everything else falls back to empty,
// unknown or a default, so an older or partial record still gives an entry.
std::optional<LibraryEntry> entry_from_asset(const json::Value& asset, std::string_view root,
                                             bool check_files) {
  if (!asset.is_object() || text_of(asset.find("kind")) != "audio") return std::nullopt;
  auto abs_path = text_of(asset.find("absPath"));
  if (!abs_path) return std::nullopt;
  const json::Value* label = asset.find("label");
  // A label of the wrong shape is treated as missing, and so are audio and features below. The
  // lookups through member then find nothing.
  if (label != nullptr && !label->is_object()) label = nullptr;
  const json::Value* audio = asset.find("audio");
  if (audio != nullptr && !audio->is_object()) audio = nullptr;
  const json::Value* features = asset.find("features");
  if (features != nullptr && !features->is_object()) features = nullptr;

  LibraryEntry e;
  e.id = text_of(asset.find("id")).value_or(std::string());
  e.root = std::string(root);
  e.rel_path = text_of(asset.find("relPath")).value_or(std::string());
  e.abs_path = *abs_path;
  e.file_name = text_of(asset.find("fileName")).value_or(std::string());
  auto group = text_of(member(label, "group"));
  e.group = group ? library_group(*group) : std::string("unknown");
  e.instrument = text_of(member(label, "instrument"));
  e.confidence = text_of(member(label, "confidence")).value_or(std::string("low"));
  // The asset's own tempo comes first, and the analysed one fills in only when it is absent. The
  // key below follows the same order.
  if (auto bpm = number_of(asset.find("tempoBpm")))
    e.tempo_bpm = static_cast<float>(*bpm);
  else if (auto from_features = number_of(member(member(features, "tempo"), "bpm")))
    e.tempo_bpm = static_cast<float>(*from_features);
  if (const auto* key = asset.find("key")) e.key = key_text(*key);
  if (!e.key)
    if (const auto* key = member(member(features, "key"), "key")) e.key = key_text(*key);
  e.duration_secs = number_of(member(audio, "durationSecs"));
  e.sample_rate = u32_of(member(audio, "sampleRate"));
  e.channels = u32_of(member(audio, "channels"));
  e.size_bytes = unsigned_of(asset.find("sizeBytes")).value_or(0);
  e.modified_unix = signed_of(asset.find("modifiedUnix"));
  e.audio_hash = text_of(asset.find("audioHash"));
  // Without check_files the disk isn't touched and the file is taken to exist.
  e.exists = !check_files || is_regular_file(e.abs_path);
  // Must come after duration_secs is set, because the look is made from both the profile and the
  // length.
  if (auto profile = profile_of(member(features, "profile")))
    e.look = look::from_profile(*profile, e.duration_secs);
  return e;
}

// Like entry_from_asset, but for sample records, whose fields lie flat instead of under label,
// audio and features. A record with a problem that isn't null gives no entry.
std::optional<LibraryEntry> entry_from_sample(const json::Value& sample, std::string_view root,
                                              bool check_files) {
  if (!sample.is_object()) return std::nullopt;
  if (const auto* problem = sample.find("problem"); problem != nullptr && !problem->is_null())
    return std::nullopt;
  auto abs_path = text_of(sample.find("absPath"));
  if (!abs_path) return std::nullopt;
  LibraryEntry e;
  e.id = text_of(sample.find("id")).value_or(std::string());
  e.root = std::string(root);
  e.rel_path = text_of(sample.find("relPath")).value_or(std::string());
  e.abs_path = *abs_path;
  e.file_name = text_of(sample.find("fileName")).value_or(std::string());
  // sample_group gets views of temporary strings. It returns strings of its own, so nothing refers
  // to them after this statement.
  std::tie(e.group, e.instrument) = sample_group(text_of(sample.find("class")).value_or(std::string()),
                                                 text_of(sample.find("loopPart")).value_or(std::string()));
  e.confidence = text_of(sample.find("confidence")).value_or(std::string("low"));
  if (auto bpm = number_of(sample.find("bpm"))) e.tempo_bpm = static_cast<float>(*bpm);
  if (const auto* key = sample.find("key")) e.key = key_text(*key);
  e.duration_secs = number_of(sample.find("durationSecs"));
  e.sample_rate = u32_of(sample.find("sampleRate"));
  e.channels = u32_of(sample.find("channels"));
  e.size_bytes = unsigned_of(sample.find("sizeBytes")).value_or(0);
  e.modified_unix = signed_of(sample.find("modifiedUnix"));
  e.audio_hash = text_of(sample.find("audioHash"));
  e.exists = !check_files || is_regular_file(e.abs_path);
  // Taken as stored, whereas an asset's look is worked out from its profile.
  e.look = text_of(sample.find("look")).value_or(std::string());
  return e;
}

std::vector<LibraryEntry> entries_from_cache(std::string_view content, bool check_files) {
  return entries_of(content, "assets", [&](const json::Value& v, const std::string& root) {
    return entry_from_asset(v, root, check_files);
  });
}

std::vector<LibraryEntry> entries_from_samples_cache(std::string_view content, bool check_files) {
  return entries_of(content, "items", [&](const json::Value& v, const std::string& root) {
    return entry_from_sample(v, root, check_files);
  });
}

namespace {

// The names of a folder's entries ending exactly in ".json" (not a name that is only ".json"), in
// listing order.
std::vector<fs::path> json_paths(const fs::path& folder) {
  // A folder that can't be opened gives an empty list, and an error partway keeps the paths
  // gathered so far.
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (name.size() > 5 && name.ends_with(".json")) out.push_back(it->path());
  }
  return out;
}

// Reads up to kCacheCap, 1 GiB. The reason for a failure is dropped, since callers just move on to
// the next file.
std::optional<std::string> read_text(const fs::path& file) {
  auto bytes = files::read_text(file, kCacheCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Sorted newest first, with files of equal time left in listing order. A file whose details can't
// be read gets time 0 and so falls behind those dated after 1970.
std::vector<std::pair<std::int64_t, fs::path>> json_files(const fs::path& folder) {
  std::vector<std::pair<std::int64_t, fs::path>> out;
  for (auto& path : json_paths(folder)) {
    struct ::stat st {};
    const std::int64_t time = ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
    out.emplace_back(time, std::move(path));
  }
  std::ranges::stable_sort(out, std::greater<>(), &std::pair<std::int64_t, fs::path>::first);
  return out;
}

// Appends whole caches, newest first, so entries are in path order within a cache but not across
// caches. Entries found in several caches are not merged. Each reader is asked to check that the
// files exist.
std::vector<LibraryEntry> load_with(const fs::path& folder, std::size_t limit, const CacheReader& reader) {
  std::vector<LibraryEntry> out;
  for (const auto& [time, path] : json_files(folder)) {
    // Tested before the read, so no further cache is parsed once there is enough. A limit of 0
    // reads none.
    if (out.size() >= limit) break;
    auto text = read_text(path);
    if (!text) continue;
    auto entries = reader(*text, true);
    std::ranges::move(entries, std::back_inserter(out));
  }
  // The last cache may overshoot: with a limit of 100, 80 entries and then 50 make 130, and the
  // final 30 are cut.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<LibraryEntry> load_dir(const fs::path& folder, std::size_t limit) {
  return load_with(folder, limit, &entries_from_cache);
}

std::vector<LibraryEntry> load_samples_dir(const fs::path& folder, std::size_t limit) {
  return load_with(folder, limit, &entries_from_samples_cache);
}

// ---- choices ----

Choices project_choices(const fs::path& folder) {
  // Built as root, then asset id, then choice. A file without a root or a decisions object adds
  // nothing.
  Choices out;
  for (const auto& path : json_paths(folder)) {
    if (record_file::is_set_aside_json(path)) continue;
    auto text = read_text(path);
    if (!text) continue;
    auto parsed = json::parse_value(*text);
    if (!parsed) continue;
    auto root = text_of(parsed->find("root"));
    const json::Value* decisions = parsed->find("decisions");
    if (!root || decisions == nullptr || !decisions->is_object()) continue;
    std::map<std::string, Choice> file;
    for (const auto& [id, v] : *decisions->object()) {
      auto group = text_of(v.find("group"));
      auto name = text_of(v.find("name"));
      // A decision lacking a group or name is dropped alone, and the others in the file still
      // count.
      if (!v.is_object() || !group || !name) continue;
      // A missing instrument and an empty one are kept apart, because apply_choices treats them
      // differently.
      file[id] = Choice{library_group(*group), *name, text_of(v.find("instrument"))};
    }
    // Replaces anything an earlier file gave for the same root. Two files for one root are not
    // merged.
    out[*root] = std::move(file);
  }
  return out;
}

// Compares spelling only and doesn't look at the disk. Empty parts and inner dots are dropped, so
// a/./b/ equals a/b. A leading dot is kept, so ./a differs from a, and .. is not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
      if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

void apply_choices(std::vector<LibraryEntry>& entries, const Choices& choices) {
  if (choices.empty()) return;
  for (auto& e : entries) {
    // Matched as exact text, so a root spelled in another way finds no choices.
    auto folder = choices.find(e.root);
    if (folder == choices.end()) continue;
    auto choice = folder->second.find(e.id);
    if (choice == folder->second.end()) continue;
    const Choice& c = choice->second;
    // Must be compared before the group is overwritten. An instrument found for the old group
    // doesn't carry over to a new one.
    if (c.group != e.group) e.instrument.reset();
    e.group = c.group;
    // Three cases: no instrument leaves what stands after the group step, an empty one clears it,
    // and any other replaces it.
    if (c.instrument) {
      if (c.instrument->empty())
        e.instrument.reset();
      else
        e.instrument = *c.instrument;
    }
    // A name equal to the file's stem adds nothing, so track_name stays as it was. For Kick.wav
    // the name Kick is ignored and Big Kick is set.
    if (!c.name.empty() && c.name != name_stem(e.file_name)) e.track_name = c.name;
  }
}

}  // namespace quor_core::library
