#include "quor-core/documents/share_spec.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/review/share.hpp"

namespace quor_core::delivery::share_spec {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::string copied;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = text::next_code_point(name, pos);
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
        c == '|')
      copied += '-';
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      copied += ' ';
    else
      text::append_utf8(copied, c);
  }
  const std::string_view trimmed = text::trim_white_space(trim_dots(text::trim_white_space(copied)));
  if (trimmed.empty()) return "Delivery spec";
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < trimmed.size() && count < 80; ++count)
    text::append_utf8(out, text::next_code_point(trimmed, pos));
  return out;
}

Result<SharePackage> write_package(const fs::path& destination, std::string_view base,
                                   const std::vector<PackageFile>& files) {
  std::error_code ec;
  if (!fs::is_directory(destination, ec)) return std::unexpected(QuorError::not_a_folder(destination));

  // The folder is made here and now, never taken over: a name in use, or whose zip is, moves on.
  fs::path folder;
  for (unsigned n = 1;; ++n) {
    if (n > 10'000)
      return std::unexpected(QuorError::io(destination / base, error::IoError::from_errno(EEXIST)));
    const fs::path candidate = destination / (n == 1 ? std::string(base) : fmt::format("{} {}", base, n));
    fs::path zip = candidate;
    zip += ".zip";
    if (present(candidate) || present(zip)) continue;
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      folder = candidate;
      break;
    }
    if (errno != EEXIST) return std::unexpected(QuorError::io(candidate, error::IoError::from_errno(errno)));
  }

  SharePackage package;
  package.folder = folder;
  for (const PackageFile& file : files) {
    const fs::path path = folder / file.name;
    if (auto written = files::write_new(path, std::as_bytes(std::span(file.bytes))); !written) {
      // Only what this call wrote goes; the folder itself only when that leaves it empty.
      for (const fs::path& done : package.files) ::unlink(done.c_str());
      ::rmdir(folder.c_str());
      return std::unexpected(std::move(written.error()));
    }
    package.files.push_back(path);
  }
  QUOR_TRY(package.zip, share::zip_deflated(folder));
  return package;
}

}  // namespace quor_core::delivery::share_spec
