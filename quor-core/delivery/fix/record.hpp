// A fixed copy's two records and its removal: ".zelv/Make it pass.json" says what was fixed and
// marks the folder as a fixed copy; ".zelv/build.json" lists every file the run wrote with its
// size and hash, so that undo removes exactly those, and nothing the user changed or added. Both
// are written whole beside their place and renamed over it, so a failed write leaves the earlier
// record intact and undo still works.
//
//   QUOR_TRY_VOID(fix::write_manifest(folder, plan, {}));
//   QUOR_TRY(auto undone, fix::undo(folder));   // undone.removed, undone.folder_kept
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/audio/build_undo.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/base/error.hpp"
#include "quor-core/delivery/fix/plan.hpp"
#include "quor-core/model/build_records.hpp"

namespace quor_core::delivery::fix {

inline constexpr std::string_view kRecordPath = ".zelv/Make it pass.json";
inline constexpr std::string_view kNotFixedCopy =
    "This folder isn't a fixed copy Zelv made, so it won't be changed.";

// A WAV mix the finishing step couldn't give its measured loudness, with why.
struct BextSkip {
  std::string rel_path;
  std::string why;
};

// How the loudness step went: `written` of `eligible` WAV mixes, and the ones skipped.
struct BextTally {
  std::uint64_t written = 0;
  std::uint64_t eligible = 0;
  std::vector<BextSkip> skipped;
};

// What the plan did in words. What is left to the user holds the fixes left to them, then what the
// plan left out of the copy (old receipts aside). With a tally that skipped files, the loudness
// line says how many mixes got it ("on {n} of {m} WAV mixes") and each skipped mix gets a line
// left to the user.
[[nodiscard]] FixRecord record(const FixPlan& plan, const BextTally* bext = nullptr);

// Writes the record file into `folder`. Errors: Io at the record's path (the earlier one stays).
[[nodiscard]] Result<void> write_record_file(const std::filesystem::path& folder, const FixPlan& plan);

// Hashes of files already listed, kept by whoever rewrites a manifest several times: a file whose
// size, change time and inode are as they were keeps its hash instead of being read again.
struct HashMemo {
  struct Seen {
    std::uint64_t bytes = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;
    std::string hash;
  };
  std::map<std::string, Seen> seen;
};

// Measures `folder`/`rel` (following links) and gives its entry {rel, bytes, hash}. Errors: Io at
// the file.
[[nodiscard]] Result<build::ManifestFile> manifest_entry(const std::filesystem::path& folder, std::string rel,
                                                         HashMemo* memo = nullptr);

// Writes ".zelv/build.json": the kept planned files, the extras, the `extra_paths` lying inside
// `folder`, then the record file, measured several at a time. Errors: Io at a listed file that is
// missing or unreadable, or at the manifest; the previous manifest is then unchanged.
[[nodiscard]] Result<void> write_manifest(const std::filesystem::path& folder, const FixPlan& plan,
                                          const std::vector<std::filesystem::path>& extra_paths,
                                          HashMemo* memo = nullptr);

// Removes the fixed copy: what its manifest lists unchanged, then empty folders, then the folder
// when empty. Refused with kNotFixedCopy unless ".zelv" is a real folder (not a link) holding a
// regular record file; otherwise as `build::undo`.
[[nodiscard]] Result<build::Undone> undo(const std::filesystem::path& folder);

}  // namespace quor_core::delivery::fix
