/*
 * Remembers in a JSON file which files a delivery check was made on, with their sizes and times,
 * and tells later whether the folder still matches. stamp_files takes the listing, keep_stamp
 * stores it with the report's key, and unchanged_since_check reads it back, lists the folder again
 * and compares. The listing has to come before the check's own reading; otherwise a file changed
 * during the check would be stamped in its new state though the check read the old one. A stamp
 * that is missing, unreadable or of another report counts as a changed folder, not as an error.
 */
#include "app/delivery/stamp.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/bext.hpp"
#include "quor-core/delivery/receipts/receipt_files.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/json/record.hpp"

namespace quor_app::delivery {

namespace fs = std::filesystem;
namespace json = quor_core::json;
using quor_core::QuorError;
using quor_core::Result;
using quor_core::delivery::DeliveryReport;

const json::Table& json_table(const StampedFile*) {
  // clang-format off
  static const json::Record<StampedFile> t = json::record<StampedFile>("StampedFile")
      .field<&StampedFile::path>("path")
      .field<&StampedFile::bytes>("bytes")
      .field<&StampedFile::mtime_ns>("mtimeNs")
      .field<&StampedFile::ctime_ns>("ctimeNs");
  // clang-format on
  return t;
}

const json::Table& json_table(const CheckStamp*) {
  // clang-format off
  static const json::Record<CheckStamp> t = json::record<CheckStamp>("CheckStamp")
      .field<&CheckStamp::root>("root")
      .field<&CheckStamp::report>("report")
      .field<&CheckStamp::files>("files");
  // clang-format on
  return t;
}

namespace {

constexpr std::string_view kFolder = "Delivery checks";
constexpr std::uint64_t kMaxStampBytes = 64ull << 20;

// Seconds are widened to 64 bits before the multiplication, so it can't overflow in a narrower
// type: 2 s and 5 ns give 2,000,000,005.
std::int64_t nanos(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// One stamp file per checked folder, named after the folder's path.
std::optional<fs::path> stamp_path(const AppHandle& app, const fs::path& root) {
  auto dir = data_dir(app);
  if (!dir) return std::nullopt;
  // The hash turns a path of any length, slashes included, into a file name of 32 hex digits. The
  // path is hashed as spelled, so "/a/b" and "/a/b/" lead to different stamps.
  const auto digest = quor_core::hash::sha256(std::string_view(root.native()));
  return *dir / std::string(kFolder) / (quor_core::hash::to_hex(digest).substr(0, 32) + ".json");
}

// The zero byte after each text keeps neighbours apart: without it "ab", "c" and "a", "bc" would
// feed the same bytes to the hash.
void add(quor_core::hash::Sha256& sha, std::string_view text) {
  sha.update(std::span<const std::byte>(reinterpret_cast<const std::byte*>(text.data()), text.size()));
  const std::byte end{0};
  sha.update(std::span<const std::byte>(&end, 1));
}

}  // namespace

Result<std::vector<StampedFile>> stamp_files(const fs::path& root, const std::atomic<bool>& cancel) {
  QUOR_TRY(auto listed, quor_core::delivery::receipt::list_folder(root, cancel));
  std::vector<StampedFile> out;
  out.reserve(listed.size());
  for (auto& rel : listed) {
    const fs::path path = root / rel;
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. One failure ends the whole listing,
    // since a shorter list would pass for a folder with fewer files.
    if (::lstat(path.c_str(), &st) != 0)
      return std::unexpected(QuorError::io(path, quor_core::error::IoError::from_errno(errno)));
    // Kept as text, so that a stamp with a name that isn't UTF-8 reads back as it was written.
    out.push_back(StampedFile{.path = quor_core::text::lossy_utf8(rel),
                              .bytes = static_cast<std::uint64_t>(st.st_size),
                              .mtime_ns = nanos(st.st_mtim),
                              .ctime_ns = nanos(st.st_ctim)});
  }
  // In the order of the fingerprints, which sort the names as text.
  std::ranges::stable_sort(out, {}, &StampedFile::path);
  return out;
}

// The order and form of the pieces are part of the key. Changing either makes stamps already on
// disk stop matching, and their folders then need a new check.
std::string report_key(const DeliveryReport& report) {
  quor_core::hash::Sha256 sha;
  add(sha, report.root.native());
  // Each file with the loudness measured in it, which copies with loudness record as it stands.
  for (const auto& f : report.files) {
    add(sha, f.rel_path);
    const auto loudness = quor_core::delivery::bext::loudness_of(f);
    // A missing value still adds "none", so each file fills five places and a lone range can't be
    // taken for a lone peak.
    for (const auto& v : {loudness.value, loudness.range, loudness.max_true_peak, loudness.max_momentary,
                          loudness.max_short_term})
      add(sha, v ? fmt::format("{}", *v) : std::string("none"));
  }
  // Everything a receipt states about the check: the spec it copies, whether it passed, its
  // counts and notes, and each result as the receipt lists it.
  add(sha, quor_core::delivery::receipt::spec_sha256(report.spec));
  add(sha, report.passed ? "passed" : "not passed");
  const auto& c = report.counts;
  for (const auto n : {c.pass, c.fail, c.warn, c.not_checked, c.fail_warning_only})
    add(sha, std::to_string(n));
  for (const auto& note : report.notes) add(sha, note);
  add(sha, quor_core::delivery::document::verdict(report));
  for (const auto& r : report.results) {
    // Enums go in by number, so renumbering their values changes the key too.
    add(sha, std::to_string(static_cast<int>(r.rule)));
    add(sha, std::to_string(static_cast<int>(r.outcome)));
    add(sha, std::to_string(static_cast<int>(r.severity)));
    add(sha, r.subject);
    add(sha, r.expected);
    add(sha, r.found);
  }
  const auto digest = sha.finish();
  return quor_core::hash::to_hex(digest);
}

// A later check of the same folder replaces the file, after which a report with a different key
// finds no stamp.
void keep_stamp(const AppHandle& app, const DeliveryReport& report, std::vector<StampedFile> files) {
  const auto path = stamp_path(app, report.root);
  if (!path) return;
  const CheckStamp stamp{.root = quor_core::text::lossy_utf8(report.root.native()),
                         .report = report_key(report),
                         .files = std::move(files)};
  auto text = json::write(stamp);
  if (!text) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return;
  (void)quor_core::files::write_replacing(*path, *text);
}

std::optional<std::vector<StampedFile>> stamped_by_check(const AppHandle& app, const DeliveryReport& report) {
  const auto path = stamp_path(app, report.root);
  if (!path) return std::nullopt;
  auto bytes = quor_core::files::read_text(*path, kMaxStampBytes);
  if (!bytes) return std::nullopt;
  auto stamp = json::read_text<CheckStamp>(*bytes);
  if (!stamp || stamp->report != report_key(report)) return std::nullopt;
  return std::move(stamp->files);
}

Result<bool> unchanged_since_check(const AppHandle& app, const DeliveryReport& report,
                                   const std::atomic<bool>& cancel) {
  const auto stamped = stamped_by_check(app, report);
  if (!stamped) return false;
  auto now = stamp_files(report.root, cancel);
  if (!now) {
    // Only cancelling is passed on. Any other failure, such as a file vanishing during the
    // listing, means the folder can't be shown to be unchanged.
    if (now.error().is_cancelled()) return std::unexpected(std::move(now).error());
    return false;
  }
  // Compares length, order and all four fields. Both lists were sorted by stamp_files, so an added
  // file or a new time alone gives false.
  return *now == *stamped;
}

bool same_files(const std::vector<StampedFile>& stamped,
                const std::vector<quor_core::delivery::receipt::HashedFile>& hashed) {
  if (stamped.size() != hashed.size()) return false;
  // Goes index by index, so `hashed` must be in the stamp's order. Its paths get the same lossy
  // conversion as the stamped ones, or a name that isn't UTF-8 would never match.
  for (std::size_t i = 0; i < stamped.size(); ++i)
    if (stamped[i].path != quor_core::text::lossy_utf8(hashed[i].path) || stamped[i].bytes != hashed[i].bytes)
      return false;
  return true;
}

}  // namespace quor_app::delivery
