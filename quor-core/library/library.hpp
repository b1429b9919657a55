// One sound as the library index, the favourites and the collections list it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quor-core/json/fwd.hpp"

namespace quor_core::library {

// A library entry: 19 keys in declaration order. Optional values are written as null; "look" is
// left out when empty. Missing "exists" reads as false and missing "look" as empty; every other
// plain key is required and refuses null.
struct LibraryEntry {
  std::string id;
  std::string root;
  std::optional<std::string> track_name;
  std::string rel_path;
  std::string abs_path;
  std::string file_name;
  std::string group;  // the instrument group, as text
  std::optional<std::string> instrument;
  std::string confidence;  // as text
  std::optional<float> tempo_bpm;
  std::optional<std::string> key;
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> channels;
  std::uint64_t size_bytes = 0;
  std::optional<std::int64_t> modified_unix;
  std::optional<std::string> audio_hash;
  bool exists = false;
  std::string look;  // the sound's look for the interface
  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};
QUOR_JSON_RECORD(LibraryEntry);

}  // namespace quor_core::library
