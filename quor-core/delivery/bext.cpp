/*
 * Copies a delivery's WAV files into a newly made folder and writes each file's measured loudness
 * into its copy. write_copies settles the folder first, then takes the report's files in order:
 * each passes the format, loudness and path checks or is listed as skipped, and is then staged,
 * tagged, compared with its source and given its final name. Failing to make a folder ends the run
 * with an error, while a failure in a single copy only adds to the skipped list.
 */
#include "quor-core/delivery/bext.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/io.hpp"

namespace quor_core::delivery::bext {

namespace {

namespace fs = std::filesystem;

bool is_wav_family(const FileFacts& f) {
  return f.format_label == "WAV" || f.format_label == "RF64" || f.format_label == "BW64" ||
         f.format_label == "Wave64";
}

}  // namespace

metadata::riff::BextLoudness loudness_of(const FileFacts& f) {
  metadata::riff::BextLoudness loudness;
  loudness.value = f.lufs;
  loudness.max_true_peak = f.true_peak_dbtp;
  if (f.quality) {
    loudness.range = f.quality->loudness_range_lu;
    loudness.max_momentary = f.quality->momentary_max_lufs;
    loudness.max_short_term = f.quality->short_term_max_lufs;
  }
  return loudness;
}

Result<BextCopies> write_copies(const DeliveryReport& report, const fs::path& output) {
  // filename() is empty for "/" and for a path ending in a slash, and "." or ".." would make a
  // poor folder name, hence the fallback.
  const fs::path root_name = report.root.filename();
  const std::string name = root_name.empty() || root_name == "." || root_name == ".."
                               ? "Delivery"
                               : text::lossy_utf8(root_name.native());
  const std::string base = fmt::format("{} with loudness", name);

  // Links and ".." are resolved on both sides: a folder reached through a link into the delivery
  // is inside it.
  if (files::resolved_within(output / base, report.root))
    return std::unexpected(
        QuorError::message("Choose a folder outside the delivery: Zelv never writes into it."));

  // A new folder every time: one that already exists (perhaps holding someone's files) is never
  // written into.
  BextCopies out;
  for (int n = 1;; ++n) {
    const fs::path candidate = output / (n == 1 ? base : fmt::format("{} {}", base, n));
    // mkdir fails on an existing name, so testing for the name and claiming it are one step.
    // create_directories would accept the existing folder.
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      out.folder = candidate;
      break;
    }
    // Only a taken name leads to another try, up to the suffix " 999"; other errors, such as a
    // missing output folder, end the run at once.
    if (errno != EEXIST || n >= 999) return std::unexpected(error::io_error_at_errno(candidate));
  }

  for (const auto& f : report.files) {
    const auto& p = f.rel_path;
    if (!is_wav_family(f)) {
      out.skipped.push_back({p, "not a WAV (bext is a WAV chunk)"});
      continue;
    }
    if (!f.lufs) {
      out.skipped.push_back({p, "loudness wasn't measured (too quiet, or the spec has no loudness rules)"});
      continue;
    }
    // The relative path comes back from the interface with the report: it must stay inside both
    // the delivery and the new folder.
    auto source = files::contained_path(report.root, p);
    // A failed source is carried over into destination, and the line that reports the skip picks
    // whichever of the two failed first.
    auto destination = source ? files::contained_path(out.folder, p) : source;
    if (!source || !destination) {
      out.skipped.push_back({p, (source ? destination : source).error().display()});
      continue;
    }
    const fs::path parent = destination->parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(error::io_error_at(parent, ec));
    const metadata::riff::BextLoudness loudness = loudness_of(f);
    // The lambda gives QUOR_TRY something to return from, so an error ends this copy and not the
    // whole run.
    auto copied = [&]() -> Result<void> {
      QUOR_TRY(auto staged, publish::Staged::file(parent, destination->filename().native()));
      QUOR_TRY_VOID(staged.close());
      QUOR_TRY_VOID(metadata::riff::write_wav_loudness(*source, staged.path(), loudness));
      if (metadata::apply::internal::after_tagging) metadata::apply::internal::after_tagging(staged.path());
      // This proof has to come before keep, so that a copy whose audio differs from the source
      // never gets its final name. It also comes after the hook, and so covers what the hook did
      // to the staged file.
      QUOR_TRY_VOID(staged.prove_audio(&metadata::stored_audio_hash, *source,
                                       "the copy's audio didn't match the original"));
      QUOR_TRY_VOID(staged.keep(*destination));
      return {};
    }();
    if (!copied) {
      out.skipped.push_back({p, copied.error().display()});
      continue;
    }
    out.written.push_back(p);
  }
  return out;
}

}  // namespace quor_core::delivery::bext
