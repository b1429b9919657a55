/*
 * Turns typed titles into names a drive accepts, finds free places for them, and words sizes,
 * rates and errors for display. Text is decoded to code points, edited there and encoded again, so
 * a cut falls between characters. A writer passes a title through safe_name, the result through
 * unique_folder, and that name on to staging_for. Nothing is remembered between calls: which names
 * are taken is asked of the file system each time, and returning one does not reserve it.
 */
#include "quor-core/base/build_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::build {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxNameChars = 100;
// Drives take 255 bytes for one name; a name of letters that take three or four bytes each must
// still leave room for the number, the counter and the extension put around it.
constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxConfirmedChars = 120;

QuorError prefix(std::string_view name, QuorError error) {
  // Wrapping would turn a cancellation into an ordinary message, and is_cancelled() would no
  // longer be true for the caller.
  if (error.is_cancelled()) return error;
  return QuorError::message(fmt::format("{}: {}", name, error.display()));
}

std::u32string decode(std::string_view text) {
  const std::string valid = text::lossy_utf8(text);
  std::u32string out;
  out.reserve(valid.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(valid.size());
  while (i < length) {
    UChar32 c = 0;
    // Moves i past the sequence itself, so the loop has no step of its own; c is negative for a
    // malformed sequence.
    U8_NEXT(valid.data(), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

// Has to agree with what encode writes, since safe_name measures its byte limit with this.
std::size_t utf8_size(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// The pieces between runs of white space, joined by single spaces.
std::u32string collapse_white(std::u32string_view text) {
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : text) {
    if (is_white(c)) {
      // Held back until another visible character comes, so white space at either end is dropped:
      // "  a  b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// CON, PRN, AUX, NUL, and COM or LPT with one digit: names some file systems keep for devices.
bool reserved_device(std::u32string_view stem) {
  std::u32string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  if (upper == U"CON" || upper == U"PRN" || upper == U"AUX" || upper == U"NUL") return true;
  return upper.size() == 4 && (upper.starts_with(U"COM") || upper.starts_with(U"LPT")) && upper[3] >= U'0' &&
         upper[3] <= U'9';
}

}  // namespace

QuorError prefix_error_for_with_file(std::string_view name, QuorError error) {
  return prefix(name, std::move(error));
}

QuorError prefix_error_for_video_copy(std::string_view name, QuorError error) {
  return prefix(name, std::move(error));
}

std::string safe_name(std::string_view text) {
  std::u32string mapped = decode(text);
  // Done before collapsing, so that the spaces put in for control characters merge with their
  // neighbours.
  for (char32_t& c : mapped) {
    if (std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) {
      c = U'-';
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      c = U' ';
    }
  }
  std::u32string name = collapse_white(mapped);
  const auto first = name.find_first_not_of(U". ");
  // Past this point some other character exists, so the last one is found too and the length below
  // cannot wrap.
  if (first == std::u32string::npos) return "Untitled";
  name = name.substr(first, name.find_last_not_of(U". ") - first + 1);

  if (reserved_device(std::u32string_view(name).substr(0, name.find(U'.')))) name.push_back(U'_');
  if (name.size() > kMaxNameChars) {
    name.resize(kMaxNameChars);
    while (!name.empty() && is_white(name.back())) name.pop_back();
  }
  // The lambda adds up sizes by reference as find_if goes from the front, stopping at the first
  // character that would pass the limit: of 100 three-byte letters the 67th brings 201, so 66
  // stay, 198 bytes.
  std::size_t bytes = 0;
  const auto past = std::find_if(name.begin(), name.end(), [&](char32_t c) {
    bytes += utf8_size(c);
    return bytes > kMaxNameBytes;
  });
  if (past != name.end()) {
    name.erase(past, name.end());
    while (!name.empty() && is_white(name.back())) name.pop_back();
  }
  return encode(name);
}

std::pair<std::string, fs::path> unique_folder(const fs::path& parent, std::string_view name) {
  std::string candidate(name);
  for (std::uint64_t counter = 2;; ++counter) {
    fs::path path = parent / candidate;
    // A dangling link counts as taken too: nothing could be created there.
    struct stat st {};
    // Any failure ends the search, not just a missing entry; otherwise a path too long to examine
    // would be counted on without end.
    if (::lstat(path.c_str(), &st) != 0) return {std::move(candidate), std::move(path)};
    candidate = fmt::format("{} {}", name, counter);
  }
}

fs::path staging_for(const fs::path& folder, std::string_view name) {
  publish::sweep_leftovers(folder);
  return folder / publish::staging_name(name);
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  // A system call reads a path only up to its first NUL, so the answer could be for a different,
  // shorter path.
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  auto bytes = files::free_space(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

std::string human_bytes(std::uint64_t bytes) {
  const double gigabytes = static_cast<double>(bytes) / 1e9;
  if (gigabytes >= 1.0) return fmt::format("{:.1f} GB", gigabytes);
  const double megabytes = std::max(static_cast<double>(bytes) / 1e6, 1.0);
  return fmt::format("{:.0f} MB", megabytes);
}

std::string khz(std::uint32_t rate) {
  if (rate % 1000 == 0) return fmt::format("{} kHz", rate / 1000);
  // In whole tenths, so that a rate like 7350 Hz (7.35, not exact as a double) rounds as written.
  const std::uint64_t tenths = (static_cast<std::uint64_t>(rate) + 50) / 100;
  // 22050 gives 22100 / 100 = 221 tenths, so 22.1. The 64-bit sum keeps the added 50 from wrapping
  // near the largest rate.
  return fmt::format("{}.{} kHz", tenths / 10, tenths % 10);
}

std::optional<std::string> confirmed_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::u32string cleaned = collapse_white(decode(*text));
  if (cleaned.empty()) return std::nullopt;
  if (cleaned.size() > kMaxConfirmedChars) cleaned.resize(kMaxConfirmedChars);
  return encode(cleaned);
}

fs::path join_file_name(const fs::path& folder, fs::path path) {
  // The last component that says something: trailing separators and "." parts add nothing.
  fs::path last;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  // Joining ".." would lead out of folder, so it is treated like a path with no name.
  if (last.empty() || last == "..") return folder / "";
  return folder / last;
}

}  // namespace quor_core::build
