#include "quor-core/metadata/csv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/metadata/tags.hpp"
#include "quor-core/metadata/values.hpp"

namespace quor_core::metadata::csv {

const json::Enum& json_enum(const TargetKind*) {
  static const json::Enum e("TargetKind", {"fileName", "path", "field", "relation", "parentTitle",
                                           "parentFile", "versionOf", "ignore"});
  return e;
}

const json::Table& json_table(const Column*) {
  // clang-format off
  static const json::Record<Column> t = json::record<Column>("Column")
      .field<&Column::header>("header")
      .field<&Column::target>("target");
  // clang-format on
  return t;
}

const json::Table& json_table(const Template*) {
  // clang-format off
  static const json::Record<Template> t = json::record<Template>("Template")
      .field<&Template::headers>("headers")
      .field<&Template::rows>("rows")
      .field<&Template::row_files>("rowFiles");
  // clang-format on
  return t;
}

const json::Table& json_table(const Link*) {
  // clang-format off
  static const json::Record<Link> t = json::record<Link>("Link")
      .field<&Link::relation>("relation")
      .field<&Link::parent_title>("parentTitle")
      .field<&Link::parent_file>("parentFile")
      .field<&Link::version>("version");
  // clang-format on
  return t;
}

const json::Table& json_table(const TableFile*) {
  // clang-format off
  static const json::Record<TableFile> t = json::record<TableFile>("TableFile")
      .field<&TableFile::rel_path>("relPath")
      .field<&TableFile::meta>("meta")
      .field<&TableFile::link>("link").array_defaulted();
  // clang-format on
  return t;
}

const json::Table& json_table(const ImportRow*) {
  // clang-format off
  static const json::Record<ImportRow> t = json::record<ImportRow>("ImportRow")
      .field<&ImportRow::row>("row")
      .field<&ImportRow::rel_path>("relPath")
      .field<&ImportRow::matched_by>("matchedBy")
      .field<&ImportRow::values>("values");
  // clang-format on
  return t;
}

const json::Table& json_table(const ImportResult*) {
  // clang-format off
  static const json::Record<ImportResult> t = json::record<ImportResult>("ImportResult")
      .field<&ImportResult::headers>("headers")
      .field<&ImportResult::columns>("columns")
      .field<&ImportResult::rows>("rows")
      .field<&ImportResult::files_without_row>("filesWithoutRow")
      .field<&ImportResult::notes>("notes")
      .field<&ImportResult::sheet_template>("template");
  // clang-format on
  return t;
}

const json::Table& json_table(const Mapping*) {
  // clang-format off
  static const json::Record<Mapping> t = json::record<Mapping>("Mapping")
      .field<&Mapping::name>("name")
      .field<&Mapping::columns>("columns");
  // clang-format on
  return t;
}

namespace {

// The content that goes with a kind: a field for "field", null for every other kind. From
// buffered content a field may also be given by its index, which the field's own codec allows.
bool read_content(Target& v, const json::Value& content, json::ValueReader& r) {
  if (v.kind != TargetKind::Field) {
    if (content.is_null()) return true;
    return r.fail_invalid_type(content, "unit");
  }
  Field f{};
  if (!json::Codec<Field>::read(f, content, r)) return false;
  v.field = f;
  return true;
}

bool read_kind(Target& v, const json::Value& value, json::ValueReader& r) {
  TargetKind kind{};
  if (!json::Codec<TargetKind>::read(kind, value, r)) return false;
  v.kind = kind;
  return true;
}

}  // namespace

// --- Reading a sheet ---------------------------------------------------------------------------

namespace {

// Windows-1252 at 0x80 to 0x9F; 0 where the code page leaves the byte undefined (it stays the
// ISO-8859-1 character of the same number).
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string decode_sheet(std::string_view bytes) {
  // A sheet saved as "Unicode text" is UTF-16 behind its byte-order mark; read byte by byte it
  // would be every other character a NUL.
  const auto marked = [&](std::string_view mark) { return bytes.starts_with(mark); };
  if (marked("\xFF\xFE") || marked("\xFE\xFF"))
    return text::utf16_to_utf8(std::as_bytes(std::span(bytes.data(), bytes.size())).subspan(2),
                               marked("\xFE\xFF"));
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (b >= 0x80 && b <= 0x9F && kWindows1252High[b - 0x80] != 0) c = kWindows1252High[b - 0x80];
    text::append_utf8(out, c);
  }
  return out;
}

namespace {

// How often each of comma, semicolon and tab stands outside quotes in the first record of `text`.
// A double quote opens a quoted cell at the start of the line or right after any of the three,
// whichever the delimiter turns out to be; what stands between quotes (a delimiter, a line break)
// is the cell's own text.
std::array<std::size_t, 3> first_record_counts(std::string_view text) {
  constexpr std::string_view kDelimiters = ",;\t";
  std::array<std::size_t, 3> n{};
  bool in_quotes = false;
  bool cell_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c != '"') {
        cell_start = false;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cell_start = false;
        ++i;
      } else {
        in_quotes = false;
      }
      continue;
    }
    if (c == '\n' || c == '\r') break;
    if (const auto d = kDelimiters.find(c); d != std::string_view::npos) {
      ++n[d];
      cell_start = true;
    } else if (c == '"' && cell_start) {
      in_quotes = true;  // the cell stays empty until something is read between the quotes
    } else {
      cell_start = false;
    }
  }
  return n;
}

