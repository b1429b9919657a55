/*
 * Turns delivery specs into JSON text and back, on disk or in memory, and keeps their history as
 * they are edited. `load` vets the file and hands its text to `parse`; `save` goes through
 * `file_text` and `to_text`, and both directions refuse a spec with blocking problems. Revision,
 * origin, id and changelog are settled by `for_save` and `mark_changed`. `save` doesn't call
 * these, so an edited spec has to go through `for_save` first.
 */
#include "quor-core/delivery/spec/spec_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/spec/rule_changes.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::delivery::spec {

namespace {

constexpr std::size_t kMaxChangelog = 50;
constexpr std::string_view kNotASpec = "This isn't a Zelv delivery spec.";

// A quality block with everything off asks for nothing and so needs no higher marker. A numeric
// limit counts once it is set, even at 0.
bool quality_checks_something(const QualityRules& q) {
  return q.no_clipping || q.no_silent_files || q.no_limiting || q.no_dual_mono || q.max_dc_offset_pct ||
         q.min_headroom_db || q.min_correlation;
}

}  // namespace

// Tests run from the highest marker down and the first match wins: a spec with an id and an
// audiobook block gets 5, not 3. A new feature must be tested above the lower markers, or an older
// one in the same spec would hide it.
std::uint32_t marker_for(const DeliverySpec& s) {
  if (!s.id.empty() || !s.changelog.empty()) return 5;
  if (s.metadata &&
      (!s.metadata->required.empty() || s.metadata->valid_codes || !s.metadata->same_across_versions.empty()))
    return 4;
  if (s.audiobook) return 3;
  const bool loudness_extras = s.loudness && (s.loudness->max_short_term_lufs || s.loudness->max_range_lu ||
                                              s.loudness->min_range_lu || s.loudness->dialogue_gated);
  // A tolerance of -0 is no tolerance; a NaN one is not 0.
  const bool peak_tolerance = s.true_peak && s.true_peak->tolerance_db != 0;
  if ((s.quality && quality_checks_something(*s.quality)) || s.max_length_variance_frames ||
      s.stems_start_together || !s.severity.empty() || s.origin || loudness_extras || peak_tolerance)
    return 2;
  return 1;
}

// The marker is judged before the fields are read. A file from a newer Zelv is then told to
// update, instead of being called damaged for fields that can't be read here.
Result<DeliverySpec> parse(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(QuorError::message(std::string(kNotJsonSpec)));
  const json::Value* marker = value->is_object() ? value->find("zelvspec") : nullptr;
  // A missing marker, one of another type such as text, and 0 all end in the same message.
  const auto* number = marker != nullptr ? std::get_if<std::uint64_t>(&marker->data) : nullptr;
  if (number == nullptr || *number == 0) return std::unexpected(QuorError::message(std::string(kNotASpec)));
  if (*number > kNewestMarker)
    return std::unexpected(
        QuorError::message("This spec was made by a newer version of Zelv. Update Zelv to open it."));
  auto spec = json::read_value<DeliverySpec>(*value);
  if (!spec)
    return std::unexpected(QuorError::message(
        fmt::format("This delivery spec is damaged or incomplete: {}.", spec.error().text())));
  // Uses the blocking list, so a spec with an unknown loudness preset still opens.
  if (auto blocking = blocking_problems(*spec); !blocking.empty())
    return std::unexpected(QuorError::message(text::join(blocking, " ")));
  spec->zelvspec = static_cast<std::uint32_t>(*number);
  return std::move(*spec);
}

Result<DeliverySpec> load(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(error::io_error_at_errno(path));
  // A pipe or a device would pass the size test and could hang the reader: only files are read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(QuorError::message("That isn't a delivery spec file."));
  constexpr std::string_view kTooBig = "That file is too big to be a delivery spec.";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSpecBytes)
    return std::unexpected(QuorError::message(std::string(kTooBig)));
  // The limit is passed again because the file may have grown since `stat` looked at it.
  QUOR_TRY(auto bytes, files::read_text(path, kMaxSpecBytes, kTooBig));
  const std::string_view text = bytes;
  if (!text::is_valid_utf8(text))
    return std::unexpected(
        error::io_error_at(path, error::IoError::made(error::IoKind::Other, "it isn't UTF-8 text")));
  return parse(text);
}

