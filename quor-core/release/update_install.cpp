#include "quor-core/release/update_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/syscmd.hpp"

namespace quor_core::update {

namespace fs = std::filesystem;

namespace {

QuorError say(std::string sentence) { return QuorError::message(std::move(sentence)); }

std::string os_text(int code) { return plain_io(error::IoError::from_errno(code)); }

void remove_quietly(const fs::path& path) { (void)files::remove_no_follow(path); }

bool is_plain_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_marker(const fs::path& folder) {
  struct stat st {};
  const fs::path marker = folder / kUnitMarker;
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto bytes = files::read_whole(marker, 4096);
  return bytes &&
         std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == kUnitMarkerText;
}

}  // namespace

std::vector<std::string> curl_arguments(std::string_view url, std::string_view max_time,
                                        std::uint64_t max_bytes, const fs::path& output,
                                        const FetchSettings& settings) {
  std::vector<std::string> args = {"-q",
                                   "--proto",
                                   "=https",
                                   "--proto-redir",
                                   "=https",
                                   "--max-redirs",
                                   "5",
                                   "--max-filesize",
                                   std::to_string(max_bytes),
                                   "-A",
                                   std::string(kUserAgent),
                                   "-fsSL",
                                   "--max-time",
                                   std::string(max_time)};
  if (settings.ca_file) {
    args.emplace_back("--cacert");
    args.push_back(settings.ca_file->native());
  }
  if (!output.empty()) {
    args.emplace_back("--retry");
    args.emplace_back("2");
    args.emplace_back("-o");
    args.push_back(output.native());
  }
  // "--" keeps an address from being read as an option.
  args.emplace_back("--");
  args.emplace_back(url);
  return args;
}

std::optional<Manifest> fetch_manifest(std::string_view url, const FetchSettings& settings) {
  auto curl = syscmd::system_command("curl");
  if (!curl) return std::nullopt;
  curl->arguments = curl_arguments(url, "8", kMaxManifestBytes, {}, settings);
  auto out = syscmd::run_captured(*curl, {});
  if (!out || out->exit_code != 0) return std::nullopt;
  auto manifest = parse(out->standard_output);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

Result<void> download(std::string_view url, const fs::path& destination, std::uint64_t max_bytes,
                      const FetchSettings& settings) {
  auto failed = [] { return std::unexpected(say(std::string(kDownloadFailed))); };
  auto curl = syscmd::system_command("curl");
  if (!curl) return failed();
  // A fresh name nobody else uses; curl writes into it and it only takes the real name whole.
  std::string pattern =
      (destination.parent_path() / fmt::format(".{}.part-XXXXXX", destination.filename().native())).native();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return failed();
  ::close(fd);
  const fs::path temporary = pattern;
  curl->arguments = curl_arguments(url, "900", max_bytes, temporary, settings);
  auto out = syscmd::run_captured(*curl, {});
  if (!out || out->exit_code != 0 || ::rename(temporary.c_str(), destination.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return failed();
  }
  return {};
}

std::string download_name(std::string_view version, std::string_view url) {
  std::string name(version);
  for (char& c : name)
    if (c == '/') c = '_';
  std::string tail(url.substr(url.rfind('/') == std::string_view::npos ? 0 : url.rfind('/') + 1));
  for (char& c : tail)
    if (c == ':' || c == '\\') c = '_';
  return name + "-" + tail;
}

std::optional<fs::path> install_unit_of(const fs::path& executable) {
  const fs::path unit = executable.parent_path().parent_path();
  if (unit.empty() || unit == unit.root_path() || !is_plain_folder(unit) || !is_marker(unit))
    return std::nullopt;
  return unit;
}

bool can_replace(const fs::path& unit) {
  const fs::path parent = unit.parent_path();
  return !parent.empty() && ::access(unit.c_str(), W_OK) == 0 && ::access(parent.c_str(), W_OK) == 0;
}

Result<void> install_archive(const fs::path& archive, const fs::path& unit, std::string_view download_page) {
  const fs::path parent = unit.parent_path();
  if (parent.empty() || unit.filename().empty())
    return std::unexpected(say(std::string(kNotInstalledFolder)));
  std::string pattern = (parent / fmt::format("{}{}-XXXXXX", kStagingPrefix, ::getpid())).native();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(
        say(fmt::format("Zelv can't write to the folder it's installed in ({}). Download the update from the "
                        "website instead.",
                        os_text(errno))));
  const fs::path staging = pattern;

  // Unpacked from the very file that was verified, owned by the user, with the user's own
  // permission mask.
  bool unpacked = false;
  if (auto tar = syscmd::system_command("tar")) {
    tar->arguments = {"--no-same-owner", "--no-same-permissions", "-xzf", archive.native(), "-C",
                      staging.native()};
    auto out = syscmd::run_captured(*tar, {});
    unpacked = out && out->exit_code == 0;
  }
  // Exactly one entry, a real folder marked as an install folder.
  fs::path fresh;
  std::size_t entries = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++entries;
    fresh = it->path();
  }
  if (!unpacked || ec || entries != 1 || !is_plain_folder(fresh) || !is_marker(fresh)) {
    remove_quietly(staging);
    return std::unexpected(say(std::string(kUnpackFailed)));
  }

  const fs::path replaced = parent / fmt::format("{}{}{}", kReplacedPrefix, ::getpid(), kReplacedSuffix);
  remove_quietly(replaced);
  if (::rename(unit.c_str(), replaced.c_str()) != 0) {
    const int code = errno;
    remove_quietly(staging);
    return std::unexpected(
        say(fmt::format("Zelv couldn't replace itself ({}); nothing was changed. Download the update from "
                        "the website instead.",
                        os_text(code))));
  }
  if (auto moved = files::rename_no_replace(fresh, unit); !moved) {
    const std::string first = plain_io(moved.error().io_source());
    remove_quietly(staging);
    if (::rename(replaced.c_str(), unit.c_str()) == 0)
      return std::unexpected(say(fmt::format(
          "Zelv couldn't put the new version in place ({}); the current version is still there.", first)));
    const std::string second = os_text(errno);
    std::string page(download_page);
    if (page.starts_with("https://")) page.erase(0, 8);
    return std::unexpected(say(fmt::format(
        "Zelv couldn't put the new version in place ({}) or move the current one back ({}). Nothing "
        "is lost: the current version is at \"{}\". Download Zelv again from {} to reinstall.",
        first, second, replaced.native(), page)));
  }
  remove_quietly(staging);
  return {};
}

}  // namespace quor_core::update
