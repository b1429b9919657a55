// Importing a metadata sheet someone sent, whatever its bytes: the records Zelv writes of a sheet
// read back as the same records; an import matches each row to at most one file of the table, and
// a file it lists as without a row was matched by none; the table exported and imported again
// gives every file the values it had.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fuzz/common.hpp"
#include "quor-core/metadata/csv.hpp"

namespace {

namespace csv = quor_core::metadata::csv;
using quor_core::metadata::Field;
using Records = std::vector<std::vector<std::string>>;

const std::vector<csv::TableFile>& table() {
  static const std::vector<csv::TableFile> files = [] {
    std::vector<csv::TableFile> made;
    const char* paths[] = {"Rain.wav", "Stems/Rain Drums.wav", "Other/Rain.wav", "Blue (Instrumental).wav"};
    for (const char* path : paths) made.push_back({path, {}, std::nullopt});
    made[0].meta = {{Field::Title, "Rain"}, {Field::Artist, "A; B"}};
    made[3].meta = {{Field::Title, "Blue"}, {Field::Isrc, "GBABC2600001"}};
    return made;
  }();
  return files;
}

bool in_table(const std::string& rel) {
  return std::ranges::any_of(table(), [&](const csv::TableFile& f) { return f.rel_path == rel; });
}

// The delimiter is found on the first record, so a sheet read back from Zelv's comma-separated
// text splits like the original only when that record has a comma to find, or no record splits.
bool reads_back(const Records& records) {
  if (records.empty() || records.front().size() >= 2) return true;
  return std::ranges::all_of(records, [](const auto& r) { return r.size() == 1; });
}

void round_trip(const Records& records) {
  if (!reads_back(records)) return;
  FUZZ_CHECK(csv::parse(csv::to_text(records)) == records, "a sheet written by Zelv reads back otherwise");
}

void matches(const csv::ImportResult& imported) {
  std::set<std::string> matched;
  for (const auto& row : imported.rows) {
    if (!row.rel_path) continue;
    FUZZ_CHECK(in_table(*row.rel_path), "a row matched a file the table doesn't hold");
    matched.insert(*row.rel_path);
  }
  for (const auto& rel : imported.files_without_row)
    FUZZ_CHECK(in_table(rel) && !matched.contains(rel), "a file without a row was matched");
  FUZZ_CHECK(matched.size() + imported.files_without_row.size() == table().size(),
             "a file of the table is neither matched nor listed without a row");
}

// The table with each file's values from the last row that matched it, exported in Zelv's own
// layout and imported again: every file's row comes back with the same values.
void export_again(const csv::ImportResult& imported) {
  std::vector<csv::TableFile> files = table();
  for (const auto& row : imported.rows) {
    if (!row.rel_path) continue;
    for (auto& f : files)
      if (f.rel_path == *row.rel_path) f.meta = row.values;
  }
  const auto mapping = csv::zelv_mapping();
  const std::string text = csv::export_csv(files, mapping.columns, std::nullopt);
  auto back = csv::import_csv(text, files, mapping.columns);
  FUZZ_CHECK(back.has_value(), "an exported table doesn't import");
  FUZZ_CHECK(back->rows.size() == files.size(), "an exported table imports another number of rows");
  for (std::size_t i = 0; i < files.size(); ++i) {
    FUZZ_CHECK(back->rows[i].rel_path == files[i].rel_path, "an exported row matched another file");
    FUZZ_CHECK(back->rows[i].values == files[i].meta, "an exported row came back with other values");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = csv::decode_sheet(fuzz::text(data, size));
  round_trip(csv::parse(text));
  auto imported = csv::import_csv(text, table(), std::nullopt);
  if (!imported) return 0;
  matches(*imported);
  export_again(*imported);
  return 0;
}