// The marker is worked out afresh on a copy, so whatever `zelvspec` the caller's spec holds is
// neither trusted nor changed.
Result<std::string> to_text(const DeliverySpec& spec) {
  if (auto blocking = blocking_problems(spec); !blocking.empty())
    return std::unexpected(QuorError::message(text::join(blocking, " ")));
  DeliverySpec copy = spec;
  copy.zelvspec = marker_for(spec);
  std::string text = to_pretty(copy);
  text += '\n';
  return text;
}

// The size is taken from the finished text, with its indentation and last newline, since that is
// what `load` will measure.
Result<std::string> file_text(const DeliverySpec& spec) {
  QUOR_TRY(auto text, to_text(spec));
  // A file over what `load` reads would be written and then never open again: not here, nor for
  // whoever it is shared with.
  if (text.size() > kMaxSpecBytes)
    return std::unexpected(QuorError::message(
        "This spec is too big to save: Zelv opens delivery specs of up to 256 KB. Shorten its notes."));
  return text;
}

// The text is complete and checked before the path is touched, so a refused spec leaves an
// existing file as it was.
Result<void> save(const std::filesystem::path& path, const DeliverySpec& spec) {
  QUOR_TRY(auto text, file_text(spec));
  return files::write_replacing(path, text);
}

// With no earlier spec there is nothing to compare, so only an id is filled in and the revision
// stays as given.
DeliverySpec for_save(const std::optional<DeliverySpec>& earlier, DeliverySpec edited,
                      std::string_view today) {
  if (earlier) return mark_changed(*earlier, std::move(edited), today);
  if (edited.id.empty()) edited.id = new_id(edited.name);
  return edited;
}

DeliverySpec mark_changed(const DeliverySpec& earlier, DeliverySpec edited, std::string_view today) {
  // Taken before the edits below, and blind to bookkeeping, so a copy that differs only in id or
  // changelog isn't a change of the spec.
  const bool same = without_bookkeeping(earlier) == without_bookkeeping(edited);
  if (!edited.origin && earlier.origin) edited.origin = earlier.origin;
  const bool origins_differ = edited.origin != earlier.origin;
  // Stamped on the first change only. An official revision 3 becomes revision 4, based on 3; the
  // next edit makes revision 5, and the origin still says 3 and the first day.
  if (!same && edited.origin && !edited.origin->changed_by_you) {
    edited.origin->changed_by_you = true;
    edited.origin->changed_on = std::string(today);
    edited.origin->based_on_revision = earlier.revision;
  }
  // Moves past the earlier revision but never lowers a higher one: earlier 4 with edited 4 gives
  // 5, with edited 9 stays 9. A changed origin alone is enough to move it.
  if (!same || origins_differ) edited.revision = std::max(earlier.revision + 1, edited.revision);
  if (edited.id.empty()) edited.id = earlier.id;
  // An edited copy with a shorter changelog has lost history, so the earlier one is put back
  // before the new entry is added.
  if (edited.changelog.size() < earlier.changelog.size()) edited.changelog = earlier.changelog;
  if (!same) {
    auto changes = revisions::rule_changes(earlier, edited);
    if (!changes.empty()) {
      // Any entry already there for this revision is replaced, so the new one doesn't stand beside
      // it.
      std::erase_if(edited.changelog, [&](const SpecChange& c) { return c.revision == edited.revision; });
      edited.changelog.push_back(
          SpecChange{.revision = edited.revision, .date = std::string(today), .changes = std::move(changes)});
      // New entries go at the end, so the oldest are cut from the front: 51 entries lose the
      // first.
      if (edited.changelog.size() > kMaxChangelog)
        edited.changelog.erase(
            edited.changelog.begin(),
            edited.changelog.begin() + static_cast<std::ptrdiff_t>(edited.changelog.size() - kMaxChangelog));
    }
  }
  if (edited.id.empty()) edited.id = new_id(edited.name);
  return edited;
}

// The same name gives a new id on each call. The counter separates calls made within one clock
// tick, and the process id separates programs running at once. Relaxed order is enough, as each
// call needs only a number of its own.
std::string new_id(std::string_view seed) {
  static std::atomic<std::uint64_t> counter{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const std::string text = fmt::format("{}|{}|{}|{}", seed, nanos, static_cast<long long>(::getpid()), n);
  return "spec-" + hash::hex_prefix(hash::sha256(text), 16);
}

}  // namespace quor_core::delivery::spec