// A sheet saved for a spreadsheet to open may name its delimiter on a first line of its own,
// "sep=;" (any letter case; the line may end in a carriage return). That line is no record: read
// as one, it would stand as the header row above the real one. The delimiter and the length of
// the line with its line end.
std::optional<std::pair<char, std::size_t>> named_delimiter(std::string_view text) {
  if (text.size() < 5 || text::ascii_lower(text.substr(0, 4)) != "sep=") return std::nullopt;
  const char d = text[4];
  if (d != ',' && d != ';' && d != '\t') return std::nullopt;
  std::size_t end = 5;
  if (end < text.size() && text[end] == '\r') ++end;
  if (end < text.size() && text[end] == '\n') ++end;
  if (end == 5 && end < text.size()) return std::nullopt;  // more on the line: a cell of its own
  return std::pair{d, end};
}

}  // namespace

std::vector<std::vector<std::string>> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  char delimiter = ',';
  if (const auto named = named_delimiter(text)) {
    delimiter = named->first;
    text.remove_prefix(named->second);
  } else {
    // Delimiters inside quotes are a cell's text: counted, a quoted "Artist; feat." header would
    // split a comma sheet at its semicolons.
    const auto counts = first_record_counts(text);
    const auto count = [&](char c) { return counts[c == ',' ? 0 : c == ';' ? 1 : 2]; };
    auto best = count(',');
    if (count(';') >= best) {
      delimiter = ';';
      best = count(';');
    }
    if (count('\t') >= best) delimiter = '\t';
  }

  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool in_quotes = false;
  bool pending = false;  // something read since the last line end
  const auto end_record = [&] {
    record.push_back(std::move(field));
    field.clear();
    if (!(record.size() == 1 && record.front().empty())) records.push_back(std::move(record));
    record.clear();
    pending = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    pending = true;
    if (in_quotes) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        in_quotes = false;
      }
      continue;
    }
    if (c == delimiter) {
      record.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      end_record();
    } else if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
    } else if (c == '"' && field.empty()) {
      in_quotes = true;
    } else {
      field += c;
    }
  }
  if (pending) end_record();
  return records;
}

