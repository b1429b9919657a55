#include "quor-core/library/scan.hpp"

#include "quor-core/base/text.hpp"

namespace quor_core::scan {

namespace {
std::string joined(const std::filesystem::path& p) {
  std::string out;
  for (const auto& part : p) {
    if (part.empty()) continue;
    const std::string piece = text::lossy_utf8(part.native());
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
  }
  return out;
}
}  // namespace

bool is_skipped_dir(std::string_view name) noexcept {
  for (std::string_view s : {".git", ".svn", "__MACOSX", ".Trashes", ".fseventsd", "$RECYCLE.BIN",
                             ".Spotlight-V100", "System Volume Information"})
    if (name == s) return true;
  return false;
}

std::string relative(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return joined(path);
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return joined(rest);
}

}  // namespace quor_core::scan
