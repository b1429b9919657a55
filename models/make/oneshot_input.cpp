// Prints the one-shot classifier's input of audio files, for fitting the classifier: one line per
// file, the 50 input bytes as hex text (or "-" when the file gives no input: longer than two
// seconds, unreadable, or without the tagger's ear bytes), a tab, and the file's path. Each file
// is read the way the sample scan reads it (the same decoding, analysis and tagging), so the bytes
// are those the sample library would build. A development tool; it is built with the program but
// not installed.
//
//   zelv-oneshot-input TAGGER.onnx FILE...
//   zelv-oneshot-input TAGGER.onnx - < list-of-paths
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "quor-core/base/parallel.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/tagging/oneshot.hpp"
#include "quor-core/tagging/tagger.hpp"

namespace {

std::string input_of(const std::filesystem::path& path) {
  using namespace quor_core;
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  scan::Found found{.abs_path = ec ? path : abs,
                    .rel_path = path.filename().string(),
                    .size_bytes = 0,
                    .modified_unix = std::nullopt};
  found.size_bytes = std::filesystem::file_size(found.abs_path, ec);
  if (ec) return "-";
  scan::ScanOptions options;
  options.samples_mode = true;
  const model::Asset asset = scan::read_asset(found, options, false);
  if (!asset.features || !asset.audio || !asset.audio->duration_secs) return "-";
  auto input =
      oneshot::input_bytes(asset.features->ear, asset.features->profile, *asset.audio->duration_secs);
  return input ? json::hex_from_bytes(*input) : "-";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quor_core;
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelv-oneshot-input TAGGER.onnx FILE... (or - to read paths from stdin)\n");
    return 2;
  }
  tagger::set_model_path(argv[1]);
  if (tagger::shared() == nullptr) {
    std::fprintf(stderr, "the tagger %s couldn't be loaded\n", argv[1]);
    return 1;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "-") {
      for (std::string line; std::getline(std::cin, line);)
        if (!line.empty()) files.emplace_back(line);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  // The scan reads files side by side too; a few threads keep a long list short.
  auto lines = parallel::map_index(files.size(), parallel::Options{.width = 3},
                                   [&](std::size_t i) { return input_of(files[i]); });
  if (!lines) {
    std::fprintf(stderr, "%s\n", lines.error().display().c_str());
    return 1;
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    std::printf("%s\t%s\n", (*lines)[i].c_str(), files[i].string().c_str());
  return 0;
}
