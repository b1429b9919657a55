/*
 * Stores unsent report bodies as files and lists them again for sending. The writer picks a
 * starting number and leaves staging and collisions to `write_unique`; the reader filters by
 * extension and sorts.
 */
#include "quor-core/release/outbox.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "quor-core/base/platform.hpp"
#include "quor-core/release/reports.hpp"

namespace quor_core::reports {

namespace fs = std::filesystem;

std::optional<fs::path> put_in_outbox(const fs::path& data, const json::Value& body) {
  const fs::path folder = data / kOutboxFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  const std::uint64_t when = static_cast<std::uint64_t>(platform::now_unix());
  std::uint64_t entries = 0;
  // With 3 entries present, the first name tried ends in "-3.json", then "-4.json" if that one is
  // taken.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++entries;
  // A count cut short by an error is dropped, and the search for a free name starts at 0.
  if (ec) entries = 0;
  auto written = write_unique(
      folder, [&](unsigned n) { return fmt::format("daw-{}-{}.json", when, entries + n); },
      json::write_value(body));
  if (!written) return std::nullopt;
  return std::move(*written);
}

std::vector<fs::path> outbox_files(const fs::path& data) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(data / kOutboxFolder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part way ends the listing but keeps the files already found.
    if (ec) break;
    if (has_json_extension(it->path())) out.push_back(it->path());
  }
  std::ranges::sort(out, [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

}  // namespace quor_core::reports
