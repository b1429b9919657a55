/*
 * Turns a finished check of a delivery folder into a receipt on disk, and later finds such
 * receipts again and tests them for contradictions. The path out runs from a sorted listing of the
 * folder, through hashing on several threads, to a receipt built from the report and the hashes,
 * then to a JSON file and a plain-text twin sharing one number. The path back scans a folder and
 * loads each candidate in full before comparing or explaining it. Listing and hashing share the
 * caller's cancel flag; otherwise the functions hand on values, and the folder itself decides
 * which names are free and which receipt is newest.
 */
#include "quor-core/delivery/receipts/receipt_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/delivery/verdict.hpp"
#include "quor-core/json/record.hpp"

namespace quor_core::delivery::receipt {
namespace fs = std::filesystem;

namespace {

// Each file being hashed has its own buffer of this size, so memory grows with the number of files
// hashed at once, not with their length.
constexpr std::size_t kReadBlock = 1'048'576;
// Both the names written and the recognition of twins in `is_receipt_file` depend on this text. If
// it changes, twins already in folders under the old name get fingerprinted as delivered files.
constexpr std::string_view kBase = "Zelv check receipt";
constexpr int kMaxNumber = 999;

// Names computers add to folders on their own; none of them is part of a delivery.
bool is_left_out(std::string_view name) {
  // The listing applies this to folders too, so a folder whose name starts with a dot is skipped
  // with everything in it.
  return name.starts_with('.') || name == "Icon\r" || text::ascii_iequal(name, "Thumbs.db") ||
         text::ascii_iequal(name, "desktop.ini");
}

// Size and digest come from the same reads, so they describe the same bytes even if the file
// changes size after it was listed.
Result<HashedFile> hash_one(const fs::path& folder, const std::string& relative,
                            const std::atomic<bool>& cancel) {
  const fs::path path = folder / relative;
  if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
  // The listing accepted a regular file here. If a link has taken its name since, O_NOFOLLOW makes
  // the open fail instead of hashing whatever the link points to.
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(QuorError::io(path, error::IoError::from_errno(errno)));
  std::vector<std::byte> buffer(kReadBlock);
  hash::Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal can interrupt a read before any data arrives; that is no error, and the same read
      // is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(QuorError::io(path, error::IoError::from_errno(errno)));
    }
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
    // Only a read of zero bytes ends the file. A read shorter than the buffer is normal and just
    // adds the bytes it got.
    if (got == 0) break;
    sha.update(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(got)));
    total += static_cast<std::uint64_t>(got);
  }
  const auto digest = sha.finish();
  // A receipt is UTF-8 text: a name that isn't UTF-8 is written with its bad bytes replaced.
  return HashedFile{.path = text::lossy_utf8(relative), .bytes = total, .sha256 = hash::to_hex(digest)};
}

// Number 1 has no suffix: 1 gives "Zelv check receipt.txt" and 2 gives "Zelv check receipt
// (2).txt".
std::string numbered(int n, std::string_view extension) {
  return n == 1 ? fmt::format("{}.{}", kBase, extension) : fmt::format("{} ({}).{}", kBase, n, extension);
}

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  // A link whose target is gone still occupies its name, hence lstat. Errors other than "no such
  // file" also count as taken, so the writer moves on to another number.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The n of "Zelv check receipt (n).zelvcheck" or any "… (n).zelvcheck"; 1 without a number.
int receipt_number(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (!stem.ends_with(')')) return 1;
  const auto open = stem.rfind(" (");
  if (open == std::string::npos) return 1;
  int n = 0;
  const char* first = stem.data() + open + 2;
  const char* last = stem.data() + stem.size() - 1;
  const auto [end, ec] = std::from_chars(first, last, n);
  // The digits must fill the parentheses exactly: "Song (12)" gives 12, while "Song (2a)", "Song
  // ()" and a number too large for an int give 1.
  return ec == std::errc() && end == last && first != last ? n : 1;
}

}  // namespace

