// The records an undo trusts, read as a folder someone else sent would hold them, the first byte
// choosing which: the tidy journal, the samples copy manifest, the build manifest and the cutdown
// analysis cache. What reads writes back to a text that reads to the same record and writes the
// same text again; every path an undo would act on either is refused or lies inside the folder;
// a cache record that fits its track can be read to its last bar.
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/common.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/cutdown/deliver/cache.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/samples/organise/organise.hpp"
#include "quor-core/samples/tidy/tidy.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quor_core::files;

// A path from the record joins the folder only inside it.
void contained(std::string_view path) {
  const fs::path& root = fuzz::scratch_dir();
  auto inside = files::contained_path(root, fs::path(path));
  if (!inside) return;
  const fs::path rel = inside->lexically_relative(root);
  FUZZ_CHECK(!rel.empty() && !rel.has_root_path() && *rel.begin() != "..",
             "a record's path led outside its folder");
}

void tidy_journal(std::string_view text) {
  namespace tidy = quor_core::tidy;
  auto log = tidy::log_from_text(text);
  if (!log) return;
  const std::string written = tidy::log_text(*log);
  auto back = tidy::log_from_text(written);
  FUZZ_CHECK(back.has_value() && *back == *log, "a tidy journal reads back otherwise");
  FUZZ_CHECK(tidy::log_text(*back) == written, "a tidy journal read back writes other text");
  for (const auto& move : log->moves) {
    contained(move.from);
    contained(move.to);
  }
  for (const auto& dir : log->created_dirs) contained(dir);
  if (log->running)
    for (const auto& move : log->running->moves) {
      contained(move.from);
      contained(move.to);
    }
}

// A manifest read, written, read back and written again: the same record and the same text, and
// every file it names inside the folder it belongs to. `read` and `write` are the record's own.
template <class Read, class Write>
void manifest_round_trip(std::string_view text, Read read, Write write, const char* reads_otherwise,
                         const char* writes_otherwise) {
  auto manifest = read(text);
  if (!manifest) return;
  auto written = write(*manifest);
  if (!written) return;  // a source path that isn't UTF-8 is refused with a sentence
  auto back = read(*written);
  FUZZ_CHECK(back.has_value() && *back == *manifest, reads_otherwise);
  auto again = write(*back);
  FUZZ_CHECK(again.has_value() && *again == *written, writes_otherwise);
  for (const auto& file : manifest->files) contained(file.path);
}

void copy_manifest(std::string_view text) {
  namespace samples = quor_core::samples;
  manifest_round_trip(
      text, [](std::string_view t) { return samples::copy_manifest_from_text(t); },
      [](const auto& m) { return samples::copy_manifest_text(m); }, "a copy manifest reads back otherwise",
      "a copy manifest read back writes other text");
}

void build_manifest(std::string_view text) {
  namespace build = quor_core::build;
  manifest_round_trip(
      text, [](std::string_view t) { return build::manifest_from_text(t); },
      [](const auto& m) { return build::manifest_text(m); }, "a build manifest reads back otherwise",
      "a build manifest read back writes other text");
}

void cutdown_cache(std::string_view text) {
  namespace deliver = quor_core::cutdown::deliver;
  auto cached = quor_core::json::read_text<deliver::Cached>(text);
  if (!cached) return;
  auto written = quor_core::json::write(*cached);
  if (!written) return;  // a number JSON can't hold
  // Bars without frames hold not-a-number, which equals nothing: the texts are compared.
  auto back = quor_core::json::read_text<deliver::Cached>(*written);
  FUZZ_CHECK(back.has_value(), "a cutdown cache doesn't read back");
  auto again = quor_core::json::write(*back);
  FUZZ_CHECK(again.has_value() && *again == *written, "a cutdown cache read back writes other text");
  if (!deliver::cached_fits(*cached, cached->build, cached->map.stems.size())) return;
  const std::size_t bars = cached->map.bars.size() - 1;
  const auto rows = deliver::square_rows(cached->sim, bars);
  FUZZ_CHECK(rows.size() == bars, "a fitting cache's table has another number of rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: tidy_journal(text); break;
    case 1: copy_manifest(text); break;
    case 2: build_manifest(text); break;
    default: cutdown_cache(text); break;
  }
  return 0;
}
