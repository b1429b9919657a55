/*
 * Turns the tags of delivered files into rule results. read_tags comes first and gives each file
 * an entry holding either its cleaned tags or the text of an error. metadata_rules then finds
 * those entries by relative path and pushes the per-file results for required fields and codes,
 * followed by one comparison result per track. In the per-file checks, tags that couldn't be read
 * give NotChecked rather than Fail, so a read problem isn't reported as a missing value.
 */
#include "quor-core/delivery/metarules.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "fmt/format.h"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/texts.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::delivery::metarules {

namespace {

using metadata::Field;
using metadata::TagMap;

constexpr std::string_view kCouldntMeasure = "couldn't measure";

std::string labels(const std::vector<Field>& fields) {
  std::string out;
  for (Field f : fields) {
    if (!out.empty()) out += ", ";
    out += metadata::label(f);
  }
  return out;
}

std::string_view file_name(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

// "a.wav, b.wav, c.wav", or "a.wav, b.wav and 3 more".
std::string names(const std::vector<std::string>& rel_paths) {
  // Four paths give two names "and 2 more", so the count is at least 2 and "1 more" can't appear.
  if (rel_paths.size() > 3)
    return fmt::format("{}, {} and {} more", file_name(rel_paths[0]), file_name(rel_paths[1]),
                       rel_paths.size() - 2);
  std::string out;
  for (const auto& p : rel_paths) {
    if (!out.empty()) out += ", ";
    out += file_name(p);
  }
  return out;
}

bool holds(const std::vector<std::string>& paths, const std::string& p) {
  return std::ranges::find(paths, p) != paths.end();
}

// The first track that lists the path wins, whether among its stems or its versions' files. A file
// that belongs to no track gives nullopt, and its results then carry no track.
std::optional<std::string> track_of(const std::vector<versions::TrackVersions>& tracks,
                                    const std::string& rel) {
  for (const auto& t : tracks) {
    if (holds(t.stems, rel)) return t.track;
    for (const auto& f : t.found)
      if (holds(f.files, rel)) return t.track;
  }
  return std::nullopt;
}

// Keeps ASCII letters and digits only, so "us-abc-12-34567" and "USABC1234567" come out equal. The
// second test looks at the unchanged character, so a lower-case letter is added once, as its
// capital.
std::string alnum_upper(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// Separates "no codes at all" from "codes without problems": file_results reports the first as
// NotChecked, since a Pass would claim a check that had nothing to look at.
bool carries_code(const TagMap& m) {
  if (m.contains(Field::Isrc) || m.contains(Field::Iswc)) return true;
  for (Field f : {Field::Composers, Field::Publishers}) {
    auto it = m.find(f);
    if (it == m.end()) continue;
    for (const auto& p : metadata::parse_parties(it->second))
      if (p.ipi) return true;
  }
  return false;
}

void file_results(const spec::MetadataRules& rules, const FileFacts& file,
                  const std::optional<std::string>& track, const FileTags& tags, RuleResults& results) {
  // `map` stays null both when the file has no entry and when its entry is an error text; `unread`
  // then says which of the two it was, as the evidence for both rules below.
  const auto entry = tags.find(file.rel_path);
  const TagMap* map = nullptr;
  std::string unread = "This file wasn't read.";
  if (entry != tags.end()) {
    if (const auto* m = std::get_if<TagMap>(&entry->second))
      map = m;
    else
      unread = fmt::format("Zelv couldn't read this file's tags: {}", std::get<std::string>(entry->second));
  }
  const auto push = [&](Rule rule, Outcome outcome, std::string expected, std::string found,
                        std::string evidence) {
    results.push(rule, outcome, file.rel_path, track, std::move(expected), std::move(found),
                 std::move(evidence), true);
  };

  // A rule that doesn't apply pushes no result at all, not even NotChecked. Stems are held to the
  // required fields only when the specification asks for it.
  if (!rules.required.empty() && (!file.is_stem || rules.required_on_stems)) {
    const std::string expected = fmt::format("has {}", labels(rules.required));
    if (map == nullptr) {
      push(Rule::MetadataRequired, Outcome::NotChecked, expected, std::string(kCouldntMeasure), unread);
    } else {
      std::vector<Field> missing;
      for (Field f : rules.required)
        if (!map->contains(f)) missing.push_back(f);
      if (missing.empty()) {
        push(Rule::MetadataRequired, Outcome::Pass, expected, "all there",
             "Every required field has a value.");
      } else {
        const std::string l = labels(missing);
        push(Rule::MetadataRequired, Outcome::Fail, expected, fmt::format("missing {}", l),
             fmt::format(
                 "No value for {} in this file's tags. Zelv doesn't fill it in: add it in Metadata and "
                 "write a tagged copy.",
                 l));
      }
    }
  }

  if (rules.valid_codes) {
    const std::string expected = "ISRC, ISWC and IPI well formed";
    if (map == nullptr) {
      push(Rule::MetadataCodes, Outcome::NotChecked, expected, std::string(kCouldntMeasure), unread);
    } else if (!carries_code(*map)) {
      push(Rule::MetadataCodes, Outcome::NotChecked, expected, std::string(kCouldntMeasure),
           "This file has no ISRC, ISWC or IPI to check.");
    } else {
      std::vector<std::string> kept;
      for (const auto& p : metadata::validate(*map)) {
        // Problems that validate reports on other fields don't belong to this rule. A composer or
        // publisher problem counts only if its message contains "IPI", so this filter depends on
        // the wording of validate's messages.
        const bool code = p.field == Field::Isrc || p.field == Field::Iswc ||
                          ((p.field == Field::Composers || p.field == Field::Publishers) &&
                           p.message.find("IPI") != std::string::npos);
        if (code) kept.push_back(p.message);
      }
      if (kept.empty()) {
        push(Rule::MetadataCodes, Outcome::Pass, expected, "well formed",
             "Every code is the right shape (and ISWC check digits add up). Zelv can't tell whether a "
             "well-formed "
             "code was registered for this work.");
      } else {
        push(Rule::MetadataCodes, Outcome::Fail, expected, fmt::format("{} not right", kept.size()),
             fmt::format("{}", fmt::join(kept, " ")));
      }
    }
  }
}

// Compares the chosen fields over all files of one track and pushes exactly one result, with the
// track's name standing where file_results puts the file path.
void track_result(const spec::MetadataRules& rules, const versions::TrackVersions& track,
                  const FileTags& tags, RuleResults& results) {
  std::vector<std::string> paths;
  for (const auto& f : track.found) paths.insert(paths.end(), f.files.begin(), f.files.end());
  paths.insert(paths.end(), track.stems.begin(), track.stems.end());
  // A file listed under two versions, or as both version and stem, must count once, or it would be
  // compared with itself and raise the totals. unique drops only neighbouring duplicates, so the
  // sort has to come first; it also fixes the order in which files are named.
  std::ranges::sort(paths);
  paths.erase(std::ranges::unique(paths).begin(), paths.end());

  // The pointers lead into `tags`, which must stay unchanged while they are in use.
  std::vector<std::pair<std::string, const TagMap*>> readable;
  for (const auto& p : paths) {
    auto it = tags.find(p);
    if (it == tags.end()) continue;
    if (const auto* m = std::get_if<TagMap>(&it->second)) readable.emplace_back(p, m);
  }
  const std::string expected =
      fmt::format("the same {} on every version and stem", labels(rules.same_across_versions));
  const auto push = [&](Outcome outcome, std::string found, std::string evidence) {
    results.push(Rule::MetadataConsistent, outcome, track.track, track.track, expected, std::move(found),
                 std::move(evidence), true);
  };
  // Tested before readability, so a track with a single unreadable file is told there is nothing
  // to compare, not that "0 of 1" could be read.
  if (paths.size() < 2) {
    push(Outcome::NotChecked, std::string(kCouldntMeasure),
         fmt::format("{} has only one file, so there's nothing to compare.", track.track));
    return;
  }
  if (readable.size() < 2) {
    push(Outcome::NotChecked, std::string(kCouldntMeasure),
         fmt::format("Only {} of {} files' tags could be read, so they can't be compared.", readable.size(),
                     paths.size()));
    return;
  }

  // A field can add two entries. With "A" on one file, "B" on another and no value on a third, it
  // both differs and is missing, and the result says "2 difference(s)". A field that no readable
  // file has adds none, as its absence is the same everywhere.
  std::vector<std::string> differences;
  for (Field field : rules.same_across_versions) {
    // Comparable form → (the value as the first of its files wrote it, its files).
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> groups;
    std::vector<std::string> lacking;
    for (const auto& [path, map] : readable) {
      auto it = map->find(field);
      if (it == map->end()) {
        lacking.push_back(path);
        continue;
      }
      // Files share a group when their comparable forms match. try_emplace leaves an existing
      // group alone, so the quoted value stays as the first file in path order wrote it.
      auto& g = groups.try_emplace(comparable(field, it->second), it->second, std::vector<std::string>{})
                    .first->second;
      g.second.push_back(path);
    }
    const std::string_view label = metadata::label(field);
    if (groups.size() >= 2) {
      std::vector<std::string> parts;
      for (const auto& [key, g] : groups)
        parts.push_back(fmt::format("\"{}\" on {}", g.first, names(g.second)));
      differences.push_back(fmt::format("{} differs: {}.", label, fmt::join(parts, "; ")));
    }
    if (!groups.empty() && !lacking.empty())
      differences.push_back(
          fmt::format("{} is missing on {} (the other files have it).", label, names(lacking)));
  }
  // `readable` is drawn from `paths`, so the subtraction can't go below zero. The note goes with a
  // Pass as well, since two readable files are enough for one even when others were left out.
  const std::size_t unreadable = paths.size() - readable.size();
  const std::string note = unreadable > 0
                               ? fmt::format(" {} file(s) couldn't be read and weren't compared.", unreadable)
                               : std::string();
  if (differences.empty()) {
    push(Outcome::Pass, fmt::format("same on {} files", readable.size()),
         fmt::format("Every file of {} carries the same values.{}", track.track, note));
  } else {
    push(Outcome::Fail, fmt::format("{} difference(s)", differences.size()),
         fmt::format("{} Zelv doesn't choose which is right: correct them in Metadata.{}",
                     fmt::join(differences, " "), note));
  }
}

}  // namespace

FileTags read_tags(const std::filesystem::path& root, const std::vector<FileFacts>& files) {
  using Entry = std::variant<TagMap, std::string>;
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one.
  const parallel::Options options{.width = std::max(1u, std::thread::hardware_concurrency()),
                                  .stop = nullptr};
  auto read = parallel::map_index(files.size(), options, [&](std::size_t i) -> Entry {
    const auto& f = files[i];
    // A file that already carries an error isn't opened; that error becomes its entry.
    if (f.error) return *f.error;
    auto got = metadata::read(root / f.rel_path);
    if (!got) return got.error().display();
    return metadata::clean(got->meta);
  });
  // Results are matched to files by index. If the parallel run as a whole failed, every file gets
  // that one error, so later checks still find an entry for it.
  FileTags out;
  for (std::size_t i = 0; i < files.size(); ++i)
    out.emplace(files[i].rel_path, read ? std::move((*read)[i]) : Entry(read.error().display()));
  return out;
}

void metadata_rules(const spec::MetadataRules& rules, const std::vector<FileFacts>& files,
                    const std::vector<versions::TrackVersions>& tracks, const FileTags& tags,
                    RuleResults& results) {
  // Per-file results come first, in the order of `files`, and track results after them. Without
  // fields to compare, no track result is pushed.
  for (const auto& f : files) file_results(rules, f, track_of(tracks, f.rel_path), tags, results);
  if (rules.same_across_versions.empty()) return;
  for (const auto& t : tracks) track_result(rules, t, tags, results);
}

// Gives the form in which two values count as equal; track_result uses it only as a grouping key
// and shows the original text instead.
std::string comparable(Field field, std::string_view value) {
  if (field == Field::Composers || field == Field::Publishers) {
    std::vector<std::string> parties;
    for (const auto& p : metadata::parse_parties(value)) {
      std::string ipi;
      if (p.ipi) {
        ipi = alnum_upper(*p.ipi);
        // Leading zeros don't count: "00012345" becomes "12345". An IPI of zeros alone becomes
        // empty and so compares like a missing one.
        ipi.erase(0,
                  ipi.find_first_not_of('0') == std::string::npos ? ipi.size() : ipi.find_first_not_of('0'));
      }
      // Absent parts leave their place empty between the bars, so a PRO can't be mistaken for an
      // IPI. Name and PRO ignore case.
      parties.push_back(fmt::format("{}|{}|{}|{}", text::to_lower(p.name), p.share ? dec(*p.share, 2) : "",
                                    p.pro ? text::to_upper(*p.pro) : "", ipi));
    }
    // Sorting makes the order of the credits irrelevant: the same two composers listed the other
    // way round compare equal.
    std::ranges::sort(parties);
    return fmt::format("{}", fmt::join(parties, ";"));
  }
  if (field == Field::Isrc || field == Field::Iswc) return alnum_upper(value);
  // Other fields differ by case and inner spacing; only white space at the ends is ignored.
  return std::string(text::trim_white_space(value));
}

}  // namespace quor_core::delivery::metarules