namespace {

struct HeaderWord {
  std::string_view word;
  TargetKind kind;
  Field field;  // for the kind Field
};

// clang-format off
constexpr HeaderWord kHeaderWords[] = {
    {"filename", TargetKind::FileName, Field::Title}, {"file", TargetKind::FileName, Field::Title},
    {"originalfilename", TargetKind::FileName, Field::Title}, {"audiofilename", TargetKind::FileName, Field::Title},
    {"trackfilename", TargetKind::FileName, Field::Title},
    {"path", TargetKind::Path, Field::Title}, {"relativepath", TargetKind::Path, Field::Title},
    {"filepath", TargetKind::Path, Field::Title},
    {"relation", TargetKind::Relation, Field::Title}, {"relationship", TargetKind::Relation, Field::Title},
    {"parenttrack", TargetKind::ParentTitle, Field::Title}, {"parenttitle", TargetKind::ParentTitle, Field::Title},
    {"parentfile", TargetKind::ParentFile, Field::Title}, {"parentfilename", TargetKind::ParentFile, Field::Title},
    {"title", TargetKind::Field, Field::Title}, {"tracktitle", TargetKind::Field, Field::Title},
    {"trackname", TargetKind::Field, Field::Title}, {"songtitle", TargetKind::Field, Field::Title},
    {"name", TargetKind::Field, Field::Title},
    {"artist", TargetKind::Field, Field::Artist}, {"artists", TargetKind::Field, Field::Artist},
    {"artistname", TargetKind::Field, Field::Artist}, {"performer", TargetKind::Field, Field::Artist},
    {"album", TargetKind::Field, Field::Album}, {"albumtitle", TargetKind::Field, Field::Album},
    {"albumname", TargetKind::Field, Field::Album},
    {"composer", TargetKind::Field, Field::Composers}, {"composers", TargetKind::Field, Field::Composers},
    {"writer", TargetKind::Field, Field::Composers}, {"writers", TargetKind::Field, Field::Composers},
    {"songwriters", TargetKind::Field, Field::Composers}, {"composerswithsplits", TargetKind::Field, Field::Composers},
    {"publisher", TargetKind::Field, Field::Publishers}, {"publishers", TargetKind::Field, Field::Publishers},
    {"publisherswithsplits", TargetKind::Field, Field::Publishers},
    {"isrc", TargetKind::Field, Field::Isrc},
    {"iswc", TargetKind::Field, Field::Iswc},
    {"pro", TargetKind::Field, Field::Pro}, {"society", TargetKind::Field, Field::Pro},
    {"performingrightsorganisation", TargetKind::Field, Field::Pro},
    {"performingrightsorganization", TargetKind::Field, Field::Pro},
    {"cataloguenumber", TargetKind::Field, Field::CatalogueNumber}, {"catalognumber", TargetKind::Field, Field::CatalogueNumber},
    {"catalogueno", TargetKind::Field, Field::CatalogueNumber}, {"catalogno", TargetKind::Field, Field::CatalogueNumber},
    {"catno", TargetKind::Field, Field::CatalogueNumber}, {"catalog", TargetKind::Field, Field::CatalogueNumber},
    {"description", TargetKind::Field, Field::Description}, {"trackdescription", TargetKind::Field, Field::Description},
    {"comment", TargetKind::Field, Field::Description}, {"comments", TargetKind::Field, Field::Description},
    {"notes", TargetKind::Field, Field::Description},
    {"bpm", TargetKind::Field, Field::Bpm}, {"tempo", TargetKind::Field, Field::Bpm},
    {"key", TargetKind::Field, Field::Key}, {"musicalkey", TargetKind::Field, Field::Key},
    {"genre", TargetKind::Field, Field::Genre}, {"genres", TargetKind::Field, Field::Genre},
    {"maingenre", TargetKind::Field, Field::Genre}, {"primarygenre", TargetKind::Field, Field::Genre},
    {"secondarygenre", TargetKind::Field, Field::Genre}, {"subgenre", TargetKind::Field, Field::Genre},
    {"genre1", TargetKind::Field, Field::Genre}, {"genre2", TargetKind::Field, Field::Genre},
    {"genre3", TargetKind::Field, Field::Genre},
    {"mood", TargetKind::Field, Field::Mood}, {"moods", TargetKind::Field, Field::Mood},
    {"mood1", TargetKind::Field, Field::Mood}, {"mood2", TargetKind::Field, Field::Mood},
    {"mood3", TargetKind::Field, Field::Mood},
    {"instrumentation", TargetKind::Field, Field::Instrumentation},
    {"instruments", TargetKind::Field, Field::Instrumentation},
    {"vocals", TargetKind::Field, Field::Vocals}, {"vocal", TargetKind::Field, Field::Vocals},
    {"tempofeel", TargetKind::Field, Field::TempoFeel}, {"pace", TargetKind::Field, Field::TempoFeel},
    {"keywords", TargetKind::Field, Field::Keywords}, {"keyword", TargetKind::Field, Field::Keywords},
    {"searchkeywords", TargetKind::Field, Field::Keywords}, {"keywords1", TargetKind::Field, Field::Keywords},
    {"keywords2", TargetKind::Field, Field::Keywords},
    {"versiontype", TargetKind::Field, Field::VersionType}, {"version", TargetKind::Field, Field::VersionType},
    {"mixtype", TargetKind::Field, Field::VersionType},
    {"explicit", TargetKind::Field, Field::Explicit}, {"explicitcontent", TargetKind::Field, Field::Explicit},
    {"parentaladvisory", TargetKind::Field, Field::Explicit},
};
// clang-format on
static_assert(std::size(kHeaderWords) == 87);

// A header as a lookup word: lower-cased, letters and digits only.
std::string header_word(std::string_view header) {
  const std::string lower = text::to_lower(header);
  std::string out;
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(lower, pos);
    if (text::is_alphanumeric(c)) out.append(lower, start, pos - start);
  }
  return out;
}

