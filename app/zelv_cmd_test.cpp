// The real zelv-cmd given its arguments from standard input or a file, past what one command-line
// argument may hold, and running a sequence of commands in one process with --lines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/delivery/test_cmd.hpp"
#include "app/library/workspace.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/testing/read_back.hpp"

namespace quor_app {
namespace {

namespace fs = std::filesystem;
using delivery::testing::as_json;
using delivery::testing::CmdRun;
using delivery::testing::zelv_cmd_argv;

class ZelvCmdForms : public delivery::testing::CommandFolder {
 protected:
  CmdRun zelv(const std::vector<std::string>& argv, const std::optional<fs::path>& input = std::nullopt) {
    return zelv_cmd_argv(dir, argv, input);
  }
  fs::path text_file(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

// Linux takes at most 128 KiB in one argument: a report of a real delivery is longer.
TEST_F(ZelvCmdForms, ArgumentsLongerThanACommandLineComeFromStandardInputOrAFile) {
  std::string contents;
  for (int i = 0; contents.size() < 300 * 1024; ++i) contents += fmt::format("Take {},{} dB\n", i, i % 7);
  for (const std::string form : {"-", "@"}) {
    const fs::path saved = dir / fmt::format("export {}.csv", form == "-" ? "stdin" : "file");
    const std::string args = fmt::format(R"({{"path":{},"contents":{}}})", as_json(saved),
                                         quor_core::json::write_value(quor_core::json::Value(contents)));
    const fs::path args_file = text_file("args.json", args);
    const CmdRun r = form == "-" ? zelv({"export_text", "-"}, args_file)
                                 : zelv({"export_text", fmt::format("@{}", args_file.string())});
    EXPECT_EQ(r.status, 0) << form << ": " << r.err;
    EXPECT_EQ(r.out, "null\n") << form;
    EXPECT_EQ(quor_core::read_back::text(saved), contents) << form;
  }

  const fs::path not_json = text_file("not json.txt", "{\"path\":");
  struct Case {
    std::vector<std::string> argv;
    std::optional<fs::path> input;
    std::string err;  // its start
  } cases[] = {
      {{"export_text", fmt::format("@{}", (dir / "missing.json").string())},
       std::nullopt,
       "Couldn't read the arguments from " + (dir / "missing.json").string() + ": "},
      {{"export_text", fmt::format("@{}", dir.string())},
       std::nullopt,
       "Couldn't read the arguments from " + dir.string()},
      {{"export_text", fmt::format("@{}", not_json.string())},
       std::nullopt,
       "The arguments must be one JSON object: "},
      {{"export_text", "-"}, not_json, "The arguments must be one JSON object: "},
      {{"export_text", "-"}, text_file("empty.json", ""), "The arguments must be one JSON object: "},
      {{"export_text", "@"}, std::nullopt, "usage: zelv-cmd NAME"},
      // An unknown name is said before any input is read.
      {{"export_txt", "-"}, not_json, "command export_txt not found"},
  };
  for (const Case& c : cases) {
    const CmdRun r = zelv(c.argv, c.input);
    EXPECT_EQ(r.status, 2) << c.argv[1] << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.argv[1] << ": " << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// What zelv-cmd answers on one line of a sequence.
struct SequenceAnswer {
  std::optional<std::string> command;
  std::uint64_t status = 99;
  std::optional<quor_core::json::Value> answer;
  std::string error;
};

std::vector<SequenceAnswer> sequence_answers(const std::string& out) {
  std::vector<SequenceAnswer> answers;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    auto line = quor_core::json::parse_value(std::string_view(out).substr(at, end - at));
    EXPECT_TRUE(line && line->is_object()) << out.substr(at, end - at);
    if (!line || !line->is_object()) continue;
    SequenceAnswer a;
    // The keys, in the order they are written.
    std::vector<std::string> keys;
    auto content = quor_core::json::parse_content(std::string_view(out).substr(at, end - at));
    for (const auto& m : *content->value.object()) keys.push_back(m.key);
    EXPECT_EQ(keys[0], "command");
    EXPECT_EQ(keys[1], "status");
    EXPECT_EQ(keys.size(), 3u);
    if (const auto* c = line->find("command"); c->is_string()) a.command = *c->string();
    a.status = std::get<std::uint64_t>(line->find("status")->data);
    if (const auto* v = line->find("answer")) a.answer = *v;
    if (const auto* e = line->find("error")) a.error = *e->string();
    answers.push_back(std::move(a));
  }
  EXPECT_EQ(at, out.size()) << "the last answer has no line end";
  return answers;
}

// A folder opened by one command is there for the next: the waveform refused before the folder
// was opened is drawn after it. Bad lines are answered on their own line and the rest runs.
TEST_F(ZelvCmdForms, LinesRunASequenceInOneProcess) {
  wav("Mix.wav");
  const std::string mix = as_json(root / "Mix.wav");
  const std::string lines[] = {
      fmt::format(R"({{"command":"audio_waveform","args":{{"path":{},"points":8}}}})", mix),
      "this is not JSON",
      fmt::format(R"({{"command":"prepare_source","args":{{"path":{}}}}})", as_json(root)),
      "",
      "  \t",
      fmt::format(R"({{"command":"audio_waveform","args":{{"path":{},"points":8}}}})", mix),
      R"(["audio_waveform"])",
      R"({"args":{}})",
      fmt::format(R"({{"command":"audio_waveform","arg":{{"path":{}}}}})", mix),
      R"({"command":"audio_waveform","args":[]})",
      R"({"command":"no_such_command"})",
      // An asynchronous command: its progress goes to standard error, its answer in its turn.
      fmt::format(R"({{"command":"delivery_check","args":{{"root":{},"spec":{}}}}})", as_json(root),
                  R"({"zelvspec":1,"name":"Masters","revision":1,"audio":{"sampleRates":[48000]}})"),
      R"({"command":"zip_session","args":{"outDir":"Song"}})",
      R"({"command":"audio_waveform"})",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  input.pop_back();  // the last line needs no line end
  const CmdRun r = zelv({"--lines"}, text_file("lines.jsonl", input));
  // The first command that did not answer gives the exit status.
  EXPECT_EQ(r.status, 1) << r.err;

  const auto answers = sequence_answers(r.out);
  const std::string form = R"( Each line is one JSON object: {"command": NAME, "args": {...}}.)";
  struct Expected {
    std::optional<std::string> command;
    std::uint64_t status;
    std::string error;  // its start; empty for an answer
  } expected[] = {
      {"audio_waveform", 1, std::string(kNotOpenedFolder)},
      {std::nullopt, 2, "This line isn't JSON: "},
      {"prepare_source", 0, ""},
      {"audio_waveform", 0, ""},
      {std::nullopt, 2, "This line isn't a JSON object." + form},
      {std::nullopt, 2, "This line names no command." + form},
      {"audio_waveform", 2, "This line holds \"arg\", which zelv-cmd doesn't know." + form},
      {"audio_waveform", 2, "The arguments must be one JSON object: this is another kind of value"},
      {"no_such_command", 2, "command no_such_command not found"},
      {"delivery_check", 0, ""},
      {"zip_session", 1, "That location isn't a full path Zelv can open."},
      {"audio_waveform", 1, "invalid args `path` for command `audio_waveform`"},
  };
  ASSERT_EQ(answers.size(), std::size(expected)) << r.out;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    const auto& e = expected[i];
    EXPECT_EQ(a.command, e.command) << i;
    EXPECT_EQ(a.status, e.status) << i << ": " << a.error;
    EXPECT_EQ(a.answer.has_value(), e.error.empty()) << i;
    EXPECT_TRUE(a.error.starts_with(e.error)) << i << ": " << a.error;
    if (e.error.ends_with(form)) {
      EXPECT_EQ(a.error, e.error) << i;
    }
  }
  EXPECT_NE(answers[1].error.find(form), std::string::npos);
  const auto& drawn = *answers[3].answer;
  ASSERT_TRUE(drawn.is_object());
  EXPECT_NE(drawn.find("waveform"), nullptr);
  EXPECT_NE(answers[9].answer->find("passed"), nullptr);
  // Progress stayed on standard error: the check's messages are there, and none is on the output.
  EXPECT_NE(r.err.find("\"type\""), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("\"type\""), std::string::npos);

  // Every command answered: 0.
  const CmdRun fine = zelv({"--lines"}, text_file("fine.jsonl", lines[2] + "\n" + lines[5] + "\n"));
  EXPECT_EQ(fine.status, 0) << fine.out;
  EXPECT_EQ(sequence_answers(fine.out).size(), 2u);
  // Nothing to run: nothing answered.
  const CmdRun none = zelv({"--lines"}, text_file("none.jsonl", ""));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(zelv({"--lines", "extra"}).status, 2);
}

// Both forms are in the help.
TEST_F(ZelvCmdForms, HelpSaysBothForms) {
  const CmdRun help = zelv({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* said :
       {"Usage: zelv-cmd NAME ['JSON-ARGUMENTS' | - | @FILE]", "       zelv-cmd --lines",
        R"({"command": NAME, "args": {...}})", R"({"command": NAME, "status": S, "answer": ...})"})
    EXPECT_NE(help.out.find(said), std::string::npos) << said;
}

}  // namespace
}  // namespace quor_app
