/*
 * Works out the tags for versions made from a track, and writes tags into a file without touching
 * its audio. `for_groups` turns the stems in a version into a `Made`, the set of rules that
 * `for_made` then applies to the source's tags. `stamp` stands apart from these: it reads a file,
 * fills its gaps through `merged`, and replaces the file only after a staged copy has passed the
 * audio check. The rest is wording, for version labels and for the record of confirmed details.
 */
#include "quor-core/metadata/track.hpp"

#include <cmath>

#include <fmt/format.h>

#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::track {

// Gives "30 s · Full" for "full" and 30.0, "29.5 s · Full" for 29.5, and just "Full" without a
// length. A kind not listed here is used as it was passed.
std::string length_version(std::string_view kind, std::optional<double> seconds) {
  std::string label(kind);
  if (kind == "full")
    label = "Full";
  else if (kind == "instrumental")
    label = "Instrumental";
  else if (kind == "underscore")
    label = "Underscore";
  if (!seconds) return label;
  const double l = *seconds;
  const std::string length = l == std::floor(l) ? fmt::format("{:.0f} s", l) : fmt::format("{:.1f} s", l);
  return fmt::format("{} \u00B7 {}", length, label);
}

namespace {
// Fx and Other have no label because they name no instrument, so they never reach the
// instrumentation list.
std::optional<std::string_view> instrument_label(stem_mix::StemKind kind) {
  using K = stem_mix::StemKind;
  switch (kind) {
    case K::Drums: return "Drums";
    case K::Percussion: return "Percussion";
    case K::Bass: return "Bass";
    case K::Keys: return "Keys";
    case K::Guitars: return "Guitars";
    case K::Synths: return "Synths";
    case K::StringsBrass: return "Strings & Brass";
    case K::Vocals: return "Vocals";
    case K::Fx:
    case K::Other: return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

// Vocals decide first: Drums with Vocals gives HasVocals, Drums with Fx gives SetInstrumental, and
// Fx with Other gives DropVocals, as effects alone say nothing about singing. An empty list also
// ends as DropVocals, since `only_fx` starts true.
Made for_groups(std::string version, const std::vector<stem_mix::StemKind>& kinds, bool list_instruments) {
  using K = stem_mix::StemKind;
  Made made;
  made.version = std::move(version);
  bool vocals = false, only_fx = true;
  for (K k : kinds) {
    vocals = vocals || k == K::Vocals;
    only_fx = only_fx && (k == K::Fx || k == K::Other);
  }
  made.vocals_rule = vocals    ? MadeVocals::HasVocals
                     : only_fx ? MadeVocals::DropVocals
                               : MadeVocals::SetInstrumental;
  // A list that is set but empty differs from none: with only Fx, `for_made` erases the
  // instrumentation, while without a list it starts from the source's. Repeated kinds give one
  // label, in order of first appearance.
  if (list_instruments) {
    std::vector<std::string> labels;
    for (K k : kinds)
      if (auto l = instrument_label(k); l && std::find(labels.begin(), labels.end(), *l) == labels.end())
        labels.emplace_back(*l);
    made.instruments = std::move(labels);
  }
  return made;
}

TagMap for_made(const TagMap& source, const Made& made) {
  TagMap map = clean(source);
  // An ISRC identifies one recording, so a different version can't carry its source's.
  map.erase(Field::Isrc);
  // A blank version leaves the source's version type in place.
  if (auto v = text::trim_white_space(made.version); !v.empty()) map[Field::VersionType] = std::string(v);
  switch (made.vocals_rule) {
    case MadeVocals::KeepSource: break;
    case MadeVocals::HasVocals: {
      // Only a value that contradicts the vocals is removed; nothing is added when the source
      // doesn't say.
      auto it = map.find(Field::Vocals);
      if (it != map.end() && vocals_value(it->second) != "With vocals") map.erase(it);
      break;
    }
    case MadeVocals::SetInstrumental: map[Field::Vocals] = "Instrumental"; break;
    case MadeVocals::DropVocals: map.erase(Field::Vocals); break;
  }
  if (made.instruments) {
    std::vector<std::string> kept;
    for (const auto& i : *made.instruments) {
      auto t = text::trim_white_space(i);
      // Keeps the first eight names that aren't blank. `instrument_label` knows eight different
      // labels, so a list from `for_groups` always fits.
      if (!t.empty() && kept.size() < 8) kept.emplace_back(t);
    }
    if (kept.empty())
      map.erase(Field::Instrumentation);
    else
      map[Field::Instrumentation] = text::join(kept, ", ");
  } else if (made.vocals_rule == MadeVocals::SetInstrumental && map.contains(Field::Instrumentation)) {
    // Without a list of its own, an instrumental keeps the source's instruments minus the voices.
    // Words match anywhere in a value and in any case: of Piano, Lead Vocals and Choir, only Piano
    // stays.
    std::vector<std::string> kept;
    for (auto& v : list_values(map[Field::Instrumentation])) {
      const std::string lower = text::to_lower(v);
      bool voice = false;
      for (std::string_view w : {"vocal", "vox", "voice", "singing", "singer", "choir", "rap", "spoken"})
        voice = voice || lower.find(w) != std::string::npos;
      if (!voice) kept.push_back(std::move(v));
    }
    if (kept.empty())
      map.erase(Field::Instrumentation);
    else
      map[Field::Instrumentation] = text::join(kept, ", ");
  }
  return map;
}

// Where both maps hold a field, the value from `first` stays; `second` only fills gaps.
TagMap merged(const TagMap& first, const TagMap& second) {
  TagMap out = clean(first);
  for (auto& [f, v] : clean(second)) out.emplace(f, v);
  return out;
}

// Answers true when the file was replaced and false when it already had all it could take. The
// file's own values win over `wanted`, so this adds tags but doesn't correct them.
Result<bool> stamp(const std::filesystem::path& path, const TagMap& wanted) {
  QUOR_TRY(auto current, read(path));
  TagMap next = merged(current.meta, wanted);
  if (next == current.meta) return false;

  // Tagged beside the file under the staging name the leftover sweep clears, and put in its place
  // only when it carries the file's stored audio byte for byte.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // A bare name such as "song.wav" has an empty parent path, hence the "." for the current folder.
  QUOR_TRY(auto staged, publish::Staged::file(folder, path.filename().native()));
  QUOR_TRY_VOID(staged.close());
  QUOR_TRY_VOID(write(path, staged.path(), next));
  // The hook, when set, runs before the audio check, so a change it makes to the copy's audio is
  // caught too.
  if (apply::internal::after_tagging) apply::internal::after_tagging(staged.path());
  QUOR_TRY_VOID(staged.prove_audio(
      stored_audio_hash, path,
      fmt::format("Tagging {} would have changed its audio, so it was left untagged.",
                  path.has_filename() ? error::path_text(path.filename()) : std::string())));
  // Comes last because every earlier failure returns with the file at `path` not yet replaced.
  QUOR_TRY_VOID(staged.replace(path));
  return true;
}

// Counts values, not fields: two accepted genres and one accepted key make 3.
std::pair<std::string, std::vector<std::string>> Confirmation::audit_lines() const {
  std::size_t n = 0, m = 0;
  for (const auto& [f, list] : accepted) n += list.size();
  for (const auto& [f, list] : typed) m += list.size();
  std::string headline =
      fmt::format("Track details confirmed{}: {} of Zelv's {} accepted, {} of your own",
                  how == "acceptSure" ? " (Accept the sure ones)" : "", n,
                  text::by_count(n, "suggestion", "suggestions"), text::count(m, "value", "values"));
  std::vector<std::string> lines;
  // A field with an empty list gets no line. One that is in both maps gets two, the accepted one
  // first.
  for (const auto& [f, list] : accepted)
    if (!list.empty())
      lines.push_back(
          fmt::format("{}: {} ({})", label(f), text::join(list, ", "), "Zelv's suggestion, accepted"));
  for (const auto& [f, list] : typed)
    if (!list.empty()) lines.push_back(fmt::format("{}: {} ({})", label(f), text::join(list, ", "), "typed"));
  return {std::move(headline), std::move(lines)};
}

}  // namespace quor_core::metadata::track