Target target_of(const HeaderWord& w) {
  if (w.kind == TargetKind::Field) return {TargetKind::Field, w.field};
  return {w.kind, std::nullopt};
}

std::string_view name_of(std::string_view rel_path) {
  const std::size_t slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

// The name without its extension: the text before the last dot, unless that dot starts the name.
std::string_view stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string slashes_forward(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

// The table's files looked up by what a row can name them with, built once per import so that
// matching a long sheet against a big table stays linear. Keys are ASCII-lowercased, as the
// comparisons are.
class FileIndex {
 public:
  explicit FileIndex(std::span<const TableFile> files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string_view rel = files[i].rel_path;
      const std::string_view name = name_of(rel);
      paths_.try_emplace(text::ascii_lower(rel), i);
      count(names_, std::string(name), i);
      count(lower_names_, text::ascii_lower(name), i);
      count(lower_stems_, text::ascii_lower(stem_of(name)), i);
      const auto title = files[i].meta.find(Field::Title);
      if (title != files[i].meta.end()) count(titles_, text::ascii_lower(title->second), i);
    }
  }

  // The first file whose path is the cell's, in any case.
  std::optional<std::size_t> path(const std::string& cell) const {
    const auto at = paths_.find(text::ascii_lower(slashes_forward(cell)));
    if (at == paths_.end()) return std::nullopt;
    return at->second;
  }

  // The one file of the cell's name, tried exactly, in any case, then without the extension.
  std::optional<std::size_t> name(const std::string& cell) const {
    const std::string forward = slashes_forward(cell);
    const std::string_view wanted = name_of(forward);
    if (auto i = only(names_, std::string(wanted))) return i;
    if (auto i = only(lower_names_, text::ascii_lower(wanted))) return i;
    return only(lower_stems_, text::ascii_lower(stem_of(wanted)));
  }

  // The one file whose title, or failing that whose name without the extension, is the cell's; a
  // file that has both counts once.
  std::optional<std::size_t> title(const std::string& cell) const {
    const std::string wanted = text::ascii_lower(cell);
    const Seen by_title = seen(titles_, wanted);
    const Seen by_stem = seen(lower_stems_, wanted);
    if (by_title.count > 1 || by_stem.count > 1) return std::nullopt;
    if (by_title.count == 1 && by_stem.count == 1)
      return by_title.first == by_stem.first ? std::optional(by_title.first) : std::nullopt;
    if (by_title.count == 1) return by_title.first;
    if (by_stem.count == 1) return by_stem.first;
    return std::nullopt;
  }

 private:
  struct Seen {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  using Counts = std::unordered_map<std::string, Seen>;

  static void count(Counts& counts, std::string key, std::size_t i) {
    auto [at, fresh] = counts.try_emplace(std::move(key), Seen{i, 0});
    ++at->second.count;
  }
  static Seen seen(const Counts& counts, const std::string& key) {
    const auto at = counts.find(key);
    return at == counts.end() ? Seen{} : at->second;
  }
  static std::optional<std::size_t> only(const Counts& counts, const std::string& key) {
    const Seen s = seen(counts, key);
    if (s.count != 1) return std::nullopt;
    return s.first;
  }

  std::unordered_map<std::string, std::size_t> paths_;
  Counts names_, lower_names_, lower_stems_, titles_;
};

// Whether `v` starts with the apostrophe an export puts before a value that would run as a
// formula (a leading =, +, -, @, tab or carriage return) or before a value that starts so itself:
// apostrophes, then one of those characters. Reading drops the first apostrophe again.
bool starts_with_guard(std::string_view v) {
  const std::size_t first = v.find_first_not_of('\'');
  return first != 0 && first != std::string_view::npos &&
         std::string_view("=+-@\t\r").find(v[first]) != std::string_view::npos;
}

// The first column with `target`, when there is one.
std::optional<std::size_t> first_column(std::span<const Column> columns, const Target& target) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].target == target) return i;
  return std::nullopt;
}

}  // namespace

