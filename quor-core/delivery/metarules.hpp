// The metadata rules of a check: required tags, well-formed codes and tags that agree across a
// track's versions.
//
// The metadata rules are not built yet: until they are, no tags are read and the rules judge
// nothing (no result is made, so nothing reads as passed).
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quor-core/delivery/file_facts.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec.hpp"
#include "quor-core/delivery/versions_found.hpp"

namespace quor_core::delivery::metarules {

// One file's cleaned tags (one text per metadata field), or why they couldn't be read.
struct FileTags {
  std::string rel_path;
  std::variant<std::vector<std::string>, std::string> tags;
};

[[nodiscard]] std::vector<FileTags> read_tags(const std::filesystem::path& root,
                                              const std::vector<FileFacts>& files);

void metadata_rules(const spec::MetadataRules& rules, const std::vector<FileFacts>& files,
                    const std::vector<versions::TrackVersions>& tracks, const std::vector<FileTags>& tags,
                    RuleResults& results);

}  // namespace quor_core::delivery::metarules
