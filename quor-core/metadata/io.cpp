/*
 * Reads, checks and writes tags by sniffing a file's container, mapping that to a tag format and
 * handing the work to the reader or writer of that format. Reading and writing both pass through
 * `checked_format`, so an unsupported file is refused before any format code runs, and both clean
 * the tag map. Writing, dry checks and layout recording share one tagging callback, which keeps
 * their results in step. The folder table walks first, then reads files in parallel, then sorts
 * and cuts. No state is kept between calls.
 */
#include "quor-core/metadata/io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "fmt/format.h"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/formats/mp4.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/formats/vorbis.hpp"

namespace quor_core::metadata {

namespace {

// Applied after sorting, so of 6000 readable files the table holds the first 5000 by path, not the
// first 5000 found.
constexpr std::size_t kMaxRows = 5000;
// The root counts as depth 1, so folders down to 31 levels below it are listed and deeper ones are
// passed over without an error.
constexpr int kMaxDepth = 32;

// One marker is enough. `lstat` doesn't follow links, so a marker that is a symbolic link, or a
// folder of that name, doesn't count.
bool made_by_us(const std::filesystem::path& folder) {
  for (std::string_view marker :
       {".zelv/build.json", "quor-build.json", ".zelv/samples.json", ".zelv/Zelv Audio metadata.json"}) {
    struct stat st {};
    if (::lstat((folder / marker).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

struct Candidate {
  std::filesystem::path abs;
  std::string rel;
};

// Appends to `out` depth first. A folder that can't be listed adds nothing more and still counts
// as success, so one unreadable folder doesn't lose the rest of the table; cancelling is the one
// error passed up through the recursion.
Result<void> walk(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                  const std::atomic<bool>& cancel, std::vector<Candidate>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) return {};
    if (cancel.load()) return std::unexpected(QuorError::cancelled());
    const auto& path = it->path();
    const std::string name = path.filename().string();
    std::error_code sec;
    // The status of the entry itself, not of a link's target: symbolic links match neither type
    // below and are skipped, which also keeps a link to a parent folder from looping the walk.
    const auto status = it->symlink_status(sec);
    if (sec) continue;
    if (status.type() == std::filesystem::file_type::directory) {
      // Tested on subfolders alone. The root is never put through these tests, so a hidden or
      // program-made folder can still be read when it is chosen directly.
      if (name.starts_with('.') || scan::is_skipped_dir(name) || made_by_us(path)) continue;
      if (depth < kMaxDepth) QUOR_TRY_VOID(walk(root, path, depth + 1, cancel, out));
      continue;
    }
    if (status.type() != std::filesystem::file_type::regular) continue;
    if (name.starts_with('.') || name == "desktop.ini" || name == "Thumbs.db") continue;
    out.push_back({path, files::relative(root, path)});
  }
  return {};
}

}  // namespace

std::variant<TagFormat, std::string> format_of(const std::filesystem::path& path,
                                               model::Container container) {
  using C = model::Container;
  switch (container) {
    case C::Wav:
    case C::Rf64:
    case C::Bw64: return TagFormat::Wav;
    case C::Wave64: return std::string("Sony Wave64 files can't be tagged yet. Convert to WAV first.");
    case C::Aiff:
    case C::Aifc: return TagFormat::Aiff;
    case C::Flac: return TagFormat::Flac;
    case C::Mp3: return TagFormat::Mp3;
    case C::Mp4: return TagFormat::Mp4;
    case C::Adts: return std::string("Raw AAC files have nowhere to keep tags. Use M4A instead.");
    case C::Ogg:
      switch (vorbis::ogg_start(path)) {
        case vorbis::OggStart::Vorbis: return TagFormat::OggVorbis;
        // Too little is there to tell the codec: calling it another codec would be a guess.
        case vorbis::OggStart::CutShort: return std::string(vorbis::kCutShortOgg);
        // Leaves the inner switch only, which lands on the sentence about other codecs just below.
        case vorbis::OggStart::Other: break;
      }
      return std::string("Only Ogg Vorbis files can be tagged (this looks like Opus or another codec).");
    case C::Caf: return std::string("CAF files can't be tagged yet.");
    case C::Midi:
    case C::Zip:
    case C::Unknown: break;
  }
  return std::string("Not an audio file Zelv can tag.");
}

Result<TagFormat> checked_format(const std::filesystem::path& path) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  auto format = format_of(path, container);
  if (auto* sentence = std::get_if<std::string>(&format))
    return std::unexpected(QuorError::message(*sentence));
  return std::get<TagFormat>(format);
}

Result<TagRead> read(const std::filesystem::path& path) {
  QUOR_TRY(auto format, checked_format(path));
  // Wrapping the switch in a lambda lets each reader return directly while its failure is handled
  // once, below.
  Result<FoundTags> found = [&]() -> Result<FoundTags> {
    switch (format) {
      case TagFormat::Wav: return riff::read_wav(path);
      case TagFormat::Aiff: return riff::read_aiff(path);
      case TagFormat::Mp3: return id3::read_mp3(path);
      case TagFormat::Flac: return vorbis::read_flac(path);
      case TagFormat::OggVorbis: return vorbis::read_ogg(path);
      case TagFormat::Mp4: return mp4::read(path);
    }
    return std::unexpected(QuorError::internal("unknown tag format"));
  }();
  if (!found) return std::unexpected(std::move(found).error());
  return TagRead{std::move(found->sources), clean(found->meta), format};
}

namespace {

// How the format's writer tags a copy with `cleaned` (which must outlive what it gives).
Tagging tagging_for(TagFormat format, const TagMap& cleaned) {
  // `format` is copied but `cleaned` is held by reference, so each caller keeps the cleaned map in
  // a local until the call that runs this callback has returned.
  return [format, &cleaned](Reader& reader, CopySink& sink) -> Result<void> {
    switch (format) {
      case TagFormat::Wav: return riff::tag_wav(reader, sink, cleaned);
      case TagFormat::Aiff: return riff::tag_aiff(reader, sink, cleaned);
      case TagFormat::Mp3: return id3::tag_mp3(reader, sink, cleaned);
      case TagFormat::Flac: return vorbis::tag_flac(reader, sink, cleaned);
      case TagFormat::OggVorbis: return vorbis::tag_ogg(reader, sink, cleaned);
      case TagFormat::Mp4: return mp4::tag(reader, sink, cleaned);
    }
    return std::unexpected(QuorError::internal("unknown tag format"));
  };
}

// Writes the tagged copy, or with an empty destination only makes the writer's refusals.
Result<void> write_or_check(const std::filesystem::path& source, const std::filesystem::path& destination,
                            const TagMap& meta) {
  QUOR_TRY(auto format, checked_format(source));
  const TagMap cleaned = clean(meta);
  return write_tagged(source, destination, kSameFile, tagging_for(format, cleaned));
}

}  // namespace

Result<void> write(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const TagMap& meta) {
  // An empty destination must be refused here: `write_or_check` takes it as a request for a check
  // alone, and the caller would be told of success with nothing written.
  if (destination.empty() || internal::same_file(source, destination))
    return std::unexpected(QuorError::message(std::string(kSameFile)));
  return write_or_check(source, destination, meta);
}

Result<std::optional<CopyLayout>> copy_layout(const std::filesystem::path& source, const TagMap& meta) {
  QUOR_TRY(auto format, checked_format(source));
  // An Ogg Vorbis copy has all its pages written anew.
  if (format == TagFormat::OggVorbis) return std::optional<CopyLayout>();
  const TagMap cleaned = clean(meta);
  // Runs the same callback as a real write, so the recorded layout follows the writer's own
  // decisions.
  QUOR_TRY(auto layout, record_layout(source, tagging_for(format, cleaned)));
  return std::optional<CopyLayout>(std::move(layout));
}

// Takes over `into`, which is moved on to the writer. No comparison of `path` with `source` is
// made here, so keeping them apart is up to the caller.
Result<void> write_into(const std::filesystem::path& source, files::Fd into,
                        const std::filesystem::path& path, const TagMap& meta) {
  QUOR_TRY(auto format, checked_format(source));
  const TagMap cleaned = clean(meta);
  return write_tagged_into(source, std::move(into), path, tagging_for(format, cleaned));
}

Result<void> check_write(const std::filesystem::path& source, const TagMap& meta) {
  return write_or_check(source, {}, meta);
}

Result<std::vector<TableRow>> read_folder(const std::filesystem::path& root,
                                          const std::atomic<bool>& cancel) {
  std::error_code ec;
  // A root that is missing or can't be examined also gives false here, and so gets the same error
  // as a plain file.
  if (!std::filesystem::is_directory(root, ec)) return std::unexpected(QuorError::not_a_folder(root));
  std::vector<Candidate> candidates;
  QUOR_TRY_VOID(walk(root, root, 1, cancel, candidates));

  // `hardware_concurrency` may give 0 when the count is unknown, hence the minimum of 1. The
  // cancel flag isn't passed on, so it has no effect once the walk is done.
  const parallel::Options options{.width = std::max(1u, std::thread::hardware_concurrency()),
                                  .stop = nullptr};
  QUOR_TRY(auto rows,
           parallel::map_index(candidates.size(), options, [&](std::size_t i) -> std::optional<TableRow> {
             const auto& c = candidates[i];
             auto container = sniff::sniff_path(c.abs);
             // Files that can't be sniffed or aren't audio leave no row. Audio that can't be
             // tagged, such as CAF, goes on to `read` and gets a row with its error.
             if (!container || *container == model::Container::Midi || *container == model::Container::Zip ||
                 *container == model::Container::Unknown)
               return std::nullopt;
             TableRow row;
             row.rel_path = c.rel;
             row.abs_path = c.abs;
             row.file_name = c.abs.has_filename() ? error::path_text(c.abs.filename()) : std::string();
             // A name that isn't text can't travel to the screen and back: the row says so instead.
             if (!text::is_valid_utf8(c.abs.native())) {
               // The replaced text no longer names the file on disk, so the row returns before any
               // stamp or tags are taken and `seen` stays empty.
               row.abs_path = text::lossy_utf8(c.abs.native());
               row.error = std::string(kNameNotText);
               return row;
             }
             // Taken before the tags are read: if the file changes during the reading, the row
             // holds the older stamp and a later comparison shows the difference.
             row.seen = file_stamp(c.abs).value_or("");
             auto found = read(c.abs);
             if (found) {
               row.format = found->format;
               row.meta = std::move(found->meta);
               row.sources = std::move(found->sources);
             } else {
               row.error = found.error().display();
             }
             return row;
           }));
  std::vector<TableRow> out;
  for (auto& r : rows)
    if (r) out.push_back(std::move(*r));
  if (out.empty()) return std::unexpected(QuorError::message("There's no audio in this folder."));
  // Pairs each lower-cased path with its row's index, so lower-casing is done once per row and the
  // sort moves small pairs instead of whole rows.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::to_lower(out[i].rel_path), i);
  // Paths differing only in case, such as "A.wav" and "a.wav", have equal keys; the stable sort
  // keeps them in the order they had in `out`.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TableRow> sorted;
  for (std::size_t i = 0; i < keys.size() && i < kMaxRows; ++i)
    sorted.push_back(std::move(out[keys[i].second]));
  return sorted;
}

// Follows symbolic links, so the stamp is that of the target. Nanoseconds are padded to nine
// digits: 5 ns prints as ".000000005". The change time also moves when a tool sets the
// modification time back.
std::optional<std::string> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{}:{}:{}:{}.{:09}:{}.{:09}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

Result<std::string> audio_hash(const std::filesystem::path& path) {
  QUOR_TRY(auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  hash::Blake3 hasher;
  std::vector<float> block;
  std::vector<std::byte> scratch;
  while (true) {
    QUOR_TRY(auto count, opened.source->next_block(block));
    if (count == 0) break;
    hash::update_samples(hasher, block, scratch);
  }
  // 32 hex digits are the first 16 of the hash's 32 bytes.
  return hash::hex_prefix(hasher.finish(), 32);
}

Result<std::vector<Field>> carry(const std::filesystem::path& source,
                                 const std::filesystem::path& converted) {
  QUOR_TRY(const auto found, read(source));
  // With nothing to carry, the converted file is left untouched.
  if (found.meta.empty()) return std::vector<Field>{};
  // Tagged beside the converted file, which it replaces only when whole.
  QUOR_TRY(auto staged, publish::Staged::file(converted.parent_path(), converted.filename().native()));
  // Closed before writing because `write` renames its own temporary file over this path, which
  // would leave an open handle on the replaced file.
  QUOR_TRY_VOID(staged.close());
  QUOR_TRY_VOID(write(converted, staged.path(), found.meta));
  QUOR_TRY_VOID(staged.replace(converted));
  // Read back from the finished file, so the answer rests on what it really holds. A failure here
  // comes after the replacement, so the converted file has already changed.
  QUOR_TRY(const auto back, read(converted));
  std::vector<Field> left;
  for (const auto& [field, value] : clean(found.meta)) {
    // A field counts as lost when it is missing or its value differs: a title "Rain" that comes
    // back as "Rai" is listed. Extra fields in the converted file are ignored.
    const auto kept = back.meta.find(field);
    if (kept == back.meta.end() || kept->second != value) left.push_back(field);
  }
  return left;
}

}  // namespace quor_core::metadata
