/*
 * Stores the user's class changes in a text file and answers lookups from a copy in memory. An
 * input travels as hex text inside a Correction and as bytes in the cached list, with the two hex
 * functions converting between them. The first lookup after set_data_dir loads the file into the
 * cache, and record_corrections rewrites the file and then empties the cache, so the next lookup
 * loads it again. Until set_data_dir has run, lookups find nothing.
 */
#include "quor-core/tagging/corrections.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"

namespace quor_core::oneshot {

namespace {

using Known = std::vector<std::pair<std::vector<std::uint8_t>, samples::SampleClass>>;

struct Process {
  std::once_flag dir_once;
  std::optional<std::filesystem::path> data_dir;
  std::mutex cache_mutex;
  // An engaged but empty list means the file was loaded and held no corrections, so later lookups
  // don't read it again.
  std::optional<Known> cache;  // not loaded while empty
};

Process& process() {
  static Process p;
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void set_data_dir(const std::filesystem::path& folder) {
  Process& p = process();
  std::call_once(p.dir_once, [&] { p.data_dir = folder; });
}

std::string input_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> input_from_hex(std::string_view text) {
  // Besides refusing half a byte, this keeps text[i + 1] inside the text in the loop below. Empty
  // text passes and gives an empty vector.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<Correction> correction(std::string_view input, samples::SampleClass chosen,
                                     samples::SampleClass previous, std::string_view file) {
  if (chosen == previous) return std::nullopt;
  const auto bytes = input_from_hex(input);
  // Decoded just to check it; the Correction keeps the hex text as given, in its own letter case.
  if (!bytes || bytes->size() != kInputFeatures) return std::nullopt;
  return Correction{std::string(input), chosen, previous, std::string(file)};
}

std::vector<Correction> read_corrections(const std::filesystem::path& folder) {
  auto bytes = files::read_text(folder / kCorrectionsFile, files::kForeignFileCap);
  if (!bytes) return {};
  std::string_view text = *bytes;
  // A file saved by hand in an editor: its byte order mark is not part of the first line, and a
  // line in another encoding is passed over like any line that doesn't read. The lines around it
  // stay, so recording the next correction doesn't drop them from the file.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string readable;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a final line break, end is npos and substr takes the rest, so the last line is read
    // too.
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (text::is_valid_utf8(line)) (readable += line) += '\n';
  }
  return corrections_from_text(readable);
}

Result<std::uint64_t> record_corrections(const std::filesystem::path& folder,
                                         std::span<const Correction> corrections) {
  std::uint64_t taken = 0;
  for (const Correction& c : corrections) {
    const auto bytes = input_from_hex(c.input);
    if (bytes && bytes->size() == kInputFeatures) ++taken;
  }
  if (taken == 0) return 0;
  std::string old_text;
  // The old text is rebuilt from the corrections that read, so the merge starts from clean lines
  // rather than the raw file.
  for (const Correction& c : read_corrections(folder)) old_text += correction_line(c);
  const std::optional<std::string> text = corrections_text_after(old_text, corrections);
  if (!text) return 0;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(error::io_error_at(folder, ec));
  QUOR_TRY_VOID(files::write_replacing(folder / kCorrectionsFile, *text));
  Process& p = process();
  // The reset comes after the write: done before it, a lookup in between could cache the old file
  // again and hide the new corrections. A failed write returns earlier and leaves the cache alone.
  const std::lock_guard lock(p.cache_mutex);
  p.cache.reset();
  return taken;
}

std::optional<samples::SampleClass> from_corrections(std::span<const std::uint8_t> input) {
  Process& p = process();
  Known known;
  {
    const std::lock_guard lock(p.cache_mutex);
    if (!p.cache) {
      // Before a data folder is set there is nothing to remember: an empty list kept now would
      // hide the user's corrections once the folder is known.
      if (!p.data_dir) return std::nullopt;
      Known loaded;
      for (const Correction& c : read_corrections(*p.data_dir)) {
        auto bytes = input_from_hex(c.input);
        if (bytes && bytes->size() == kInputFeatures) loaded.emplace_back(std::move(*bytes), c.sample_class);
      }
      p.cache = std::move(loaded);
    }
    // Copied under the lock so that the comparison can run without it while another thread resets
    // the cache.
    known = *p.cache;
  }
  return from_corrections_in(known, input);
}

std::optional<samples::SampleClass> from_corrections_in(
    std::span<const std::pair<std::vector<std::uint8_t>, samples::SampleClass>> known,
    std::span<const std::uint8_t> input) {
  std::optional<samples::SampleClass> best;
  float best_d = 0;
  for (const auto& [k, cls] : known) {
    const std::size_t n = std::min(k.size(), input.size());
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<float>(std::abs(int(k[i]) - int(input[i])));
    // The mean byte difference as a share of 255. With 50 bytes each 5 apart, 250 / 12750 is about
    // 0.0196 and passes; each 6 apart, 300 / 12750 is about 0.0235 and doesn't. The max avoids a
    // division by zero for an empty known input.
    const float d = sum / (static_cast<float>(std::max<std::size_t>(k.size(), 1)) * 255.0f);
    if (!(d <= 0.02f)) continue;
    // Strictly less, so an equally near later entry doesn't replace the earlier one.
    if (!best || d < best_d) {
      best = cls;
      best_d = d;
    }
  }
  return best;
}

}  // namespace quor_core::oneshot
