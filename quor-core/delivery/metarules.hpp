// The metadata rules of a check: the fields every file must carry ("metadataRequired", per file),
// well-formed ISRC, ISWC and IPI codes ("metadataCodes", per file), and fields that must agree
// across a track's versions and stems ("metadataConsistent", per track). Tags are only read:
// nothing is filled in or corrected; the messages send the user to the Metadata screen.
//
//   auto tags = metarules::read_tags(root, files);
//   metarules::metadata_rules(*spec.metadata, files, grouping.tracks, tags, results);
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/delivery/versions/versions_found.hpp"
#include "quor-core/metadata/tags.hpp"

namespace quor_core::delivery::metarules {

// Per relative path: the file's cleaned tags, or the sentence saying why they couldn't be read.
using FileTags = std::map<std::string, std::variant<metadata::TagMap, std::string>>;

// One entry per file, read on the data-parallel pool. A file whose reading failed during the
// check keeps that error. Never fails.
[[nodiscard]] FileTags read_tags(const std::filesystem::path& root, const std::vector<FileFacts>& files);

// Adds the per-file results (in file order), then one result per track when `sameAcrossVersions`
// names fields. Every result is measured, with no fix and no spans. Never fails.
void metadata_rules(const spec::MetadataRules& rules, const std::vector<FileFacts>& files,
                    const std::vector<versions::TrackVersions>& tracks, const FileTags& tags,
                    RuleResults& results);

// The form in which two values of `field` are compared: parties sorted and normalised for
// composers and publishers, only letters and digits (upper-cased) for ISRC and ISWC, the value
// trimmed for every other field.
[[nodiscard]] std::string comparable(metadata::Field field, std::string_view value);

}  // namespace quor_core::delivery::metarules
