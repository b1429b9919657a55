/*
 * Turns preset templates into field values, builds the rights paragraph and works out how each
 * audio file relates to its track. apply runs fill_template for each fill in turn, and
 * fill_template calls rights_text when it meets {rights}; a template that cannot be filled
 * completely gives nothing, and apply then leaves the field as it was. links is a separate path:
 * it guesses versions from file names, groups the files into tracks and reads each relation from
 * the group. The JSON tables are function-local statics, built on first use, and the rest keeps no
 * state between calls.
 */
#include "quor-core/metadata/presets.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/versions/tracks.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::presets {

// The names stand in enumerator order, so a new mode goes at the same place in both lists. Reading
// is exact about case: "addTo" is accepted and "AddTo" refused.
const json::Enum& json_enum(const FillMode*) {
  static const json::Enum e("FillMode", {"ifEmpty", "addTo"});
  return e;
}

// The order of the fields is also the order of the array form, as in ["description", "Contact:
// {contact}", "addTo"], so moving a line changes what such arrays mean.
const json::Table& json_table(const Fill*) {
  // clang-format off
  static const json::Record<Fill> t = json::record<Fill>("Fill")
      .field<&Fill::field>("field")
      .field<&Fill::text>("template")
      .field<&Fill::mode>("mode").defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const EmbedPreset*) {
  // clang-format off
  static const json::Record<EmbedPreset> t = json::record<EmbedPreset>("EmbedPreset")
      .field<&EmbedPreset::name>("name")
      .field<&EmbedPreset::notes>("notes").defaulted()
      .field<&EmbedPreset::fills>("fills").defaulted()
      .field<&EmbedPreset::verified>("verified").defaulted()
      .field<&EmbedPreset::from_template>("fromTemplate").array_defaulted();
  // clang-format on
  return t;
}

