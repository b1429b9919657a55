// Prints how the engine's analysis classifies whole audio files: one line per file, tab-separated:
// the file, the group guessed (or "-"), its confidence, the reason, and the labels heard with
// their scores. The tagger is the one QUOR_TAGGER_MODEL names. A development tool for measuring
// the tagger on rendered mixes and stems; it is built with the program but not installed.
//
//   QUOR_TAGGER_MODEL=models/tagger.onnx zelv-sound-class FILE.wav...
#include <cstdio>
#include <string>

#include "quor-core/analysis/analyse.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/library/scan.hpp"
#include "quor-core/model/lexicon.hpp"

namespace {

const char* confidence_name(quor_core::music_model::Confidence c) {
  using quor_core::music_model::Confidence;
  return c == Confidence::High ? "high" : c == Confidence::Medium ? "medium" : "low";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quor_core;
  if (argc < 2) {
    std::fprintf(stderr, "usage: zelv-sound-class FILE...\n");
    return 2;
  }
  analysis::AnalyseOptions options;
  options.loudness = false;
  options.tagging = &scan::learned_tagging();
  for (int i = 1; i < argc; ++i) {
    auto container = sniff::sniff_path(argv[i]);
    if (!container) {
      std::printf("%s\t-\tunreadable\t\t\n", argv[i]);
      continue;
    }
    auto full = analysis::analyse_full(argv[i], *container, options);
    if (!full || !full->features) {
      std::printf("%s\t-\tunreadable\t\t\n", argv[i]);
      continue;
    }
    const features::SoundFeatures& f = *full->features;
    std::string heard;
    for (const auto& h : f.heard) heard += h.label + "=" + std::to_string(h.score) + ";";
    if (f.guess)
      std::printf("%s\t%s\t%s\t%s\t%s\n", argv[i], std::string(lexicon::group_name(f.guess->group)).c_str(),
                  confidence_name(f.guess->confidence), f.reason.value_or("").c_str(), heard.c_str());
    else
      std::printf("%s\t-\tnone\t%s\t%s\n", argv[i], f.reason.value_or("").c_str(), heard.c_str());
  }
  return 0;
}