std::vector<Column> auto_map(std::span<const std::string> headers) {
  std::vector<Column> out;
  out.reserve(headers.size());
  for (const std::string& header : headers) {
    const std::string word = header_word(header);
    Target target{TargetKind::Ignore, std::nullopt};
    for (const HeaderWord& w : kHeaderWords) {
      if (w.word != word) continue;
      target = target_of(w);
      break;
    }
    const bool list = target.kind == TargetKind::Field && is_list_field(*target.field);
    if (target.kind != TargetKind::Ignore && !list &&
        std::ranges::any_of(out, [&](const Column& c) { return c.target == target; }))
      target = {TargetKind::Ignore, std::nullopt};
    out.push_back({header, target});
  }
  return out;
}

std::string cell_value(std::string_view cell) {
  std::string_view v = text::trim_white_space(cell);
  if (starts_with_guard(v)) v.remove_prefix(1);
  return std::string(v);
}

Result<ImportResult> import_csv(std::string_view text, std::span<const TableFile> files,
                                const std::optional<std::vector<Column>>& columns) {
  auto records = parse(text);
  if (records.empty()) return std::unexpected(QuorError::message(std::string(kEmptySheet)));
  ImportResult out;
  for (const std::string& h : records.front()) out.headers.emplace_back(text::trim_white_space(h));
  out.columns = columns && columns->size() == out.headers.size() ? *columns : auto_map(out.headers);

  const auto path_col = first_column(out.columns, {TargetKind::Path, std::nullopt});
  const auto name_col = first_column(out.columns, {TargetKind::FileName, std::nullopt});
  const auto title_col = first_column(out.columns, {TargetKind::Field, Field::Title});
  if (!path_col && !name_col && !title_col)
    out.notes.emplace_back(
        "No column names the file, its path or its title, so rows can't be matched to files. Set one "
        "column to File name.");

  const FileIndex index(files);
  std::map<std::string, std::uint64_t> last_row_of;  // relPath: the last record that matched it
  std::uint64_t unmatched = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& record = records[r];
    ImportRow row;
    row.row = r;
    // The cell of a column as a value; none when the record is too short or the cell is blank.
    const auto cell = [&](std::optional<std::size_t> col) -> std::optional<std::string> {
      if (!col || *col >= record.size()) return std::nullopt;
      std::string v = cell_value(record[*col]);
      if (v.empty()) return std::nullopt;
      return v;
    };
    std::optional<std::size_t> file;
    if (auto c = cell(path_col); c && (file = index.path(*c))) {
      row.matched_by = "path";
    } else if (auto n = cell(name_col); n && (file = index.name(*n))) {
      row.matched_by = "file name";
    } else if (auto t = cell(title_col); t && (file = index.title(*t))) {
      row.matched_by = "title";
    }

    FieldMap values;
    for (std::size_t c = 0; c < out.columns.size(); ++c) {
      if (out.columns[c].target.kind != TargetKind::Field || !out.columns[c].target.field) continue;
      auto v = cell(c);
      if (!v) continue;
      const Field f = *out.columns[c].target.field;
      auto [at, fresh] = values.try_emplace(f, *v);
      if (fresh) continue;
      if (is_list_field(f)) {
        at->second += ", ";
        at->second += *v;
      } else {
        at->second = std::move(*v);
      }
    }
    row.values = clean(values);

    if (file) {
      const std::string& rel = files[*file].rel_path;
      row.rel_path = rel;
      auto [at, fresh] = last_row_of.try_emplace(rel, row.row);
      if (!fresh) {
        out.notes.push_back(
            fmt::format("Rows {} and {} are both for {}; the later one wins.", at->second, row.row, rel));
        at->second = row.row;
      }
    } else {
      row.matched_by.reset();
      ++unmatched;
    }
    out.sheet_template.row_files.push_back(row.rel_path);
    out.rows.push_back(std::move(row));
  }
  if (unmatched > 0)
    out.notes.push_back(
        fmt::format("{} didn't match a file in the table.", text::count(unmatched, "row", "rows")));
  for (const TableFile& f : files)
    if (!last_row_of.contains(f.rel_path)) out.files_without_row.push_back(f.rel_path);
  out.sheet_template.headers = out.headers;
  out.sheet_template.rows.assign(std::make_move_iterator(records.begin() + 1),
                                 std::make_move_iterator(records.end()));
  return out;
}

