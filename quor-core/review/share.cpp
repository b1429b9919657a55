#include "quor-core/review/share.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/zip.hpp"

namespace quor_core::share {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint64_t kReportStep = 8ull << 20;
constexpr std::uint64_t kHeadroom = 64ull << 20;

bool clutter(const fs::path& name) { return name == ".DS_Store" || name == "Thumbs.db"; }

// This machine's working files, which mean nothing to whoever receives the zip and can name
// local paths: the tidy lock and its temporaries (".zelv-tidy-<digits>-..."), half-written files
// and staging folders (".{name}.zelv-partial-{pid}") and the gathering record.
bool working_file(const fs::path& name) {
  const std::string_view n = name.native();
  if (n == ".zelv-tidy.lock" || n == ".zelv-gathered.json") return true;
  constexpr std::string_view tidy_head = ".zelv-tidy-";
  if (n.starts_with(tidy_head)) {
    std::size_t i = tidy_head.size();
    while (i < n.size() && n[i] >= '0' && n[i] <= '9') ++i;
    if (i > tidy_head.size() && i < n.size() && n[i] == '-') return true;
  }
  return n.starts_with('.') && n.find(".zelv-partial-", 1) != std::string_view::npos;
}

// The last name of a folder path, ignoring trailing separators; empty for a root, "." or "..".
std::string last_name(const fs::path& folder) {
  fs::path p = folder;
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == "..") return {};
  return text::lossy_utf8(name);
}

fs::path place_of(const fs::path& folder) {
  fs::path p = folder;
  if (p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return ".";
  return parent;
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Reads up to `out.size()` bytes, retrying an interrupted read; 0 at the end of the file.
Result<std::size_t> read_some(int fd, const fs::path& path, std::span<std::byte> out) {
  for (;;) {
    const ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(error::io_error_at_errno(path));
  }
}

}  // namespace

Result<Listing> files_in(const fs::path& folder) {
  Listing out;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(error::io_error_at(dir, ec));
    bool any = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(error::io_error_at(dir, ec));
      const fs::path path = it->path();
      if (working_file(path.filename())) continue;
      any = true;
      const auto status = fs::symlink_status(path, ec);
      if (ec) return std::unexpected(error::io_error_at(path, ec));
      if (status.type() == fs::file_type::directory)
        stack.push_back(path);
      else if (status.type() != fs::file_type::regular)
        out.left_out.push_back(path);
      else if (!clutter(path.filename()))
        out.files.push_back(path);
    }
    if (ec) return std::unexpected(error::io_error_at(dir, ec));
    if (!any && dir.compare(folder) != 0) out.empty_folders.push_back(dir);
  }
  std::ranges::sort(out.files);
  std::ranges::sort(out.left_out);
  return out;
}

std::string top_name(const fs::path& folder) {
  std::string name = last_name(folder);
  return name.empty() ? "Session" : name;
}

fs::path zip_path_for(const fs::path& folder) {
  const fs::path place = place_of(folder);
  const std::string name = top_name(folder);
  fs::path candidate = place / (name + ".zip");
  for (std::uint64_t n = 2; exists_no_follow(candidate); ++n)
    candidate = place / fmt::format("{} {}.zip", name, n);
  return candidate;
}

std::string entry_name(const fs::path& folder, std::string_view top, const fs::path& path) {
  fs::path relative = path;
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end() && p != path.end() && *f == *p; ++f, ++p) {
  }
  while (f != folder.end() && f->empty()) ++f;  // a trailing separator on the folder
  if (f == folder.end()) {
    relative.clear();
    for (; p != path.end(); ++p) relative /= *p;
  }
  std::string name(top);
  for (const auto& part : relative) {
    if (part.empty()) continue;
    name += '/';
    name += text::lossy_utf8(part.native());
  }
  return name;
}

namespace {

// Names that differ only in bytes that aren't UTF-8 read the same once those bytes are replaced;
// the later one takes a number before its extension, as a zip beside the folder does, so that
// unpacking keeps both files.
std::string unused_name(std::string name, std::set<std::string>& used) {
  if (used.insert(name).second) return name;
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  const std::size_t cut = dot != std::string::npos && dot > slash + 1 ? dot : name.size();
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}{}", name.substr(0, cut), n, name.substr(cut));
    if (used.insert(candidate).second) return candidate;
  }
}