// Walks the tree with a stack of relative paths instead of recursion; the empty string stands for
// `folder` itself. An error or a cancel drops everything gathered so far.
Result<std::vector<std::string>> list_folder(const fs::path& folder, const std::atomic<bool>& cancel) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(QuorError::not_a_folder(folder));
  std::vector<std::string> kept;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string relative = std::move(stack.back());
    stack.pop_back();
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(QuorError::cancelled());
    const fs::path here = relative.empty() ? folder : folder / relative;
    fs::directory_iterator it(here, ec);
    if (ec) return std::unexpected(QuorError::io(here, error::IoError::from_error_code(ec)));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(QuorError::io(here, error::IoError::from_error_code(ec)));
      const std::string name = it->path().filename().string();
      if (is_left_out(name)) continue;
      std::error_code type_ec;
      // The status of the entry itself, not of a link's target: links are neither regular files
      // nor directories here, so they are dropped and can't lead the walk outside the folder or
      // round in a loop.
      const auto type = it->symlink_status(type_ec).type();
      if (type_ec) continue;
      std::string child = relative.empty() ? name : relative + "/" + name;
      if (type == fs::file_type::regular) {
        // Only files are tested as receipts; a folder whose name ends in ".zelvcheck" is still
        // walked.
        if (!is_receipt_file(child)) kept.push_back(std::move(child));
      } else if (type == fs::file_type::directory) {
        stack.push_back(std::move(child));
      }
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop. Without
    // this check a listing that broke off would pass for a complete one.
    if (ec) return std::unexpected(QuorError::io(here, error::IoError::from_error_code(ec)));
  }
  // Directory order is unspecified, so sorting is what makes two listings of the same files equal.
  std::ranges::sort(kept);
  return kept;
}

Result<std::vector<HashedFile>> hash_folder(const fs::path& folder, const std::atomic<bool>& cancel) {
  QUOR_TRY(const std::vector<std::string> kept, list_folder(folder, cancel));
  // hardware_concurrency may return 0 when the count is unknown; at least one worker is asked for.
  const parallel::Options options{.width = std::max(1u, std::thread::hardware_concurrency())};
  QUOR_TRY(auto hashed, parallel::map(kept, options, [&](const std::string& relative) {
             return hash_one(folder, relative, cancel);
           }));
  // Replaced bytes can move a name among the others: the list stays in byte order of its text.
  std::ranges::stable_sort(hashed, {}, &HashedFile::path);
  return hashed;
}

// `make` stores this value and `problems` computes it again, so both depend on `spec::to_text`
// giving the same text for the same spec. A change in that text makes receipts already written
// look edited.
std::string spec_sha256(const spec::DeliverySpec& spec) {
  // A specification that can't be saved has no text of its own: the empty text stands for it.
  const auto text = spec::to_text(spec);
  return hash::to_hex(hash::sha256(text ? std::string_view(*text) : std::string_view()));
}

namespace {

// What a verdict claims, read from its first words: the headlines of a passing check begin
// "Ready to send" or "Meets the spec", those of a failing one "Not ready" or "Doesn't meet".
enum class Claim : std::uint8_t { Pass, NoPass, Neither };

// `problems` compares this claim with the results. A verdict with any other opening is Neither and
// raises no complaint, so these prefixes have to follow the wording of the headlines.
Claim claim_of(std::string_view verdict) {
  if (verdict.starts_with("Ready to send") || verdict.starts_with("Meets the spec")) return Claim::Pass;
  if (verdict.starts_with("Not ready") || verdict.starts_with("Doesn't meet")) return Claim::NoPass;
  return Claim::Neither;
}

// Why the results don't bear out a pass, or empty when they do.
std::string against_pass(const Counts& counts, bool unchecked) {
  std::vector<std::string> why;
  if (counts.fail > 0) why.push_back(fmt::format("{} failed", text::count(counts.fail, "rule", "rules")));
  if (unchecked) why.emplace_back("part of the delivery wasn't checked");
  // With no reasons the joined text is empty, which `problems` takes to mean that a pass is borne
  // out.
  return text::join(why, " and ");
}

// Paths the file list holds more than once, each named once, in byte order. A receipt as made lists
// every file once; a second entry is an edit, and only one of the two could count in a comparison.
std::vector<std::string_view> repeated_paths(const std::vector<HashedFile>& files) {
  // These views point into the strings of `files`, so the result is usable only while that list
  // lives unchanged.
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.emplace_back(f.path);
  std::ranges::sort(paths);
  std::vector<std::string_view> repeated;
  // Sorting puts equal paths side by side. For a, a, a, b the second a is added, the third is
  // skipped because a is already last in `repeated`, and b has no equal neighbour. Starting at 1
  // also covers an empty list.
  for (std::size_t i = 1; i < paths.size(); ++i)
    if (paths[i] == paths[i - 1] && (repeated.empty() || repeated.back() != paths[i]))
      repeated.push_back(paths[i]);
  return repeated;
}

std::string repeated_line(const std::vector<std::string_view>& repeated) {
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> named;
  for (std::size_t i = 0; i < repeated.size() && i < kNamed; ++i)
    named.push_back(fmt::format("\"{}\"", repeated[i]));
  std::string list = text::join(named, ", ");
  // Five repeated paths give three quoted names and a count of the 2 others, which keeps the
  // sentence short.
  if (repeated.size() > kNamed)
    list += " and " + text::count(repeated.size() - kNamed, "other file", "other files");
  return fmt::format("It fingerprints {} twice or more: its file list was changed after the check.", list);
}

}  // namespace

