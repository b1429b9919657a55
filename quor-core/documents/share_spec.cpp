/*
 * Makes the package that hands a spec to senders: a folder with the spec file, a read-me and a
 * message, and a zip of that folder. write() turns the spec into the three texts first;
 * write_package() then claims a free folder name, writes the files and zips the finished folder
 * last. safe_name() gives the folder's name, the spec file's name and the file name quoted in both
 * texts, so they agree, while the prose keeps the spec's own name unaltered.
 */
#include "quor-core/documents/share_spec.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fmt/format.h"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/version.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/documents/delivery_document.hpp"
#include "quor-core/review/share.hpp"

namespace quor_core::delivery::share_spec {
namespace {

// The maker's web site, whose "/download" and "/senders" pages the texts for senders give.
std::string site() { return fmt::format("https://{}", version::kWebHost); }

namespace fs = std::filesystem;

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as a taken
// name.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The most bytes a safe name keeps, so that the longest name made from it, the package's archive
// while it is written ("{} (revision 4294967295) for senders 9999.zip.part"), fits the 255 bytes
// of a file name whatever script the name is in.
constexpr std::size_t kNameBytes =
    255 - std::string_view(" (revision 4294967295) for senders 9999.zip.part").size();

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string safe_name(std::string_view name) {
  std::string copied;
  for (std::size_t pos = 0; pos < name.size();) {
    // next_code_point moves pos on, so the loop has no step of its own. Each refused character
    // leaves its own "-", so two in a row leave two.
    const char32_t c = text::next_code_point(name, pos);
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
        c == '|')
      copied += '-';
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      copied += ' ';
    else
      text::append_utf8(copied, c);
  }
  // Trimmed until nothing more comes off, so that no file name left starts with a dot (". . ."
  // would otherwise leave "." and a hidden file).
  std::string_view trimmed = copied;
  // A name that is already empty skips the loop; otherwise it ends when a pass changes nothing. ".
  // . ." becomes ".", then nothing, and the fallback below is returned.
  for (std::string_view before; before != trimmed;) {
    before = trimmed;
    trimmed = text::trim_white_space(trim_dots(text::trim_white_space(trimmed)));
  }
  if (trimmed.empty()) return "Delivery spec";
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < trimmed.size() && count < 80; ++count) {
    std::size_t next = pos;
    const char32_t c = text::next_code_point(trimmed, next);
    // next - pos is the character's length in bytes, checked before it is added so that no
    // character is split. kNameBytes is 255 - 48 = 207: of 70 four-byte characters 51 fit (204
    // bytes), as the 52nd would make 208.
    if (out.size() + (next - pos) > kNameBytes) {
      // Cut short for the drive: the cut leaves no white space or dot at the end.
      std::string_view cut = out;
      // The first character is neither white space nor a dot and fits, so the cut can't come out
      // empty.
      for (std::string_view before; before != cut;) {
        before = cut;
        cut = text::trim_white_space(trim_dots(text::trim_white_space(cut)));
      }
      return std::string(cut);
    }
    text::append_utf8(out, c);
    pos = next;
  }
  return out;
}