// --- Writing a sheet ---------------------------------------------------------------------------

Mapping zelv_mapping() {
  Mapping m{"Zelv (every field)", {}};
  m.columns.push_back({"File name", {TargetKind::FileName, std::nullopt}});
  m.columns.push_back({"Path", {TargetKind::Path, std::nullopt}});
  for (const Field f : kAllFields) m.columns.push_back({std::string(label(f)), {TargetKind::Field, f}});
  m.columns.push_back({"Relation", {TargetKind::Relation, std::nullopt}});
  m.columns.push_back({"Parent track", {TargetKind::ParentTitle, std::nullopt}});
  m.columns.push_back({"Parent file", {TargetKind::ParentFile, std::nullopt}});
  m.columns.push_back({"Version", {TargetKind::VersionOf, std::nullopt}});
  return m;
}

namespace {

// A value taken from a file, kept from running as a formula when the sheet is opened: the file's
// tags and name came from whoever made it.
// A value that already starts the way a guarded one does gets a guard of its own, so that
// reading drops that one and keeps the value's apostrophe.
std::string guarded(std::string value) {
  if (text::csv_runs_as_formula(value) || starts_with_guard(value)) value.insert(value.begin(), '\'');
  return value;
}

// The file's value for every column (none for an ignored one), list fields spread over the
// columns that share them.
std::vector<std::optional<std::string>> values_for(const TableFile& file, std::span<const Column> columns) {
  std::vector<std::optional<std::string>> out(columns.size());
  const auto meta_value = [&](Field f) {
    const auto at = file.meta.find(f);
    return at == file.meta.end() ? std::string() : at->second;
  };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Target& t = columns[i].target;
    switch (t.kind) {
      case TargetKind::FileName: out[i] = std::string(name_of(file.rel_path)); break;
      case TargetKind::Path: out[i] = file.rel_path; break;
      case TargetKind::Field: out[i] = t.field ? meta_value(*t.field) : std::string(); break;
      case TargetKind::Relation: out[i] = file.link ? file.link->relation : std::string(); break;
      case TargetKind::ParentTitle: out[i] = file.link ? file.link->parent_title : std::string(); break;
      case TargetKind::ParentFile: out[i] = file.link ? file.link->parent_file : std::string(); break;
      case TargetKind::VersionOf: out[i] = file.link ? file.link->version : std::string(); break;
      case TargetKind::Ignore: break;
    }
  }
  for (const Field f : {Field::Genre, Field::Mood, Field::Instrumentation, Field::Keywords}) {
    std::vector<std::size_t> sharing;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].target.kind == TargetKind::Field && columns[i].target.field == f) sharing.push_back(i);
    if (sharing.size() < 2) continue;
    const auto items = list_values(meta_value(f));
    for (std::size_t k = 0; k < sharing.size(); ++k) {
      if (k + 1 == sharing.size()) {
        std::vector<std::string> rest;
        if (k < items.size()) rest.assign(items.begin() + static_cast<std::ptrdiff_t>(k), items.end());
        out[sharing[k]] = text::join(rest, ", ");
      } else {
        out[sharing[k]] = k < items.size() ? items[k] : std::string();
      }
    }
  }
  for (auto& v : out)
    if (v) v = guarded(std::move(*v));
  return out;
}

bool filled_in_template(TargetKind kind) {
  return kind != TargetKind::FileName && kind != TargetKind::Path && kind != TargetKind::Ignore;
}

}  // namespace

