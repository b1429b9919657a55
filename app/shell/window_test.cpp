/*
 * Pins down the shell's edge helpers: which dropped URIs become local paths, how text is quoted
 * for JSON, and which arguments are refused before anything is opened.
 */
#include "app/shell/window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/desktop.hpp"

namespace quor_app::shell {
namespace {

TEST(PathsFromUris, KeepsDecodedLocalFilesOnly) {
  std::vector<std::string> uris{
      "file:///home/ana/Mix%20v2.wav",
      "file:///tmp/%C3%A9t%C3%A9.flac",
      "https://example.com/x.wav",
      "file://otherhost/share/a.wav",
      "not a uri",
      "file:///a/%2e%2e/b",
      "file://localhost/srv/c.wav",
  };
  // An empty host and localhost both count as local. The escape %2e%2e decodes to .. and is not
  // resolved, so /a/../b comes out as it stands.
  EXPECT_EQ(paths_from_uris(uris),
            (std::vector<std::string>{"/home/ana/Mix v2.wav", "/tmp/\xC3\xA9t\xC3\xA9.flac", "/a/../b",
                                      "/srv/c.wav"}));
}

TEST(JsonQuote, EscapesWhatJsonRequires) {
  // The NUL case passes its length, 6, since a plain literal would end after "nul".
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
      {"\xC3\xA9 <b>", "\"\xC3\xA9 <b>\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},  // invalid UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

TEST(Desktop, RefusesWhatAnOpenerWouldReadAsAnOption) {
  EXPECT_FALSE(open_in_default_app("--help"));
  EXPECT_FALSE(open_in_default_app(""));
  EXPECT_FALSE(compose_mail("-x"));
}

}  // namespace
}  // namespace quor_app::shell
