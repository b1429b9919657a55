// The check the metadata targets share: a file whose tags read is retagged with a new title into
// a fresh file; when that write succeeds, the copy's tags must read and say the new title.
#pragma once

#include <filesystem>

#include "fuzz/common.hpp"
#include "quor-core/metadata/tags.hpp"

namespace fuzz {

inline constexpr std::string_view kNewTitle = "Fuzzed title \xC3\xA9";

template <class Read, class Write>
void retag(const std::filesystem::path& input, Read read, Write write) {
  auto found = read(input);
  if (!found) return;
  auto meta = found->meta;
  meta[quor_core::metadata::Field::Title] = std::string(kNewTitle);
  const auto output = fresh_output();
  if (!write(input, output, meta)) return;
  auto back = read(output);
  FUZZ_CHECK(back.has_value(), "a retagged copy doesn't read");
  auto title = back->meta.find(quor_core::metadata::Field::Title);
  FUZZ_CHECK(title != back->meta.end() && title->second == kNewTitle,
             "a retagged copy doesn't read back its new title");
}

}  // namespace fuzz