Result<SharePackage> write_package(const fs::path& destination, std::string_view base,
                                   const std::vector<PackageFile>& files) {
  std::error_code ec;
  if (!fs::is_directory(destination, ec)) return std::unexpected(QuorError::not_a_folder(destination));

  // The folder is made here and now, never taken over: a name in use, or whose zip is, moves on.
  fs::path folder;
  for (unsigned n = 1;; ++n) {
    // When the numbers run out the search ends with EEXIST, reported on the plain base name.
    if (n > 10'000)
      return std::unexpected(QuorError::io(destination / base, error::IoError::from_errno(EEXIST)));
    const fs::path candidate = destination / (n == 1 ? std::string(base) : fmt::format("{} {}", base, n));
    // Appended, not set with replace_extension: in "Spec v2.1 (revision 3) for senders" everything
    // after the last dot would count as the extension and be lost.
    fs::path zip = candidate;
    zip += ".zip";
    if (present(candidate) || present(zip)) continue;
    // mkdir makes the folder or fails in one step, so a name taken since the check above gives
    // EEXIST and the loop tries the next. Any other errno ends the search.
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      folder = candidate;
      break;
    }
    if (errno != EEXIST) return std::unexpected(QuorError::io(candidate, error::IoError::from_errno(errno)));
  }

  SharePackage package;
  package.folder = folder;
  // A path joins package.files only once its file is written, so the list is also the record of
  // what to undo.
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

// An author that is empty or only white space switches the wording to the first person: "from us"
// and "we check" in place of the author's name and "checks".
std::string readme(const spec::DeliverySpec& spec) {
  // Must match the name write() gives the spec file, as senders are told to double-click it.
  const std::string file = safe_name(spec.name) + ".zelvspec";
  const std::string author(text::trim_white_space(spec.author));
  std::string out = fmt::format("{}: delivery spec from {}\nRevision {}", spec.name,
                                author.empty() ? "us" : author, spec.revision);
  if (!spec.id.empty()) out += fmt::format(" \u00b7 id {}", spec.id);
  out += "\n\n";
  out += fmt::format(
      "This folder holds the delivery spec {} check{} every delivery against, as a file Zelv Audio "
      "opens.\n\n",
      author.empty() ? "we" : author, author.empty() ? "" : "s");
  out += "HOW TO USE IT\n";
  out += fmt::format("1. Get Zelv Audio, free: {}/download\n", site());
  out += fmt::format("2. Double-click \"{}\" (or in Zelv: Check with a spec \u203a Open a spec).\n", file);
  out +=
      "3. Choose your delivery folder and press Check. Anything marked Fail must be put right; warnings are "
      "worth a look.\n";
  out +=
      "4. Save the receipt into your delivery folder and send it with the files. It lists a fingerprint of "
      "every file, so we can see nothing changed after your check.\n";
  out += "\nWHAT IT CHECKS\n";
  for (const std::string& line : document::spec_lines(spec)) out += fmt::format("- {}\n", line);
  if (const std::string_view notes = text::trim_white_space(spec.notes); !notes.empty())
    out += fmt::format("\nNOTES\n{}\n", notes);
  if (!spec.changelog.empty()) {
    // The last entry is taken as the latest, so the changelog has to run from oldest to newest.
    // The heading shows that entry's revision, not spec.revision.
    const spec::SpecChange& last = spec.changelog.back();
    out += fmt::format("\nWHAT CHANGED IN REVISION {}{}\n", last.revision,
                       last.date.empty() ? std::string() : fmt::format(" ({})", last.date));
    for (const std::string& change : last.changes) out += fmt::format("- {}\n", change);
  }
  out +=
      "\nWHEN THE SPEC CHANGES\nYou'll be sent the new revision. Open it in Zelv: it tells you what changed "
      "since the one you checked against, and offers to check your delivery again.\n\n";
  out += fmt::format("More help for senders: {}/senders\n", site());
  return out;
}

std::string message(const spec::DeliverySpec& spec) {
  const std::string file = safe_name(spec.name) + ".zelvspec";
  std::string out = "Check your delivery before you send it\n\n";
  out += fmt::format(
      "We check every delivery against our spec, \"{}\" (revision {}). You can run the same check yourself, "
      "free, before you send:\n\n",
      spec.name, spec.revision);
  out += fmt::format("1. Download Zelv Audio: {}/download.\n", site());
  out += fmt::format("2. Open \"{}\" (double-click it, or Check with a spec \u203a Open a spec).\n", file);
  out +=
      "3. Choose your delivery folder and Check. Fix anything marked Fail; Make it pass can fix the simple "
      "things for you.\n";
  out += "4. Save the receipt into the delivery folder and send it with your files.\n";
  out +=
      "\nWhen it arrives we re-check it: if every file matches your receipt and passes, it's accepted "
      "without "
      "waiting for a listen. If we change the spec, you'll get the new revision and Zelv will tell you what "
      "changed.\n\n";
  out += fmt::format("More: {}/senders\n", site());
  return out;
}

Result<SharePackage> write(const spec::DeliverySpec& spec, const fs::path& destination) {
  const std::string name = safe_name(spec.name);
  // Comes before the destination is touched, so a refused spec leaves nothing to clean up.
  QUOR_TRY(std::string spec_text, spec::file_text(spec));
  // Needed twice, as a file and as package.message: the file list takes a copy, so the string can
  // still be moved below.
  std::string msg = message(spec);
  QUOR_TRY(SharePackage package,
           write_package(destination, fmt::format("{} (revision {}) for senders", name, spec.revision),
                         {{name + ".zelvspec", std::move(spec_text)},
                          {"Read me first.txt", readme(spec)},
                          {"Message for your composer guide.txt", msg}}));
  package.message = std::move(msg);
  return package;
}

}  // namespace quor_core::delivery::share_spec
