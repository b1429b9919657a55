// The check the metadata targets share, all in memory: bytes whose tags read are retagged with
// the tags they hold, which must give the same bytes back, and with a new title; when that write
// succeeds, the copy's tags must read and say the new title.
//
//   fuzz::retag(input, [](Bytes b) { return riff::read_wav(b); },
//               [](Bytes b, const TagMap& m) { return riff::write_wav(b, m); });
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/common.hpp"
#include "quor-core/metadata/tags.hpp"

namespace fuzz {

inline constexpr std::string_view kNewTitle = "Fuzzed title \xC3\xA9";

template <class Read, class Write>
void retag(std::span<const std::byte> input, Read read, Write write) {
  auto found = read(input);
  if (!found) return;
  // A map that changes nothing copies the file as it is (when the writer takes the file at all).
  if (auto same = write(input, found->meta))
    FUZZ_CHECK(std::ranges::equal(*same, input), "a retag that changes nothing changed the bytes");
  auto meta = found->meta;
  meta[quor_core::metadata::Field::Title] = std::string(kNewTitle);
  auto written = write(input, meta);
  if (!written) return;
  auto back = read(std::span<const std::byte>(*written));
  FUZZ_CHECK(back.has_value(), "a retagged copy doesn't read");
  auto title = back->meta.find(quor_core::metadata::Field::Title);
  FUZZ_CHECK(title != back->meta.end() && title->second == kNewTitle,
             "a retagged copy doesn't read back its new title");
}

}  // namespace fuzz
