/*
 * Decides which files may be served and turns pieces of an HTTP request into checked values.
 * `AssetScope` holds the granted folders behind a mutex: `allow` adds them, and `permit` resolves
 * a requested path and compares it with them. The other functions keep no state; they work out the
 * byte range, the content type and the decoded path. Malformed input never throws here by design
 * of the return values: it yields an empty optional, the whole file or a general type.
 */
#include "app/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

#include "quor-core/base/text.hpp"

namespace quor_app::shell {

namespace fs = std::filesystem;

namespace {

// True when `root` is `path` or one of its leading folders, compared component by component.
bool is_within(const fs::path& path, const fs::path& root) {
  // Comparing components rather than characters keeps "/a/bc" out of the root "/a/b", which a
  // plain prefix test would let in.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty component of a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops early and is refused, as are a sign and a number
  // too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void AssetScope::allow(const fs::path& folder) {
  // A relative folder is ignored without any report to the caller.
  if (!folder.is_absolute()) return;
  // Both the cleaned-up spelling and the resolved path are kept. `permit` compares resolved paths,
  // so the second is the one that matches when the folder is reached through a link; if the folder
  // can't be resolved, only the first is stored.
  std::vector<fs::path> add{folder.lexically_normal()};
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (!ec) add.push_back(real);
  std::lock_guard lock(mutex_);
  for (auto& p : add) {
    if (std::find(roots_.begin(), roots_.end(), p) == roots_.end()) roots_.push_back(std::move(p));
  }
}

std::optional<fs::path> AssetScope::permit(const fs::path& requested) const {
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Links and ".." are resolved before the comparison, so a link inside a granted folder that
  // leads outside is judged by its target. A missing file fails here. Callers should open the
  // returned path, not the requested one.
  fs::path real = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(real, ec) || ec) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& root : roots_) {
    if (is_within(real, root)) return real;
  }
  return std::nullopt;
}

AssetScope& asset_scope() {
  static AssetScope scope;
  return scope;
}

// A header that can't be understood, or that lists several ranges, gets the whole file; a
// well-formed range that lies outside the file is unsatisfiable.
RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
  RangeAnswer whole{RangeAnswer::Kind::whole, 0, size};
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit)) return whole;
  std::string_view spec = trim(header.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim(spec.substr(0, dash));
  std::string_view last_text = trim(spec.substr(dash + 1));
  RangeAnswer none{RangeAnswer::Kind::unsatisfiable, 0, 0};
  if (first_text.empty()) {  // "bytes=-N": the last N bytes
    auto n = parse_number(last_text);
    if (!n) return whole;
    if (*n == 0 || size == 0) return none;
    // Asking for more than there is gives the full file as a partial answer: "bytes=-50" of 10
    // bytes yields first 0, length 10.
    std::uint64_t length = std::min(*n, size);
    return {RangeAnswer::Kind::partial, size - length, length};
  }
  auto first = parse_number(first_text);
  if (!first) return whole;
  // Guards against `size - 1` wrapping round for an empty file.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = parse_number(last_text);
    // The end is compared before it is cut to the file size, so "5-2" counts as malformed while
    // "20-30" of 10 bytes goes on to be unsatisfiable.
    if (!l || *l < *first) return whole;
    last = std::min(*l, last);
  }
  // Must come before the subtraction below, which would wrap for a start beyond `last`.
  if (*first >= size) return none;
  // Both ends are inclusive, hence the 1: "8-50" of 10 bytes has `last` cut to 9 and gives length
  // 2.
  return {RangeAnswer::Kind::partial, *first, last - *first + 1};
}

std::string_view content_type_for(std::string_view file_name) {
  // Keys must be lower case, as the extension is lowered before the search. The array size must
  // match the entries: a spare one would have an empty key and match a name ending in a dot.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> table{{
      {"html", "text/html"},      {"js", "text/javascript"},    {"mjs", "text/javascript"},
      {"css", "text/css"},        {"json", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},    {"woff", "font/woff"},        {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},      {"flac", "audio/flac"},       {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"},     {"m4a", "audio/mp4"},         {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},       {"opus", "audio/ogg"},        {"mp4", "video/mp4"},
      {"mov", "video/quicktime"}, {"txt", "text/plain"},
  }};
  auto slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.rfind('.');
  // A name whose only dot comes first, such as ".wav", counts as having no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string ext = quor_core::text::ascii_lower(file_name.substr(dot + 1));
  for (const auto& [key, type] : table) {
    if (key == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decode_url_path(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Both digits must exist, so "%4" at the end is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      int hi = hex_value(encoded[i + 1]);
      int lo = hex_value(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so "%00" is caught as well; a zero byte would cut the path short in
    // C calls such as `open`.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace quor_app::shell
