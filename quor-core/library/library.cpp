#include "quor-core/library/library.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::library {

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
