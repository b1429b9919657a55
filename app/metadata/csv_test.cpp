// The spreadsheet commands through zelv-cmd: a sheet read into a preview, the table written back
// as CSV that a spreadsheet reader takes cell for cell, and the refusals of a sheet that can't be
// read.
#include "app/metadata/csv.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/delivery/test_cmd.hpp"
#include "app/paths.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/metadata/csv.hpp"

namespace quor_app::tags {
namespace {

namespace fs = std::filesystem;
namespace json = quor_core::json;
using quor_app::delivery::testing::as_json;

class SheetCommands : public quor_app::delivery::testing::CommandFolder {
 protected:
  fs::path sheet(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static constexpr const char* kFiles =
      R"([{"relPath":"album/Rain.wav","meta":{"title":"Rain"}},{"relPath":"Sun.flac","meta":{}}])";
};

TEST_F(SheetCommands, ImportsASemicolonSheetFromAWindowsExport) {
  // A byte-order mark is not valid here on purpose: the bytes are Windows-1252 throughout.
  const fs::path p = sheet("sheet.csv",
                           "File name;Title;Description;Mood 1;Mood 2\r\n"
                           "rain.wav;\x93Rain\x94;Caf\xE9 \x96 live;Calm;Dark\r\n"
                           "nothing.wav;;;;\r\n");
  auto r = run("meta_import_csv", fmt::format(R"({{"path":{},"files":{}}})", as_json(p), kFiles));
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = json::parse_value(r.out);
  ASSERT_TRUE(v && v->is_object()) << r.out;
  EXPECT_TRUE(
      r.out.starts_with(R"({"headers":["File name","Title","Description","Mood 1","Mood 2"],"columns":)"))
      << r.out;
  const auto& row = (*v->find("rows")->array())[0];
  EXPECT_EQ(*row.find("relPath")->string(), "album/Rain.wav");
  EXPECT_EQ(*row.find("matchedBy")->string(), "file name");
  EXPECT_NE(r.out.find("\"values\":{\"title\":\"\xE2\x80\x9CRain\xE2\x80\x9D\",\"description\":\"Caf\xC3\xA9 "
                       "\xE2\x80\x93 live\",\"mood\":\"Calm, Dark\"}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(json::write_value(*v->find("filesWithoutRow")), R"(["Sun.flac"])");
  EXPECT_EQ(json::write_value(*v->find("notes")), R"(["1 row didn't match a file in the table."])");
  EXPECT_TRUE(r.out.ends_with(R"("rowFiles":["album/Rain.wav",null]}})"
                              "\n"))
      << r.out;

  // Edited columns that fit the headers are used; "columns": null is the automatic mapping.
  auto edited = run(
      "meta_import_csv",
      fmt::format(
          R"({{"path":{},"files":{},"columns":[{}]}})", as_json(p), kFiles,
          R"({"header":"A","target":{"kind":"ignore"}},{"header":"B","target":{"kind":"field","field":"title"}},{"header":"C","target":{"kind":"ignore"}},{"header":"D","target":{"kind":"ignore"}},{"header":"E","target":{"kind":"ignore"}})"));
  ASSERT_EQ(edited.status, 0) << edited.err;
  // Only the title identifies rows now, and the sheet's curly-quoted title names no file.
  EXPECT_NE(edited.out.find(R"("columns":[{"header":"A","target":{"kind":"ignore"}},)"), std::string::npos)
      << edited.out;
  EXPECT_NE(edited.out.find(R"("notes":["2 rows didn't match a file in the table."])"), std::string::npos)
      << edited.out;
  auto null_cols =
      run("meta_import_csv", fmt::format(R"({{"path":{},"files":{},"columns":null}})", as_json(p), kFiles));
  EXPECT_EQ(null_cols.out, r.out);
}

TEST_F(SheetCommands, RefusesWhatIsNoSheet) {
  const std::string files = kFiles;
  const auto import = [&](const std::string& path_json) {
    return run("meta_import_csv", fmt::format(R"({{"path":{},"files":{}}})", path_json, files));
  };
  // Exactly 32 MiB is read (and, holding only line ends, is empty); a byte more is too big.
  const fs::path at_cap = sheet("cap.csv", std::string(kSheetMaxBytes, '\n'));
  auto cap = import(as_json(at_cap));
  EXPECT_EQ(cap.err, "This CSV is empty.\n");
  const fs::path over = sheet("over.csv", std::string(kSheetMaxBytes + 1, '\n'));
  EXPECT_EQ(import(as_json(over)).err, std::string(kSheetTooBig) + "\n");
  EXPECT_EQ(import(R"("relative.csv")").err, std::string(kNotFullPath) + "\n");
  EXPECT_EQ(import(as_json(dir / "missing.csv")).err, std::string(kNotFound) + "\n");
  const auto folder = import(as_json(root));
  EXPECT_TRUE(folder.err.starts_with("Couldn't read the CSV: ")) << folder.err;
  EXPECT_EQ(folder.err.find(root.string()), std::string::npos) << folder.err;  // no path in the reason
  EXPECT_EQ(import(as_json(sheet("bom.csv", "\xEF\xBB\xBF"))).err, "This CSV is empty.\n");
  // A pipe gives nothing when read without waiting on it; it is no empty sheet.
  const fs::path pipe = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(
      import(as_json(pipe)).err,
      "Couldn't read the CSV: it isn't a plain file (a pipe or a device), so it can't be read as one.\n");
}

TEST_F(SheetCommands, ExportIsReadBackByAStandardCsvReader) {
  auto layout = run("meta_zelv_mapping", "{}");
  ASSERT_EQ(layout.status, 0) << layout.err;
  EXPECT_TRUE(layout.out.starts_with(
      R"j({"name":"Zelv (every field)","columns":[{"header":"File name","target":{"kind":"fileName"}},{"header":"Path","target":{"kind":"path"}},{"header":"Title","target":{"kind":"field","field":"title"}},)j"))
      << layout.out;
  auto mapping = json::read_text<quor_core::metadata::csv::Mapping>(layout.out);
  ASSERT_TRUE(mapping);
  const std::string columns = *json::write(mapping->columns);

  const std::string files =
      R"j([{"relPath":"album/rain song.wav","meta":{"title":"=HYPERLINK(\"http://x\",\"go\")","description":"line one\nline \"two\"; more","genre":"Rock, Pop"},"link":{"relation":"Main","parentTitle":"Rain","parentFile":"","version":""}}])j";
  auto r = run("meta_export_csv", fmt::format(R"({{"files":{},"columns":{}}})", files, columns));
  ASSERT_EQ(r.status, 0) << r.err;
  auto text = json::read_text<std::string>(r.out);
  ASSERT_TRUE(text) << r.out;
  EXPECT_TRUE(
      text->starts_with("\xEF\xBB\xBF"
                        "File name,Path,Title,"))
      << *text;
  const fs::path out = dir / "export.csv";
  std::ofstream(out, std::ios::binary) << *text;

  // Python's csv module reads it back: 2 rows of 26 cells, the formula guarded, the rest intact.
  const std::string script = fmt::format(
      "import csv,json\n"
      "rows=list(csv.reader(open({},encoding='utf-8-sig',newline='')))\n"
      "print(json.dumps([len(rows),len(rows[0]),len(rows[1]),rows[1][0],rows[1][1],rows[1][2],rows[1][11],"
      "rows[1][14],rows[1][22]]))\n",
      as_json(out));
  const fs::path py = dir / "read.py";
  std::ofstream(py) << script;
  FILE* pipe = ::popen(("python3 " + py.string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string got;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) got.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << got;
  EXPECT_EQ(got,
            R"j([2, 26, 26, "rain song.wav", "album/rain song.wav", "'=HYPERLINK(\"http://x\",\"go\")", )j"
            R"j("line one\nline \"two\"; more", "Rock, Pop", "Main"])j"
            "\n");

  // With a template: the sheet's own headers; a file it never named is appended.
  auto with_template = run(
      "meta_export_csv",
      fmt::format(
          R"({{"files":{},"columns":[{}],"template":{}}})", files,
          R"({"header":"x","target":{"kind":"path"}},{"header":"y","target":{"kind":"field","field":"genre"}})",
          R"({"headers":["Where","Genres","Own"],"rows":[["a.wav","","mine"]],"rowFiles":[null]})"));
  ASSERT_EQ(with_template.status, 0) << with_template.err;
  EXPECT_EQ(*json::read_text<std::string>(with_template.out),
            "\xEF\xBB\xBFWhere,Genres,Own\r\na.wav,,mine\r\nalbum/rain song.wav,\"Rock, Pop\",\r\n");
  EXPECT_NE(run("meta_export_csv", fmt::format(R"({{"files":{}}})", files)).err.find("columns"),
            std::string::npos);
}

}  // namespace
}  // namespace quor_app::tags
