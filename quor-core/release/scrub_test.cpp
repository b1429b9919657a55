#include "quor-core/release/scrub.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/base/syscmd.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::reports {
namespace {

namespace fs = std::filesystem;

// The same rules written with Python's `re`, which reads \s, \w and \b as Unicode and follows the
// same left-to-right, greedy semantics: the reference every case below is checked against.
constexpr const char* kOracle = R"PY(
import json, re, sys
RULES = [
    (r'[A-Za-z]:[\\/][^\s"\'()]*', '<path>'),
    (r'(^|[\s"\'(=:\[,;`])(~|/)[^\s"\'()]*/[^\s"\'()]*', r'\1<path>'),
    (r'[\w.+-]+@[\w-]+\.[\w.-]+', '<email>'),
    (r'[^\s"\'()/\\]+\.(?i:wav|wave|aif|aiff|flac|mp3|m4a|ogg|opus|caf|w64|rf64|mid|midi|als|rpp|ptx|dawproject|aaf|zip|json|txt|pdf|csv)\b', '<file>'),
    (r'\S*/\S*', '<path>'),
]
RULES = [(re.compile(p), r) for p, r in RULES]
def scrub(t, n):
    t = ''.join(' ' if ord(c) <= 0x1f or 0x7f <= ord(c) <= 0x9f else c for c in t)
    for p, r in RULES:
        t = p.sub(r, t)
    return ' '.join(t.split())[:n]
cases = json.load(sys.stdin)
print(json.dumps([scrub(t, n) for t, n in cases]))
)PY";

std::vector<std::string> oracle(const std::vector<std::pair<std::string, std::size_t>>& cases) {
  json::Value::Array items;
  for (const auto& [t, n] : cases)
    items.emplace_back(json::Value::Array{json::Value(t), json::Value(std::uint64_t{n})});
  syscmd::Command python{"/usr/bin/python3", {"-c", kOracle}};
  auto out = syscmd::run_captured(python, json::write_value(json::Value(std::move(items))));
  std::vector<std::string> said;
  if (!out || out->exit_code != 0) return said;
  auto parsed = json::parse_value(out->standard_output);
  if (!parsed || !parsed->array()) return said;
  for (const auto& v : *parsed->array()) said.push_back(v.string() ? *v.string() : "");
  return said;
}

// Each row: the input, the limit and the result. The rows that differ from a plain reading of the
// four patterns are the mended ones: a lone "/tmp" and a folder name after a space in a path are
// now replaced too, and paths after "[", ",", ";" and "`" lose their folders.
TEST(Scrub, WorkedExamplesAndRealErrorSentencesMatchTheReference) {
  QUOR_NEED_TOOLS("python3");
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"Failed to open /Users/studio/Music/song.wav: no such file", 600,
       "Failed to open <path> no such file"},
      {"C:\\Users\\studio\\Desktop\\mix.wav failed", 600, "<path> failed"},
      {"bounce Final Mix.WAV done", 600, "bounce Final <file> done"},
      {"(song.mp3)", 600, "(<file>)"},
      {"read 'drums.aif' ok", 600, "read '<file>' ok"},
      {"path=~/Music/x", 600, "path=<path>"},
      {"see ~/x and /a/b.wav", 600, "see <path> and <path>"},
      {"/tmp alone", 600, "<path> alone"},
      {"take.wave.bak", 600, "<file>.bak"},
      {"x.wav2", 600, "x.wav2"},
      {"h\xC3\xA9llo w\xC3\xB6rld again", 10, "h\xC3\xA9llo w\xC3\xB6rl"},
      {"see https://example.com/help now", 600, "see http<path> now"},
      {"a\tb\n\nc", 600, "a b c"},
      {" \t\n ", 600, ""},
      {"write me at studio.one+x@example.co.uk please", 600, "write me at <email> please"},
      // What the file layer and the system say when a file goes wrong.
      {"filesystem error: cannot open file: No such file or directory [/home/ana/My Sessions/Big "
       "Mix/mix.wav]",
       600, "filesystem error: cannot open file: No such file or directory [<path> <path> <path>"},
      {"filesystem error: cannot rename: File exists [/home/ana/a.wav] [/home/ana/b.wav]", 600,
       "filesystem error: cannot rename: File exists [<path> [<path>"},
      {"copy failed,/srv/share/ana/take 2.wav;/srv/x/y", 600, "copy failed,<path> <file>;<path>"},
      {"`/home/ana/notes.txt` is locked", 600, "`<path> is locked"},
      {"Couldn't read Stems/Drums Kit/kick.wav: Permission denied (os error 13)", 600,
       "Couldn't read <path> <path> Permission denied (os error 13)"},
      {"bad byte \x01 and \xC2\x85 here", 600, "bad byte and here"},
  };
  std::vector<std::pair<std::string, std::size_t>> cases;
  for (const auto& [t, n, _] : rows) cases.emplace_back(t, n);
  const auto reference = oracle(cases);
  ASSERT_EQ(reference.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [t, n, want] = rows[i];
    const std::string got = scrub(t, n);
    EXPECT_EQ(got, reference[i]) << "input: " << t;
    EXPECT_EQ(got, want) << "input: " << t;
  }
}

// Sentences as the file layer and the standard library really word them, about paths with spaces,
// brackets and commas: no folder or file name of the user's survives, and the result is the
// reference's.
TEST(Scrub, RealErrorSentencesKeepNoNameOfTheUsers) {
  QUOR_NEED_TOOLS("python3");
  const fs::path a = "/home/ana/My Sessions/Big Mix, final/take 1.wav";
  const fs::path b = "/home/ana/Stems [old]/bass.wav";
  std::vector<std::string> sentences = {
      QuorError::io(a, error::IoError::from_errno(ENOENT)).display(),
      QuorError::io(b, error::IoError::from_errno(EACCES)).display(),
      fs::filesystem_error("cannot copy", a, b, std::make_error_code(std::errc::file_exists)).what(),
      fs::filesystem_error("cannot remove", b, std::make_error_code(std::errc::directory_not_empty)).what(),
  };
  std::vector<std::pair<std::string, std::size_t>> cases;
  for (const auto& t : sentences) cases.emplace_back(t, 600);
  const auto reference = oracle(cases);
  ASSERT_EQ(reference.size(), sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const std::string got = scrub(sentences[i], 600);
    EXPECT_EQ(got, reference[i]) << sentences[i];
    for (const char* name : {"ana", "home", "Sessions", "final", "take", "Stems", "[old]", "bass"})
      EXPECT_EQ(got.find(name), std::string::npos) << name << " in: " << got;
  }
}

TEST(Scrub, LinesAreScrubbedOneByOneAndEmptyOnesDropped) {
  EXPECT_EQ(scrub_lines("Screen: home\r\nError: Couldn't read /Users/a/b.wav\n\n   \nError: x\n", 1500),
            "Screen: home\nError: Couldn't read <path>\nError: x");
  EXPECT_EQ(scrub_lines(std::string(500, 'a'), 1500), std::string(400, 'a'));
  EXPECT_EQ(scrub_lines("one\ntwo\nthree", 6), "one\ntw");
  EXPECT_EQ(scrub_lines(" \n\t\n", 1500), "");
}

}  // namespace
}  // namespace quor_core::reports