std::vector<std::vector<std::string>> export_rows(std::span<const TableFile> files,
                                                  std::span<const Column> columns,
                                                  const std::optional<Template>& sheet) {
  std::vector<std::vector<std::string>> rows;
  if (!sheet) {
    std::vector<std::string> header;
    for (const Column& c : columns)
      if (c.target.kind != TargetKind::Ignore) header.push_back(c.header);
    rows.push_back(std::move(header));
    for (const TableFile& f : files) {
      const auto values = values_for(f, columns);
      std::vector<std::string> row;
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].target.kind != TargetKind::Ignore) row.push_back(values[i].value_or(""));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  const std::size_t width = sheet->headers.size();
  const std::size_t filled = std::min(columns.size(), width);
  rows.push_back(sheet->headers);
  std::vector<bool> used(files.size(), false);
  std::unordered_map<std::string_view, std::size_t> file_at;  // relPath: the first file with it
  for (std::size_t i = 0; i < files.size(); ++i) file_at.try_emplace(files[i].rel_path, i);
  const std::size_t n = std::min(sheet->rows.size(), sheet->row_files.size());
  for (std::size_t r = 0; r < n; ++r) {
    std::vector<std::string> row = sheet->rows[r];
    row.resize(width);
    if (const auto& rel = sheet->row_files[r]) {
      const auto at = file_at.find(*rel);
      if (at != file_at.end()) {
        used[at->second] = true;
        const auto values = values_for(files[at->second], columns);
        for (std::size_t m = 0; m < filled; ++m)
          if (filled_in_template(columns[m].target.kind)) row[m] = values[m].value_or("");
      }
    }
    rows.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (used[i]) continue;
    const auto values = values_for(files[i], columns);
    std::vector<std::string> row(width);
    for (std::size_t m = 0; m < filled; ++m) row[m] = values[m].value_or("");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string export_csv(std::span<const TableFile> files, std::span<const Column> columns,
                       const std::optional<Template>& sheet) {
  return to_text(export_rows(files, columns, sheet));
}

std::string to_text(const std::vector<std::vector<std::string>>& rows) {
  std::string out = "\xEF\xBB\xBF";
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      const std::string& cell = row[i];
      // A tab is quoted too: the reader takes a tab outside quotes on the first line for a delimiter.
      const bool quote = cell.find_first_of("\n\r\",;\t") != std::string::npos ||
                         (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
      if (!quote) {
        out += cell;
        continue;
      }
      out += '"';
      for (const char c : cell) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace quor_core::metadata::csv

namespace quor_core::json {

using metadata::csv::Target;
using metadata::csv::TargetKind;

void Codec<Target, void>::write(const Target& v, Writer& w) {
  w.begin_object();
  w.key("kind");
  Codec<TargetKind>::write(v.kind, w);
  if (v.kind == TargetKind::Field && v.field) {
    w.key("field");
    Codec<metadata::Field>::write(*v.field, w);
  }
  w.end_object();
}

bool Codec<Target, void>::read(Target& v, TextReader& r) {
  const int c = r.peek();
  if (c != '{' && c != '[') return r.fail_invalid_type("struct Target");
  // Whether "field" came before "kind" matters, so the members are kept in the order written.
  Value tree;
  if (!r.value(tree, true)) return false;
  ValueReader inner(false);
  return read(v, tree, inner) || r.fail_here(inner.take_error().message);
}

bool Codec<Target, void>::read(Target& v, const Value& in, ValueReader& r) {
  v = Target{};
  if (const Value::Array* items = in.array()) {
    if (items->size() < 2)
      return r.fail(fmt::format("invalid length {}, expected struct Target with 2 elements", items->size()));
    if (items->size() > 2)
      return r.fail(fmt::format("invalid length {}, expected fewer elements in array", items->size()));
    if (!(*items)[0].is_string()) return r.fail_invalid_type((*items)[0], "variant identifier");
    if (!metadata::csv::read_kind(v, (*items)[0], r)) return false;
    return metadata::csv::read_content(v, (*items)[1], r);
  }
  const Value::Object* members = in.object();
  if (!members) return r.fail_invalid_type(in, "struct Target");
  bool have_kind = false;
  const Value* early_field = nullptr;  // "field" met before "kind"
  bool have_field = false;
  for (const Member& m : *members) {
    if (m.key == "kind") {
      if (have_kind) return r.fail("duplicate field `kind`");
      have_kind = true;
      if (!metadata::csv::read_kind(v, m.value, r)) return false;
    } else if (m.key == "field") {
      if (have_field) return r.fail("duplicate field `field`");
      have_field = true;
      if (!have_kind) {
        early_field = &m.value;
        continue;
      }
      if (!metadata::csv::read_content(v, m.value, r)) return false;
    }
  }
  if (!have_kind) return r.fail("missing field `kind`");
  if (early_field) {
    ValueReader buffered(true);
    if (!metadata::csv::read_content(v, *early_field, buffered)) return r.fail(buffered.take_error().message);
  }
  if (v.kind == TargetKind::Field && !v.field) return r.fail("missing field `field`");
  return true;
}

}  // namespace quor_core::json
