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
// same left-to-right, greedy semantics: the reference every case below is checked against. Only
// the list of file extensions comes from the scrubber.
constexpr const char* kOracle = R"PY(
import json, re, sys
given = json.load(sys.stdin)
EXT = '|'.join(given['extensions'])
X = r'[^\s"\'()]'
W = r'[^\s"\'()/\\]'
FILE = W + r'+\.(?i:' + EXT + r')\b'
START = r'(?:~?/|[A-Za-z]:[\\/]|\\\\)'
MORE = (r'(?:(?<![:;.!?])\s+(?:[^\s"\'()/\\\[]' + X + r'*[/\\]' + X + '*'
        + r'|[^\W\d_a-z]' + W + '*'
        + r'|[-\u2013\u2014&+]\s+[^\W\d_a-z]' + W + '*'
        + r'|(?:[^\s"\'()/\\:;.!?]+\s+){0,6}(?:' + FILE + '|<file>)))*')
LAST = r'[^/\\"\n]*?\.(?i:' + EXT + r')\b'
SECRET = r'[\w-]*(?i:password|passwd|pwd|secret|token|api_?key)[\w-]*'
JSTR = r'"(?:[^"\\\n]|\\.)*"'
PRE = r'(^|[\s"\'(=:\[,;`{|<\u201c\u2018\u00ab\u2039])'
RULES = [(r'"[^"\n]+"@[\w-]+(?:\.[\w-]+)*', '<email>')]
for o, c in ['""', "''", '``', '\u201c\u201d', '\u2018\u2019', '\u00ab\u00bb', '[]']:
    eo, ec = re.escape(o), re.escape(c)
    inside = '[^' + (ec if o == c else eo + ec) + r'\n]*'
    RULES.append((eo + START + inside + ec, o + '<path>' + c))
    name = ('(?:[^' + ec + r'\n]|' + ec + r'(?=\w))*') if c in "'\u2019" else inside
    lead = r'(?<!\w)' if c in "'\u2019" else ''
    RULES.append((lead + eo + name + r'\.(?i:' + EXT + r')\b' + name + ec, o + '<file>' + c))
RULES += [
    (r'[A-Za-z]:[\\/]' + X + r'*[\\/]' + LAST + X + '*' + MORE, '<path>'),
    (r'[A-Za-z]:[\\/]' + X + '*' + MORE, '<path>'),
    (r'\\\\' + X + '+' + MORE, '<path>'),
    (PRE + r'(~|/)' + X + '*/' + LAST + X + '*' + MORE, r'\1<path>'),
    (PRE + r'(~|/)' + X + '*/' + X + '*' + MORE, r'\1<path>'),
    (r'("' + SECRET + r'"\s*:\s*)' + JSTR, r'\1"<secret>"'),
    (r'("(?i:user|username|login|owner|account)"\s*:\s*)' + JSTR, r'\1"<user>"'),
    (r'(?<![\w-])((?i:bearer)\s+)[^\s"\',;]+', r'\1<secret>'),
    (r'((?<![\w-])' + SECRET + r'\s*[=:]\s*)(?:' + JSTR + r'|[^\s"\',;&<]+)', r'\1<secret>'),
    (r"(?<![\w.+\-!#$%&'*?^~])[\w.+\-!#$%&'*?^~]+@[\w-]+(?:\.[\w-]+)*", '<email>'),
    (r'\b(?i:(user|username|login|owner|account|uid|gid))=[^\s,;]+', r'\1=<user>'),
    (r'\b(?i:(host|hostname))=[^\s,;]+', r'\1=<host>'),
    (r'\b(?i:(user|login|account))\s+[^\s<>"\'(),;:]+(?=\s+\(?(?i:uid|gid)\b)', r'\1 <user>'),
    (r'\b(?i:(host|hostname))\s+(?=[\w-]*[.\-\d])[\w.-]+', r'\1 <host>'),
    (r'\b[\w-]+\.(?i:local|lan|localdomain|internal)\b', '<host>'),
    ('(?<!' + W + ')' + FILE, '<file>'),
    (r'(?<!\S)\S*[/\\]\S*' + MORE, '<path>'),
]
RULES = [(re.compile(p), r) for p, r in RULES]
def scrub(t, n):
    t = ''.join(' ' if ord(c) <= 0x1f or 0x7f <= ord(c) <= 0x9f else c for c in t)
    for p, r in RULES:
        t = p.sub(r, t)
    return ' '.join(t.split())[:n]
print(json.dumps([scrub(t, n) for t, n in given['cases']]))
)PY";