// The tests don't stop at the first finding, so one edit can give several sentences.
std::vector<std::string> problems(const Receipt& r) {
  std::vector<std::string> out;
  // The hash is taken from the spec as parsed and written out again, not from the file's bytes, so
  // new spacing in the JSON alone is no mismatch.
  if (spec_sha256(r.spec) != r.spec_sha256)
    out.emplace_back(
        "Its spec was changed after the check: the spec it holds doesn't match the SHA-256 fingerprint it "
        "gives for it.");
  if (r.spec.name != r.spec_name || r.spec.revision != r.spec_revision || r.spec.id != r.spec_id)
    out.push_back(
        fmt::format("It names the spec \"{}\", revision {}, but the spec it holds is \"{}\", revision {}.",
                    r.spec_name, r.spec_revision, r.spec.name, r.spec.revision));
  // The tests for a pass below use these recounted numbers rather than the stated ones, so editing
  // the counts can't hide a failed rule.
  const Counts counted = tally(r.results);
  if (counted != r.counts)
    out.push_back(fmt::format("Its counts ({}) aren't those of its own rule results ({}).",
                              plain::counts_line(r.counts), plain::counts_line(counted)));
  const bool unchecked = std::any_of(r.results.begin(), r.results.end(),
                                     [](const RuleResult& x) { return leaves_part_unchecked(x); });
  const std::string no_pass = against_pass(counted, unchecked);
  if (r.passed && !no_pass.empty())
    out.push_back(fmt::format("It says the delivery passed, but its own rule results say {}.", no_pass));
  const Claim claim = claim_of(r.verdict);
  // With `passed` false and a verdict of "Ready to send" only this test speaks. With `passed` true
  // and a failed rule, the test of `passed` above speaks as well.
  if (claim == Claim::Pass && (!r.passed || !no_pass.empty()))
    out.push_back(
        fmt::format("Its verdict \"{}\" claims a pass that its own results don't bear out.", r.verdict));
  if (claim == Claim::NoPass && r.passed)
    out.push_back(fmt::format("Its verdict \"{}\" says the delivery didn't pass, but it's marked as passed.",
                              r.verdict));
  if (const auto repeated = repeated_paths(r.files); !repeated.empty())
    out.push_back(repeated_line(repeated));
  return out;
}