Result<fs::path> zip_folder(const fs::path& folder, zip::Method method, const std::atomic<bool>& stop,
                            std::uint64_t& reported, const ZipProgress& progress) {
  const std::string top = top_name(folder);
  QUOR_TRY(const Listing listing, files_in(folder));
  std::uint64_t total = 0;
  for (const auto& f : listing.files) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    if (!ec) total += size;
  }
  fs::path zip_path = zip_path_for(folder);
  if (const auto free = build::free_space(zip_path.parent_path()); free) {
    const std::uint64_t needed = total + total / 50 + kHeadroom;
    if (*free < needed)
      return std::unexpected(
          QuorError::message(fmt::format("Not enough space to make the zip: it needs about {}, and the drive "
                                         "has {} free. Nothing was written.",
                                         build::human_bytes(needed), build::human_bytes(*free))));
  }

  // Staged under the name the leftover sweep knows, after the sweep; dropped unkept on any failure.
  publish::sweep_leftovers(zip_path.parent_path());
  QUOR_TRY(auto staged, publish::Staged::file(zip_path.parent_path(), zip_path.filename().native()));
  QUOR_TRY(zip::Writer writer, zip::Writer::open(staged.take_fd(), zip_path));
  const zip::EntryOptions folder_entry{.unix_mode = 040755};
  const zip::EntryOptions file_entry{.method = method, .unix_mode = 0100644};
  std::set<std::string> used;
  for (const auto& dir : listing.empty_folders)
    QUOR_TRY_VOID(writer.add_folder(unused_name(entry_name(folder, top, dir), used), folder_entry));

  std::vector<std::byte> chunk(kChunk);
  std::uint64_t done = 0;
  std::uint64_t last = reported;
  const auto stopped = [] { return std::unexpected(QuorError::message("Zipping was stopped.")); };
  for (const auto& file : listing.files) {
    QUOR_TRY_VOID(writer.start_file(unused_name(entry_name(folder, top, file), used), file_entry));
    // Listed as a plain file, but the name may have been given to something else since: a link
    // would put another folder's file in the zip, and a pipe would hold the zip up for good.
    auto opened = files::open_no_follow(file);
    const bool link = !opened && opened.error().kind() == error::ErrorKind::Io &&
                      opened.error().io_source().os_code == ELOOP;
    if (link || (opened && !opened->plain))
      return std::unexpected(QuorError::message(fmt::format(
          "{} changed while it was being zipped: it isn't a plain file any more. Nothing was written.",
          error::path_text(file))));
    if (!opened) return std::unexpected(std::move(opened).error());
    const files::Fd in = std::move(opened->fd);
    if (stop.load(std::memory_order_relaxed)) return stopped();
    for (;;) {
      QUOR_TRY(const std::size_t n, read_some(in.get(), file, chunk));
      if (n == 0) break;
      QUOR_TRY_VOID(writer.write(std::span(chunk.data(), n)));
      done += n;
      if (done == total || done - last >= kReportStep) {
        reported = done;
        if (progress) progress(done, total);
        last = done;
      }
      if (stop.load(std::memory_order_relaxed)) return stopped();
    }
  }
  QUOR_TRY_VOID(writer.finish());
  // A name taken since it was chosen moves the zip on to the next free number.
  for (int attempt = 0;; ++attempt) {
    auto kept = staged.keep(zip_path);
    if (kept) break;
    if (kept.error().io_source().os_code != EEXIST || attempt >= 1000) return std::unexpected(kept.error());
    zip_path = zip_path_for(folder);
  }
  return zip_path;
}

}  // namespace

Result<fs::path> zip_for_run_stems(const fs::path& folder, const std::atomic<bool>& stop,
                                   std::uint64_t& reported, const ZipProgress& progress) {
  return zip_folder(folder, zip::Method::Stored, stop, reported, progress);
}

Result<fs::path> zip_deflated(const fs::path& folder) {
  const std::atomic<bool> never{false};
  std::uint64_t reported = 0;
  return zip_folder(folder, zip::Method::Deflated, never, reported, {});
}

}  // namespace quor_core::share
