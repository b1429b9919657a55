// The info sheet that travels with a stems delivery, for whoever receives it: what it is, tempo,
// key and format, every file with what it holds, the clip checks and null tests, how to line the
// stems up, and the sender's notes. Written twice: plain text (complete) and a one-page PDF (long
// lists cut short, pointing to the text).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/stems/plan.hpp"
#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::stems {

// What the sheet is made of, apart from the web address in its footer.
struct SheetInput {
  const StemsPlan& plan;
  const std::vector<stem_mix::SumCheck>& sums;
  const std::vector<stem_mix::NullSaid>& null_tests;
  const std::vector<std::string>& notes;
  double length_secs = 0;
  std::string_view web_address;
};

// Label and value, in the sheet's order; "Genre" and "Mood" only when set.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> sheet_facts(const StemsPlan& plan,
                                                                           double length_secs);
// Every delivered audio file with what it holds.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> sheet_files(const StemsPlan& plan);
// Clip checks and null tests (grouped deliveries), then the run's notes.
[[nodiscard]] std::vector<std::string> sheet_checks(bool grouped, const std::vector<stem_mix::SumCheck>& sums,
                                                    const std::vector<stem_mix::NullSaid>& null_tests,
                                                    const std::vector<std::string>& notes);

[[nodiscard]] std::string sheet_text(const SheetInput& in);
[[nodiscard]] std::string sheet_pdf(const SheetInput& in);

}  // namespace quor_core::stems
