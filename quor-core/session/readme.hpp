// How to open a built session, in words: the numbered steps for the plan's DAW, the extra steps
// for a video, MIDI files and an AAF beside the session, the fallback for older versions, and
// the two text files a build writes next to the session (the readme and the mix notes). Step
// texts are small HTML fragments (file names in <b>, escaped); `plain_text` turns them back.
//
//   for (const auto& step : report::full_steps(plan)) page += "<li>" + step + "</li>";
//   if (auto file = report::readme(plan)) write(staging / file->name, file->text);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/session/plan.hpp"

namespace quor_core::report {

struct TextFile {
  std::string name;
  std::string text;
};

struct OlderVersions {
  std::string title;
  std::vector<std::string> steps;  // the first is an introduction, shown unnumbered
};

// "REAPER", "Bitwig Studio", ..., "another DAW".
[[nodiscard]] std::string_view daw_name(build::Daw daw);
// "16-bit", "24-bit", "32-bit float".
[[nodiscard]] std::string_view format_label(build::PcmFormat format);
// The tempo to one decimal, halves away from zero, shortest form ("120", "119.5"); none without.
[[nodiscard]] std::optional<std::string> tempo_number(const build::BuildPlan& plan);

[[nodiscard]] std::vector<std::string> open_steps(const build::BuildPlan& plan);
[[nodiscard]] std::optional<std::string> video_step(const build::BuildPlan& plan);
[[nodiscard]] std::optional<std::string> midi_note(const build::BuildPlan& plan);
[[nodiscard]] std::optional<std::string> aaf_note(const build::BuildPlan& plan);
[[nodiscard]] std::optional<OlderVersions> older_versions(const build::BuildPlan& plan);
[[nodiscard]] std::vector<std::string> dawproject_fallback(std::string_view daw_label, std::string_view rate,
                                                           std::string_view tempo_tail);
// The open steps, then the video step, the MIDI note and the AAF note when present.
[[nodiscard]] std::vector<std::string> full_steps(const build::BuildPlan& plan);

// A step without its markup and with its entities read back.
[[nodiscard]] std::string plain_text(std::string_view step);

// "How to open in {DAW}.txt"; none for REAPER.
[[nodiscard]] std::optional<TextFile> readme(const build::BuildPlan& plan);
// "Mix notes.txt"; none without an imported mix.
[[nodiscard]] std::optional<TextFile> mix_notes(const build::BuildPlan& plan);

}  // namespace quor_core::report