std::vector<std::string> oracle(const std::vector<std::pair<std::string, std::size_t>>& cases) {
  json::Value::Array items;
  for (const auto& [t, n] : cases)
    items.emplace_back(json::Value::Array{json::Value(t), json::Value(std::uint64_t{n})});
  json::Value::Array extensions;
  for (const std::string& e : internal::file_extensions()) extensions.emplace_back(e);
  json::Value::Object given;
  given.push_back(json::Member{"extensions", json::Value(std::move(extensions))});
  given.push_back(json::Member{"cases", json::Value(std::move(items))});
  syscmd::Command python{"/usr/bin/python3", {"-c", kOracle}};
  auto out = syscmd::run_captured(python, json::write_value(json::Value(std::move(given))));
  std::vector<std::string> said;
  if (!out || out->exit_code != 0) return said;
  auto parsed = json::parse_value(out->standard_output);
  if (!parsed || !parsed->array()) return said;
  for (const auto& v : *parsed->array()) said.push_back(v.string() ? *v.string() : "");
  return said;
}

// Each row: the input, the limit and the result. The rows that differ from a plain reading of the
// four patterns are the mended ones: a lone "/tmp", a folder or file name after a space in a path,
// network paths, quoted names, every file extension the library knows and e-mail addresses with
// any character a mailbox may hold are replaced too.
TEST(Scrub, WorkedExamplesAndRealErrorSentencesMatchTheReference) {
  QUOR_NEED_TOOLS("python3");
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"Failed to open /Users/studio/Music/song.wav: no such file", 600,
       "Failed to open <path> no such file"},
      {"C:\\Users\\studio\\Desktop\\mix.wav failed", 600, "<path> failed"},
      {"bounce Final Mix.WAV done", 600, "bounce Final <file> done"},
      {"(song.mp3)", 600, "(<file>)"},
      // A format character after a name (a direction mark, a zero-width space or no-break space)
      // doesn't hide it; a combining mark belongs to the word.
      {"open Take.wav\u200E failed", 600, "open <file>\u200E failed"},
      {"open Take.wav\u200B failed", 600, "open <file>\u200B failed"},
      {"open \"Take.wav\uFEFF\" failed", 600, "open \"<file>\" failed"},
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
       600, "filesystem error: cannot open file: No such file or directory [<path>]"},
      {"filesystem error: cannot rename: File exists [/home/ana/a.wav] [/home/ana/b.wav]", 600,
       "filesystem error: cannot rename: File exists [<path>] [<path>]"},
      {"copy failed,/srv/share/ana/take 2.wav;/srv/x/y", 600, "copy failed,<path>"},
      {"`/home/ana/notes.txt` is locked", 600, "`<path>` is locked"},
      {"Couldn't read Stems/Drums Kit/kick.wav: Permission denied (os error 13)", 600,
       "Couldn't read <path> Permission denied (os error 13)"},
      {"bad byte \x01 and \xC2\x85 here", 600, "bad byte and here"},
      // Names that tell who the user works for or with, which reports once kept: a path goes whole
      // with its spaces, however its folders and file are written; lower-case words after it stay.
      {"/home/alice/Clients/Acme Corp/Jane Doe Final Mix.wav", 600, "<path>"},
      {"Couldn't access /home/alice/Clients/Acme Corp: Permission denied", 600,
       "Couldn't access <path> Permission denied"},
      {"/home/alice/Clients/Acme Corp isn't a folder Zelv can open", 600,
       "<path> isn't a folder Zelv can open"},
      {"Couldn't read clients/acme corp/jane doe final mix.wav: denied", 600, "Couldn't read <path>: denied"},
      {"I opened /home/alice/Acme Corp/mix.wav. Then it crashed.", 600, "I opened <path> Then it crashed."},
      {"Couldn't read /home/a/b.wav - 44100 Hz", 600, "Couldn't read <path> - 44100 Hz"},
      {"Couldn't open /home/jos\xC3\xA9/Clientes/Caf\xC3\xA9 Ol\xC3\xA9/Canci\xC3\xB3n Final.wav again", 600,
       "Couldn't open <path> again"},
      {"Couldn't open /home/\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E/\xE9\x8C\xB2\xE9\x9F\xB3 1.wav "
       "again",
       600, "Couldn't open <path> again"},
      {"\\\\acme-nas\\Clients\\Jane Doe\\take 2.wav missing", 600, "<path> missing"},
      {"\\\\server\\share failed", 600, "<path> failed"},
      {"C:\\Users\\Jane Doe\\Music\\mix.wav failed", 600, "<path> failed"},
      // Quoted names keep their quotes; what is inside goes whole.
      {"Couldn't open \"Jane Doe Final Mix.m4b\" or \xE2\x80\x9C"
       "Acme Corp Master.flac\xE2\x80\x9D now",
       600, "Couldn't open \"<file>\" or \xE2\x80\x9C<file>\xE2\x80\x9D now"},
      {"Couldn't open 'Jane Doe.wv': damaged", 600, "Couldn't open '<file>': damaged"},
      {"Couldn't open \xC2\xAB/home/ana/Mes Projets/x\xC2\xBB now", 600,
       "Couldn't open \xC2\xAB<path>\xC2\xBB now"},
      // Every audio and video format the library knows, and the DAW projects.
      {"bounce Jane.m4b Jane.aac Jane.mp4 Jane.wv Jane.dsf Jane.ape Jane.wma Jane.MOV Jane.ptf Jane.rpp done",
       600, "bounce <file> <file> <file> <file> <file> <file> <file> <file> <file> <file> done"},
      // And the documents Zelv itself opens and writes, which are named for the client.
      {"Couldn't open \"Harbour Films.zelvspec\", Harbour.ZelvCheck, Jane.zelvprofile, Reel2.fcpxml or "
       "Jane.html",
       600, "Couldn't open \"<file>\", <file>, <file>, <file> or <file>"},
      {"mail jane.o'neil@acme.com or jane&john@acme.com or alice@alice-laptop or <jane_doe@acme.co.uk>.", 600,
       "mail <email> or <email> or <email> or <<email>>."},
      // Wider forms a report once leaked: a last name with spaces, dashes and brackets up to its
      // extension, a path without one, a quoted mailbox, accounts and computers. A bare name with
      // spaces keeps the words before its last one, as above.
      {"Couldn't open /home/bob/Mixes/Bj\xC3\xB6rk Gu\xC3\xB0mundsd\xC3\xB3ttir \xE2\x80\x93 J\xC3\xB3ga "
       "(Final).wav "
       "again",
       600, "Couldn't open <path> again"},
      {"C:\\Users\\bob\\Jane - Take (2).wav failed", 600, "<path> failed"},
      {"Couldn't open /home/bob/Mixes/Bj\xC3\xB6rk - Final Mix", 600, "Couldn't open <path>"},
      {"mail \"carol\"@example.com or \"carol smith\"@example.com", 600, "mail <email> or <email>"},
      {"denied: user=alice,group=staff owner=Alice", 600, "denied: user=<user>,group=staff owner=<user>"},
      {"user alice uid=1000 at host studio-alice.local", 600, "user <user> uid=<user> at host <host>"},
      {"lost studio-alice.local and the host app", 600, "lost <host> and the host app"},
      {"Couldn't open \"Jane's Mix (v2) \xE2\x80\x93 Final.wav\": damaged", 600,
       "Couldn't open \"<file>\": damaged"},
      {"the user clicked Save", 600, "the user clicked Save"},
      // Credentials in a log, however it writes them: the name stays, the value goes.
      {R"({"token":"eyJhbGciOi.abc.def","user":"jane"})", 600, R"({"token":"<secret>","user":"<user>"})"},
      {R"({"auth":{"access_token" : "a \"b\" c","refresh-token":"x"},"Password":"p@ss word"})", 600,
       R"({"auth":{"access_token" : "<secret>","refresh-token":"<secret>"},"Password":"<secret>"})"},
      {"login failed: password=hunter2 api_key: sk-live-1 Authorization: Bearer abc.def", 600,
       "login failed: password=<secret> api_key: <secret> Authorization: Bearer <secret>"},
      {"secret_key=AKIA123&x=1 and the token expired", 600, "secret_key=<secret>&x=1 and the token expired"},
      {"fetch https://alice:s3cret@example.com/api failed", 600, "fetch http<path> failed"},
      {"C:\\Users\\jane.doe\\AppData\\Local\\Temp\\x.tmp failed", 600, "<path> failed"},
      {"Couldn't open 'Jane's Mix v2.wav', \"My Song.wav.bak\" or \"Jane Doe \xE2\x80\x93 Final Mix.wav \" "
       "now",
       600, "Couldn't open '<file>', \"<file>\" or \"<file>\" now"},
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
  const fs::path a = "/home/aoife/My Sessions/Big Mix, final/take 1.wav";
  const fs::path b = "/home/aoife/Stems [old]/bass.wav";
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
    for (const char* name : {"aoife", "home", "Sessions", "final", "take", "Stems", "[old]", "bass"})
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