Receipt make(const DeliveryReport& report, std::vector<HashedFile> files, std::string zelv_version,
             std::string checked) {
  Receipt r;
  r.zelvcheck = 1;
  r.zelv_version = std::move(zelv_version);
  // `find_in` orders receipts by comparing this text, so it must put the largest unit first at
  // fixed width: "2026-03-01 14:05" sorts before "2026-03-02 09:00".
  r.checked = std::move(checked);
  r.delivery = document::folder_name(report);
  r.passed = report.passed;
  r.verdict = document::verdict(report);
  r.spec_name = report.spec.name;
  r.spec_revision = report.spec.revision;
  r.spec_id = report.spec.id;
  r.spec_origin = report.spec.origin ? spec::origin_line(*report.spec.origin) : std::string("Not stated");
  // Taken from the same spec that is copied in below, so `problems` finds the two in agreement.
  r.spec_sha256 = spec_sha256(report.spec);
  r.spec = report.spec;
  r.files = std::move(files);
  r.counts = report.counts;
  r.results = report.results;
  r.notes = report.notes;
  r.left_out = {std::string(kLeftOut)};
  r.trust = std::string(kTrust);
  return r;
}

namespace {

// Never more than the report's own headline says: a delivery where nothing failed but something
// wasn't measured or was left out passed, but not fully.
std::string_view result_word(const Receipt& r) {
  // Tested first, so a delivery that failed is never softened to "NOT A FULL PASS" because some
  // rules also weren't checked.
  if (!r.passed) return "DID NOT PASS";
  return r.counts.not_checked > 0 ? "NOT A FULL PASS" : "PASSED";
}

}  // namespace

// Built from the receipt alone, so the twin can't state anything the JSON lacks. The reverse isn't
// so: the whole spec and the cutdowns appear only in the JSON.
std::string to_text(const Receipt& r) {
  std::string out;
  auto line = [&](std::string_view text) {
    out += text;
    out += '\n';
  };
  line(fmt::format("ZELV CHECK RECEIPT: {}", r.delivery));
  line("");
  line(fmt::format("Result: {}", result_word(r)));
  line(r.verdict);
  line(plain::counts_line(r.counts));
  line("");
  line(fmt::format("Checked: {} with Zelv Audio {}", r.checked, r.zelv_version));
  line(r.spec_id.empty()
           ? fmt::format("Spec: {}, revision {}", r.spec_name, r.spec_revision)
           : fmt::format("Spec: {}, revision {} (id {})", r.spec_name, r.spec_revision, r.spec_id));
  line(fmt::format("Spec origin: {}", r.spec_origin));
  line(fmt::format("Spec SHA-256: {}", r.spec_sha256));
  line("");
  line(r.trust);
  line("");
  if (r.fixed) {
    line(fmt::format("FIXED BY ZELV (Make it pass, a fixed copy of \"{}\"; the original was not changed)",
                     r.fixed->from));
    for (const auto& entry : r.fixed->changes) line("- " + entry);
    if (!r.fixed->left_to_you.empty()) {
      line("Left to the sender (Zelv doesn't decide these):");
      for (const auto& entry : r.fixed->left_to_you) line("- " + entry);
    }
    for (const auto& entry : r.fixed->coming) line("- " + entry);
    line("");
  }
  line("RESULTS (every rule, including warnings and \"couldn't measure\")");
  for (const auto& result : r.results) {
    // Severity is shown for failed rules only; other outcomes are printed without it.
    const std::string severity = result.outcome == Outcome::Fail
                                     ? fmt::format(" ({})", severity_label(result.severity))
                                     : std::string();
    line(fmt::format("- {}{} | {} | {} | expected {} | found {}", outcome_label(result.outcome), severity,
                     rule_label(result.rule), result.subject, result.expected, result.found));
  }
  if (!r.notes.empty()) {
    line("");
    line("NOTES");
    for (const auto& note : r.notes) line("- " + note);
  }
  line("");
  line(fmt::format("FILES ({}, SHA-256)", r.files.size()));
  for (const auto& file : r.files)
    line(fmt::format("{}  {}  ({} bytes)", file.sha256, file.path, file.bytes));
  for (const auto& entry : r.left_out) {
    line("");
    line(entry);
  }
  return out;
}

