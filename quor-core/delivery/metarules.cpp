#include "quor-core/delivery/metarules.hpp"

namespace quor_core::delivery::metarules {

std::vector<FileTags> read_tags(const std::filesystem::path& /*root*/,
                                const std::vector<FileFacts>& /*files*/) {
  return {};
}

void metadata_rules(const spec::MetadataRules& /*rules*/, const std::vector<FileFacts>& /*files*/,
                    const std::vector<versions::TrackVersions>& /*tracks*/,
                    const std::vector<FileTags>& /*tags*/, RuleResults& /*results*/) {}

}  // namespace quor_core::delivery::metarules
