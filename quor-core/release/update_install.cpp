#include "quor-core/release/update_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/publish.hpp"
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
  auto bytes = files::read_text(marker, 4096);
  return bytes && *bytes == kUnitMarkerText;
}

// What the start of an ELF file says about where it runs: its class (32 or 64 bits), byte order,
// type and the machine it is built for.
struct ElfKind {
  unsigned char word = 0;
  unsigned char order = 0;
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
};

// The header's size for each class: a file shorter than that is no program.
constexpr std::size_t kElfHeader32 = 52;
constexpr std::size_t kElfHeader64 = 64;
// The types the system starts: a fixed-address program, or a shared object as a
// position-independent program is.
constexpr std::uint16_t kElfProgram = 2;
constexpr std::uint16_t kElfShared = 3;

std::optional<ElfKind> elf_kind(std::string_view head) {
  if (head.size() < 20 || !head.starts_with("\x7f"
                                            "ELF"))
    return std::nullopt;
  ElfKind kind;
  kind.word = static_cast<unsigned char>(head[4]);
  kind.order = static_cast<unsigned char>(head[5]);
  if ((kind.word != 1 && kind.word != 2) || (kind.order != 1 && kind.order != 2)) return std::nullopt;
  if (head.size() < (kind.word == 2 ? kElfHeader64 : kElfHeader32)) return std::nullopt;
  const auto u16 = [&](std::size_t at) {
    const auto a = static_cast<std::uint16_t>(static_cast<unsigned char>(head[at]));
    const auto b = static_cast<std::uint16_t>(static_cast<unsigned char>(head[at + 1]));
    return static_cast<std::uint16_t>(kind.order == 1 ? a | b << 8 : a << 8 | b);
  };
  kind.type = u16(16);
  kind.machine = u16(18);
  return kind;
}

std::string read_head(int fd) {
  std::array<char, kElfHeader64> head{};
  const auto got = ::pread(fd, head.data(), head.size(), 0);
  return got > 0 ? std::string(head.data(), static_cast<std::size_t>(got)) : std::string();
}

// This very program's kind, read once; none when it can't be read.
const std::optional<ElfKind>& own_kind() {
  static const std::optional<ElfKind> kind = []() -> std::optional<ElfKind> {
    const files::Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return elf_kind(read_head(fd.get()));
  }();
  return kind;
}

// A compiled program this system starts: a whole header, of a type that runs, built for the
// machine (class, byte order) this program runs on.
bool runs_here(std::string_view head) {
  const auto kind = elf_kind(head);
  if (!kind || (kind->type != kElfProgram && kind->type != kElfShared)) return false;
  const auto& own = own_kind();
  return !own || (own->word == kind->word && own->order == kind->order && own->machine == kind->machine);
}

// A program the system can start inside `folder`: every folder on the way a real one (no link
// leads out), the program a regular file of its own, executable by its owner, beginning as a
// script does or as a compiled program for this machine does.
bool is_runnable(const fs::path& folder, const fs::path& program) {
  fs::path at = folder;
  struct stat st {};
  for (auto part = program.begin(); part != program.end(); ++part) {
    at /= *part;
    if (::lstat(at.c_str(), &st) != 0) return false;
    if (std::next(part) != program.end() && !S_ISDIR(st.st_mode)) return false;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) return false;
  const files::Fd fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  const std::string head = read_head(fd.get());
  if (head.size() < 2) return false;
  switch (platform::how_it_starts(head)) {
    case platform::Starts::Script: return true;
    case platform::Starts::CompiledProgram: return runs_here(head);
    default: return false;
  }
}

// Gives every folder below `top` its owner's full access (links are not followed; files keep
// their modes). An archive may hold read-only folders, which could otherwise be neither emptied
// when the update is refused nor removed once a later update has replaced them.
void open_folders(const fs::path& top) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                      kind);
  }
}

// A relative path that stays inside the folder it is joined to.
bool is_inside_path(const fs::path& relative) {
  if (relative.empty() || relative.has_root_path()) return false;
  for (const auto& part : relative)
    if (part == "..") return false;
  return true;
}

// A download is tried this often before it counts as failed.
constexpr int kDownloadAttempts = 3;

// How a fetch through curl ended.
enum class Fetched : std::uint8_t { Whole, Failed, TooLarge };

// curl's exit status when the reply said it was larger than --max-filesize.
constexpr int kCurlTooLarge = 63;

// Runs `curl` (its arguments set), handing each piece of the reply's body to `keep`. The size is
// counted as the body arrives, so a reply that doesn't say its size up front (a chunked one) is
// stopped the moment it passes `max_bytes`, as is one whose piece `keep` refuses.
Fetched fetch_capped(const syscmd::Command& curl, std::uint64_t max_bytes,
                     const std::function<bool(std::span<const char>)>& keep) {
  std::uint64_t total = 0;
  bool too_large = false;
  const auto run = syscmd::run_streamed(curl, {}, [&](std::span<const char> piece) {
    total += piece.size();
    too_large = total > max_bytes;
    return !too_large && keep(piece);
  });
  if (too_large) return Fetched::TooLarge;
  if (!run || run->stopped || !run->exit_code) return Fetched::Failed;
  if (*run->exit_code == kCurlTooLarge) return Fetched::TooLarge;
  return *run->exit_code == 0 ? Fetched::Whole : Fetched::Failed;
}

}  // namespace

std::vector<std::string> curl_arguments(std::string_view url, std::string_view max_time,
                                        std::uint64_t max_bytes, const FetchSettings& settings) {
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
  // "--" keeps an address from being read as an option.
  args.emplace_back("--");
  args.emplace_back(url);
  return args;
}