Result<std::pair<fs::path, fs::path>> write(const Receipt& receipt, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(QuorError::not_a_folder(folder));
  // Calls the JSON writer directly because the one-argument `write` turns a failure into empty
  // text. Both texts are ready before any file is created, so a failure here leaves the folder
  // untouched.
  auto json_text = json::write(receipt, json::Layout::Pretty);
  if (!json_text) return std::unexpected(QuorError::message(json_text.error().text()));
  const std::string twin = to_text(receipt);
  const auto bytes = [](std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); };
  for (int n = 1; n <= kMaxNumber; ++n) {
    const fs::path json_path = folder / numbered(n, "zelvcheck");
    const fs::path text_path = folder / numbered(n, "txt");
    // Both names must be free so that the pair shares a number: a lone "Zelv check receipt.txt" is
    // enough to send both files to "(2)".
    if (exists_no_follow(json_path) || exists_no_follow(text_path)) continue;
    // Each name is created exclusively: another writer may take it between the look and the write.
    if (auto done = files::write_new(json_path, bytes(*json_text)); !done) {
      if (done.error().io_source().kind == error::IoKind::AlreadyExists) continue;
      return std::unexpected(std::move(done).error());
    }
    if (auto done = files::write_new(text_path, bytes(twin)); !done) {
      if (done.error().io_source().kind == error::IoKind::AlreadyExists) {
        std::error_code ignored;
        // The twin's name was taken after the look above, so the receipt just created is removed;
        // otherwise it would stay behind without its twin while the pair goes out under the next
        // number.
        fs::remove(json_path, ignored);
        continue;
      }
      return std::unexpected(std::move(done).error());
    }
    return std::pair{json_path, text_path};
  }
  return std::unexpected(QuorError::message(std::string(kTooManyReceipts)));
}

std::optional<fs::path> find_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  struct Found {
    fs::path path;
    std::string checked;
    int number = 1;
    fs::file_time_type modified;
  };
  std::optional<Found> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (path.filename().extension() != ".zelvcheck") continue;
    // Loading in full is needed to learn when the check was made, and it also passes over damaged
    // or newer receipts, so one bad file doesn't hide a good one.
    auto loaded = load(path);
    if (!loaded) continue;
    std::error_code time_ec;
    // Numbers compare as integers, so of two receipts from the same minute "(10)" beats "(2)",
    // which text order would reverse. A modification time that can't be read comes back as the
    // earliest possible one and loses the last tie.
    Found found{path, std::move(loaded->checked), receipt_number(path), fs::last_write_time(path, time_ec)};
    // The checked text is only as fine as a minute: the number a later receipt got, and then the
    // file's time, tell two of the same minute apart.
    if (!best || std::tie(found.checked, found.number, found.modified) >
                     std::tie(best->checked, best->number, best->modified))
      best = std::move(found);
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::optional<QuorError> why_none_loads(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> named;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    // If the type can't be read, is_directory gives false and the path stays in, so loading it can
    // supply the error to report.
    if (it->path().filename().extension() == ".zelvcheck" && !it->is_directory(kind))
      named.push_back(it->path());
  }
  // Sorted so that the error reported belongs to the same file each time, whatever order the
  // directory lists them in.
  std::ranges::sort(named);
  std::optional<QuorError> first;
  for (const auto& path : named) {
    auto loaded = load(path);
    // One good receipt is enough: an error already kept from an earlier name is dropped.
    if (loaded) return std::nullopt;
    if (!first) first = std::move(loaded.error());
  }
  return first;
}

// `list_folder` relies on this to keep receipts out of the fingerprints, so writing one doesn't
// alter the list it describes. Only the last part of the path counts.
bool is_receipt_file(std::string_view relative_path) noexcept {
  const auto slash = relative_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
  auto ends_with_ignoring_case = [&](std::string_view suffix) {
    // The length test must come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap, and substr would throw inside a noexcept function.
    return name.size() >= suffix.size() &&
           text::ascii_iequal(name.substr(name.size() - suffix.size()), suffix);
  };
  if (ends_with_ignoring_case(".zelvcheck")) return true;
  // The ending ignores letter case but the beginning doesn't: "Zelv check receipt (2).TXT"
  // matches, "zelv check receipt.txt" doesn't. Any text may stand between the two.
  return ends_with_ignoring_case(".txt") && name.size() >= kBase.size() && name.starts_with(kBase);
}

}  // namespace quor_core::delivery::receipt
