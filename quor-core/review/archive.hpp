// Bringing material from outside into a folder of its own under "Imports": unpacking a ZIP
// archive the user dropped (refusing damaged archives, zip bombs, archives larger than the
// drive's free space, and leaving out entries that would escape the folder, links, oversized
// files, encrypted entries and the program's own record files), and gathering chosen audio and MIDI files
// into a folder whose ".zelv-gathered.json" lets the same choice reuse it.
//
//   QUOR_TRY(auto imported, archive::extract_zip(zip, imports, archive::kImportLimits));
//   for (const auto& s : imported.skipped) show(s.name, s.reason);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/byte_source.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/json/fwd.hpp"

namespace quor_core::archive {

struct ZipLimits {
  std::uint64_t total_bytes = 0;  // the most the whole extraction may write
  std::uint64_t file_bytes = 0;   // the most one entry may write
  std::uint64_t max_entries = 0;  // the most entries the archive may list
  std::uint64_t max_ratio = 0;    // largest expansion of an entry, or of all, past 100 MiB
};

// What an archive dropped by the user may use: 200 GiB, 64 GiB a file, 50,000 entries, 1000x.
inline constexpr ZipLimits kImportLimits{214748364800ull, 68719476736ull, 50000, 1000};

// Room kept free on the drive while unpacking.
inline constexpr std::uint64_t kFreeSpaceReserve = 64ull << 20;

struct Skipped {
  std::string name;
  std::string reason;
  bool operator==(const Skipped&) const = default;
};

struct Imported {
  std::filesystem::path folder;
  std::vector<Skipped> skipped;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// One line of ".zelv-gathered.json".
struct Gathered {
  std::filesystem::path from;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t modified = 0;  // whole seconds since 1970; 0 when unknown
  bool operator==(const Gathered&) const = default;
};
QUOR_JSON_RECORD(Gathered);

// Unpacks `zip` into a new folder under `parent`. Nothing is left behind on failure. Errors:
// Io at the archive or at a path being made; UnsafeArchive for anything but a regular file (a
// named pipe is never waited on), an unreadable or damaged archive, too many entries, a zip bomb,
// an entry past the limits or one that can't be copied out; Message when the drive has too little
// room. A zip bomb is an entry, or the whole archive, expanding more than `max_ratio` past 100 MiB
// (judged on the declared sizes, with no compressed size taken as more than the archive holds,
// and again on the bytes really read and written), or an entry reading data another entry used.
// Entries that are encrypted, compressed in a way the reader lacks, or that need a folder where a
// file was already extracted, are skipped with their reason.
[[nodiscard]] Result<Imported> extract_zip(const std::filesystem::path& zip,
                                           const std::filesystem::path& parent, const ZipLimits& limits);
// The same for the archive's bytes in `zip`; the new folder is named after the source's file, or
// "Import" over memory. Errors: as above, the Io errors at the source's path.
[[nodiscard]] Result<Imported> extract_zip(const bytes::Source& zip, const std::filesystem::path& parent,
                                           const ZipLimits& limits);

// Copies the audio and MIDI files among `paths` into a new folder under `parent`, or returns
// the folder an earlier identical choice made. Errors: Io at a source or the folder; Message
// "None of those is an audio file Zelv can read (…)." with the first reasons, when nothing was usable.
[[nodiscard]] Result<Imported> gather_files(const std::vector<std::string>& paths,
                                            const std::filesystem::path& parent);

// Makes a new empty folder under `parent` named after `wanted` (made safe), "{} (1)" ... up to
// "{} (9999)" when taken. Errors: Io; Internal "could not find a free folder name".
[[nodiscard]] Result<std::filesystem::path> fresh_folder(const std::filesystem::path& parent,
                                                         std::string_view wanted);

// Operating-system clutter: any "__MACOSX" component, or a last component "._*", ".DS_Store"
// or "Thumbs.db".
[[nodiscard]] bool is_clutter(std::string_view name);

// The unsafe-archive error for an entry whose bytes could not be copied out:
// "{name} couldn't be extracted ({description} (os error {n}))".
[[nodiscard]] QuorError not_extracted(std::string_view name, const error::IoError& cause);

// The stored name as a relative path, or nothing when it holds a NUL, starts at a root or a
// drive, or climbs above its start with "..".
[[nodiscard]] std::optional<std::filesystem::path> enclosed_name(std::string_view stored);

}  // namespace quor_core::archive