std::optional<Manifest> fetch_manifest(std::string_view url, const FetchSettings& settings) {
  auto curl = syscmd::system_command("curl");
  if (!curl) return std::nullopt;
  curl->arguments = curl_arguments(url, "8", kMaxManifestBytes, settings);
  std::string body;
  const Fetched got = fetch_capped(*curl, kMaxManifestBytes, [&](std::span<const char> piece) {
    body.append(piece.data(), piece.size());
    return true;
  });
  if (got != Fetched::Whole) return std::nullopt;
  auto manifest = parse(body);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

Result<void> download(std::string_view url, const fs::path& destination, std::uint64_t max_bytes,
                      const FetchSettings& settings) {
  auto failed = [] { return std::unexpected(say(std::string(kDownloadFailed))); };
  // Staged beside it, after what a download stopped midway left there is swept; the download only
  // takes the real name whole, and any failure drops the staging file.
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  publish::sweep_leftovers(folder);
  auto curl = syscmd::system_command("curl");
  if (!curl) return failed();
  curl->arguments = curl_arguments(url, "900", max_bytes, settings);
  auto staged = publish::Staged::file(folder, destination.filename().native());
  if (!staged) return failed();
  // curl's own retries would add a second copy after the part an attempt cut short had already
  // written, so each attempt here starts the file afresh.
  Fetched got = Fetched::Failed;
  bool kept = true;
  for (int attempt = 0; attempt < kDownloadAttempts && got == Fetched::Failed && kept; ++attempt) {
    if (::ftruncate(staged->fd(), 0) != 0 || ::lseek(staged->fd(), 0, SEEK_SET) != 0) break;
    got = fetch_capped(*curl, max_bytes, [&](std::span<const char> piece) {
      kept = staged->write(std::as_bytes(piece)).has_value();
      return kept;
    });
  }
  if (got != Fetched::Whole || !staged->replace(destination)) return failed();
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

Result<void> install_archive(const fs::path& archive, const fs::path& unit, const fs::path& program,
                             std::string_view download_page) {
  const fs::path parent = unit.parent_path();
  if (parent.empty() || unit.filename().empty() || !is_inside_path(program))
    return std::unexpected(say(std::string(kNotInstalledFolder)));
  // Unpacked in a staging folder beside the install folder, after the leftovers of an update
  // stopped midway are swept; dropped on every way out, empty or not.
  auto staged = publish::Staged::folder(parent, unit.filename().native());
  if (!staged)
    return std::unexpected(
        say(fmt::format("Zelv can't write to the folder it's installed in ({}). Download the update from the "
                        "website instead.",
                        staged.error().kind() == error::ErrorKind::Io ? plain_io(staged.error().io_source())
                                                                      : staged.error().display())));
  const fs::path staging = staged->path();

  // Unpacked from the very file that was verified, owned by the user, with the user's own
  // permission mask.
  bool unpacked = false;
  if (auto tar = syscmd::system_command("tar")) {
    tar->arguments = {"--no-same-owner", "--no-same-permissions", "-xzf", archive.native(), "-C",
                      staging.native()};
    auto out = syscmd::run_captured(*tar, {});
    unpacked = out && out->exit_code == 0;
  }
  open_folders(staging);
  // Exactly one entry, a real folder marked as an install folder.
  fs::path fresh;
  std::size_t entries = 0;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++entries;
    fresh = it->path();
  }
  // Such an archive can never be installed, so it isn't kept either.
  const auto refuse = [&](std::string_view sentence) {
    remove_quietly(archive);
    return std::unexpected(say(std::string(sentence)));
  };
  if (!unpacked || ec || entries != 1 || !is_plain_folder(fresh) || !is_marker(fresh))
    return refuse(kUnpackFailed);
  // Checked before anything moves: a swap to a folder without the program would leave nothing to
  // start.
  if (!is_runnable(fresh, program)) return refuse(kNoProgram);

  return internal::swap_in(fresh, unit, download_page, {});
}

namespace internal {

Result<void> swap_in(const fs::path& fresh, const fs::path& unit, std::string_view download_page,
                     const std::function<void()>& step) {
  const fs::path parent = unit.parent_path();
  const auto hidden = [&](std::string_view tag) {
    return parent / fmt::format("{}{}{}{}", kReplacedPrefix, ::getpid(), tag, kReplacedSuffix);
  };
  const fs::path replaced = hidden("");
  const fs::path incoming = hidden("-new");
  const auto cant_replace = [](int code) {
    return std::unexpected(
        say(fmt::format("Zelv couldn't replace itself ({}); nothing was changed. Download the update from "
                        "the website instead.",
                        os_text(code))));
  };
  remove_quietly(replaced);
  remove_quietly(incoming);
  // The new folder waits beside the running one under a name the next start removes, and the two
  // then trade names in one step: a run ended at any moment (killed, the power gone) leaves a
  // whole install folder under its name and, beside it, only what the next start removes.
  if (::rename(fresh.c_str(), incoming.c_str()) != 0) return cant_replace(errno);
  if (step) step();
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, unit.c_str(), RENAME_EXCHANGE) == 0) {
    if (step) step();
    // Should this fail, the replaced folder waits under the other hidden name: removed all the same.
    (void)::rename(incoming.c_str(), replaced.c_str());
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    const int code = errno;
    (void)::rename(incoming.c_str(), fresh.c_str());
    return cant_replace(code);
  }
  // A file system that can't trade two names: the running folder moves aside first.
  if (::rename(unit.c_str(), replaced.c_str()) != 0) {
    const int code = errno;
    (void)::rename(incoming.c_str(), fresh.c_str());
    return cant_replace(code);
  }
  if (step) step();
  if (auto moved = files::rename_no_replace(incoming, unit); !moved) {
    const std::string first = plain_io(moved.error().io_source());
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
  return {};
}

}  // namespace internal

}  // namespace quor_core::update