// With each field defaulted, even an empty array reads as four empty texts.
const json::Table& json_table(const RightsInput*) {
  // clang-format off
  static const json::Record<RightsInput> t = json::record<RightsInput>("RightsInput")
      .field<&RightsInput::owner>("owner").defaulted()
      .field<&RightsInput::year>("year").defaulted()
      .field<&RightsInput::contact>("contact").defaulted()
      .field<&RightsInput::extra>("extra").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::metadata::presets

namespace quor_core::metadata::presets {
namespace {

using text::trim_white_space;

// Text made only of white space counts as empty, so a title of three spaces can be filled like a
// missing one.
bool blank(std::string_view value) { return trim_white_space(value).empty(); }

// The field whose JSON name is `name`, ignoring ASCII case.
std::optional<Field> field_named(std::string_view name) {
  // The null pointer only selects the overload for Field and is not read through. The cast below
  // relies on the names being listed in enumerator order, starting at 0.
  const auto& names = json_enum(static_cast<const Field*>(nullptr)).names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (text::ascii_iequal(names[i], name)) return static_cast<Field>(i);
  return std::nullopt;
}

// A party as the rights text names it: "Name (PRS, IPI 123) 50%".
std::string party_text(const Party& party) {
  std::string out = party.name;
  std::vector<std::string> about;
  if (party.pro) about.push_back(*party.pro);
  if (party.ipi) about.push_back("IPI " + *party.ipi);
  // The brackets appear only when there is something to put in them: a party with neither detail
  // is just its name and share.
  if (!about.empty()) out += " (" + text::join(about, ", ") + ")";
  // Rounds to two places and then drops needless digits: 33.333 gives "33.33%" and 12.5 gives
  // "12.5%".
  if (party.share) out += " " + numbers::shortest_text(numbers::round_half_away(*party.share, 2)) + "%";
  return out;
}

// An absent field and one that yields no parties both give empty text, which rights_text takes as
// the sign to leave out the whole sentence.
std::string parties_text(const FieldMap& meta, Field field) {
  const auto found = meta.find(field);
  if (found == meta.end()) return {};
  std::vector<std::string> parts;
  for (const auto& party : parse_parties(found->second)) parts.push_back(party_text(party));
  return text::join(parts, ", ");
}

std::string_view version_label(delivery::versions::VersionKind kind) {
  using K = delivery::versions::VersionKind;
  // There is no default case, so a compiler can warn when a new kind has no label here.
  switch (kind) {
    case K::FullMix: return "";
    case K::Instrumental: return "Instrumental";
    case K::Underscore: return "Underscore";
    case K::Clean: return "Clean";
    case K::Explicit: return "Explicit";
    case K::ACappella: return "A cappella";
    case K::Cut60: return "60 s cutdown";
    case K::Cut30: return "30 s cutdown";
    case K::Cut15: return "15 s cutdown";
    case K::Alternate: return "Alternate mix";
  }
  return "";
}

// The result is a view into the argument, so it must not outlive that text. "Stems/Rain Drums.wav"
// gives "Rain Drums.wav".
std::string_view file_name_of(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

}  // namespace

// Rights and contact are two fills rather than one template because a single blank placeholder
// voids its template. With no contact typed, the rights text is still added.
std::vector<EmbedPreset> builtin() {
  return {
      EmbedPreset{"Zelv standard", "Every field in its own tag; nothing added.", {}, false, std::nullopt},
      EmbedPreset{"Rights and contact in Comments",
                  "For platforms that read rights and contact details from the comments (some catalogue "
                  "platforms do: check your platform's guide). The rights text and contact are added after "
                  "any description.",
                  {{Field::Description, "{rights}", FillMode::AddTo},
                   {Field::Description, "Contact: {contact}", FillMode::AddTo}},
                  false,
                  std::nullopt},
  };
}

// Works through the template once from left to right. Inserted values are not scanned again, so a
// brace inside a title stays plain text.
std::optional<std::string> fill_template(std::string_view text, const FieldMap& meta,
                                         const RightsInput& rights) {
  std::string out;
  std::string_view rest = text;
  while (true) {
    const auto open = rest.find('{');
    // The closing brace is looked for after the opening one, so an earlier "}" is plain text.
    // Without a complete pair the rest is copied as it stands: "a } b {title" comes out unchanged.
    const auto close = open == std::string_view::npos ? open : rest.find('}', open + 1);
    if (close == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, open);
    const auto name = rest.substr(open + 1, close - open - 1);
    std::string value;
    // These two names are compared exactly, while field names ignore case: "{TITLE}" works but
    // "{Contact}" falls through to the field lookup, finds nothing and voids the template.
    if (name == "contact") {
      value = trim_white_space(rights.contact);
    } else if (name == "rights") {
      value = rights_text(meta, rights);
    } else if (const auto field = field_named(name)) {
      if (const auto found = meta.find(*field); found != meta.end()) value = found->second;
    } else {
      return std::nullopt;
    }
    // Giving up here keeps a label from being written without its value, such as "Contact: " with
    // nothing after it. A field missing from the map ends here too.
    if (blank(value)) return std::nullopt;
    out += value;
    rest = rest.substr(close + 1);
  }
  const auto trimmed = trim_white_space(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

FieldMap apply(const FieldMap& meta, const EmbedPreset& preset, const RightsInput& rights) {
  FieldMap out = meta;
  for (const auto& fill : preset.fills) {
    const auto filled = fill_template(fill.text, meta, rights);
    // This must come before the lookup below, because operator[] would insert an empty entry for a
    // field that is not being filled.
    if (!filled) continue;
    auto& value = out[fill.field];
    // Blank fields are replaced in both modes, so adding to an empty description does not start it
    // with a line break.
    if (blank(value)) {
      value = *filled;
    } else if (fill.mode == FillMode::AddTo && value.find(*filled) == std::string::npos) {
      // Reached only when the field does not already contain the filled text, compared with case.
      // Applying the comments preset a second time therefore adds nothing.
      value += "\n" + *filled;
    }
  }
  return out;
}

std::string rights_text(const FieldMap& meta, const RightsInput& rights) {
  std::vector<std::string> sentences;
  if (auto writers = parties_text(meta, Field::Composers); !writers.empty())
    sentences.push_back(fmt::format("Written by {}.", writers));
  if (auto publishers = parties_text(meta, Field::Publishers); !publishers.empty())
    sentences.push_back(fmt::format("Published by {}.", publishers));
  // Both codes share one sentence, as in "ISWC T-123.456.789-0, ISRC GBABC2400001.", and either
  // can stand alone.
  std::vector<std::string> codes;
  if (auto iswc = meta.find(Field::Iswc); iswc != meta.end()) codes.push_back("ISWC " + iswc->second);
  if (auto isrc = meta.find(Field::Isrc); isrc != meta.end()) codes.push_back("ISRC " + isrc->second);
  if (!codes.empty()) sentences.push_back(text::join(codes, ", ") + ".");
  // The owner decides whether there is a ℗ line: a year without an owner is dropped, and an owner
  // without a year gives "℗ Blue Ltd."
  const auto owner = trim_white_space(rights.owner);
  const auto year = trim_white_space(rights.year);
  if (!owner.empty())
    sentences.push_back(year.empty() ? fmt::format("℗ {}.", owner) : fmt::format("℗ {} {}.", year, owner));
  if (const auto extra = trim_white_space(rights.extra); !extra.empty())
    sentences.push_back(extra.ends_with('.') ? std::string(extra) : std::string(extra) + ".");
  return text::join(sentences, " ");
}

// Runs in three steps: guess each file's version, group the files into tracks, then describe each
// file against its track's main mix.
std::vector<Link> links(const std::vector<std::string>& rel_paths) {
  namespace v = delivery::versions;
  std::vector<v::GroupEntry> entries;
  entries.reserve(rel_paths.size());
  // The guess sees only the file name, but the stem check gets the whole path, so folders can take
  // part in it.
  for (const auto& path : rel_paths)
    entries.push_back({path, v::guess(file_name_of(path), std::nullopt), v::is_stem(path)});
  const auto grouping = v::group(entries, {});
  // Each file's track, the first that holds it, looked up once for all files rather than by
  // searching every track for every file.
  std::unordered_map<std::string_view, const v::TrackVersions*> track_of;
  // try_emplace keeps the first entry for a file, so a later track does not replace it. The map
  // points into grouping, which must stay alive and unchanged while it is used.
  for (const auto& track : grouping.tracks) {
    for (const auto& file : track.stems) track_of.try_emplace(file, &track);
    for (const auto& version : track.found)
      for (const auto& file : version.files) track_of.try_emplace(file, &track);
  }
  std::vector<Link> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    const auto held = track_of.find(entry.rel_path);
    const v::TrackVersions* group = held == track_of.end() ? nullptr : held->second;
    std::optional<std::string> parent;
    if (group != nullptr) {
      // The parent is the first file of the first full mix version that has files. A track with
      // only an instrumental has no parent.
      for (const auto& version : group->found) {
        if (version.kind == v::VersionKind::FullMix && !version.files.empty()) {
          parent = version.files.front();
          break;
        }
      }
    }
    Link link;
    // A file that no track holds falls back on the title guessed from its own name.
    link.parent_title = group != nullptr ? group->track : entry.guess.track;
    // The main mix is not listed as its own parent, so its parent_file stays empty. Other files
    // get the parent's name without its folder.
    if (parent && *parent != entry.rel_path) link.parent_file = std::string(file_name_of(*parent));
    // Stems are settled first, whatever version their name suggests, and their version text stays
    // empty.
    if (entry.is_stem) {
      link.relation = "Stem";
    } else if (parent && *parent == entry.rel_path) {
      link.relation = "Main";
    } else {
      std::vector<std::string> labels;
      // The full mix has an empty label, which would leave a stray comma in the joined text.
      for (const auto kind : entry.guess.kinds)
        if (kind != v::VersionKind::FullMix) labels.emplace_back(version_label(kind));
      link.version = text::join(labels, ", ");
      const bool plain_mix = entry.guess.kinds.size() == 1 && entry.guess.kinds[0] == v::VersionKind::FullMix;
      // Without a parent, a file guessed as exactly a full mix is "Main", while a lone
      // instrumental is "Alternate". A second full mix beside the parent is also "Alternate", with
      // an empty version.
      link.relation = !parent && plain_mix ? "Main" : "Alternate";
    }
    out.push_back(std::move(link));
  }
  return out;
}

}  // namespace quor_core::metadata::presets
