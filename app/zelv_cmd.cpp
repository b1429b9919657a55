// zelv-cmd NAME [JSON-ARGUMENTS | - | @FILE]: runs one command of Zelv Audio without its window,
// for tests, scripts and support; `zelv-cmd --lines` runs a sequence of them read from standard
// input in one process; `zelv-cmd --help` lists the commands. ZELV_DATA_DIR, when set to a full
// path, names the application-data folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/console.hpp"
#include "app/paths.hpp"
#include "quor-core/analysis/beats.hpp"
#include "quor-core/cutdown/judge/judge.hpp"
#include "quor-core/tagging/tagger.hpp"

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> data_dir;
  if (const char* dir = std::getenv("ZELV_DATA_DIR"); dir != nullptr && dir[0] == '/') data_dir = dir;
  // The shipped beat model, tagger and join judge, as the window's start-up names them;
  // ZELV_BEATS_MODEL and QUOR_TAGGER_MODEL stand in without the first two, and ZELV_MUSIC_DIR, when
  // it holds a join judge, is asked before the shipped one.
  if (const auto resources = quor_app::resource_dir(); !resources.empty()) {
    std::error_code ec;
    if (const auto models = resources / "models"; std::filesystem::is_regular_file(models / "joins.onnx", ec))
      quor_core::cutdown::judge::set_shipped_folder(models);
    if (const auto beats = resources / "models" / "beats.onnx"; std::filesystem::is_regular_file(beats, ec))
      quor_core::beats::set_model_path(beats);
    if (const auto tagger = resources / "models" / "tagger.onnx";
        std::filesystem::is_regular_file(tagger, ec))
      quor_core::tagger::set_model_path(tagger);
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return quor_app::run_command_line(quor_app::commands(), args, stdin, stdout, stderr, data_dir);
}
