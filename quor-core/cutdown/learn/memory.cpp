/*
 * Remembers one screen per folder as a compact JSON file and gives it back with a warning when it
 * may be out of date. Saving and loading find the same file by hashing the folder's path text, so
 * both need the same spelling of the path. A save holds a lock on that file while it removes or
 * replaces it and prunes the folder. A load takes no lock: it reads whatever whole file is there
 * and accepts it only after checking the format and the stored folder.
 */
#include "quor-core/cutdown/learn/memory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <tuple>
#include <vector>

#include "quor-core/base/files.hpp"
#include "quor-core/base/hash.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/cutdown/stems_key.hpp"
#include "quor-core/json/reader.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/writer.hpp"
#include "quor-core/structure/song_files.hpp"

namespace quor_core::cutdown::memory {
namespace fs = std::filesystem;

namespace {

// The parts of a path that name something: "/a/b/" and "/a/b" and "/a/./b" are one folder.
std::vector<fs::path> named_parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p) {
    // The iterator gives "/a/b/" as "/", "a", "b" and an empty part, which is dropped. A leading
    // "." stays, so "./a" and "a" still differ, and ".." is not resolved.
    if (part.empty() || (part == "." && !out.empty())) continue;
    out.push_back(part);
  }
  return out;
}

}  // namespace

const json::Table& json_table(const Kept*) {
  // clang-format off
  static const json::Record<Kept> t = json::record<Kept>("Kept")
      .field<&Kept::format>("format")
      .field<&Kept::build>("build")
      .field<&Kept::folder>("folder")
      .field<&Kept::stems_key>("stemsKey")
      .field<&Kept::saved_unix>("savedUnix")
      .field<&Kept::state>("state");
  // clang-format on
  return t;
}

fs::path file_for(const fs::path& memory_dir, const fs::path& folder) {
  const std::string text = text::lossy_utf8(folder.native());
  return memory_dir / (hash::hex_prefix(hash::blake3(std::string_view(text)), 32) + ".json");
}

std::string stems_key(const fs::path& folder) {
  return deliver::stems_digest(arrange::pack_files(folder).stems, deliver::kCacheFormat);
}

Result<void> save(const fs::path& memory_dir, const fs::path& folder, std::string_view stems_key,
                  const std::optional<json::Value>& state, std::string_view build) {
  const fs::path file = file_for(memory_dir, folder);
  const auto held = files::lock_target(file);
  if (!state) {
    // A file that is already gone is the wanted result, so ENOENT counts as success.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(QuorError::io(file, error::IoError::from_errno(errno)));
    return {};
  }
  Kept kept{1, std::string(build), folder, std::string(stems_key), platform::now_unix(), Screen{*state}};
  auto text = json::write(kept);
  if (!text) return std::unexpected(QuorError::message(text.error().text()));
  // Checked before the folder is made or the file touched, so a refusal leaves the earlier record
  // in place.
  if (text->size() > kMaxKeptBytes) return std::unexpected(QuorError::message(std::string(kTooLarge)));
  std::error_code ec;
  fs::create_directories(memory_dir, ec);
  if (ec) return std::unexpected(QuorError::io(memory_dir, error::IoError::from_error_code(ec)));
  QUOR_TRY_VOID(files::write_replacing(file, *text));
  // Pruning comes after the write, so the file just saved is counted among the newest.
  files::keep_newest(memory_dir, kMaxScreens, ".json");
  return {};
}

std::optional<Recalled> load(const fs::path& memory_dir, const fs::path& folder, std::string_view build) {
  // The cap leaves room for a record written right at the limit.
  auto bytes = files::read_text(file_for(memory_dir, folder), kMaxKeptBytes + 1024);
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  auto kept = json::read_text<Kept>(text);
  if (!kept || kept->format > 1) return std::nullopt;
  if (named_parts(kept->folder) != named_parts(folder)) return std::nullopt;
  Recalled out;
  out.state = std::move(kept->state.value);
  // The build is compared first: when it differs, its warning wins and the stems folder is not
  // walked at all.
  if (kept->build != build)
    out.stale = std::string(kUpdated);
  else if (stems_key(folder) != kept->stems_key)
    out.stale = std::string(kStemsChanged);
  return out;
}

}  // namespace quor_core::cutdown::memory

namespace quor_core::json {

void Codec<cutdown::memory::Screen, void>::write(const cutdown::memory::Screen& v, Writer& w) {
  w.value(v.value);
}
bool Codec<cutdown::memory::Screen, void>::read(cutdown::memory::Screen& v, TextReader& r) {
  return r.value(v.value, true);
}
bool Codec<cutdown::memory::Screen, void>::read(cutdown::memory::Screen& v, const Value& in, ValueReader&) {
  v.value = in;
  return true;
}

}  // namespace quor_core::json
