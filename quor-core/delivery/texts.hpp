// The small number and list texts every delivery finding is written with: times as minutes and
// seconds, levels with a fixed number of decimals (halves away from zero, so 0.35 reads "0.4"),
// channel counts and "a, b or c" lists.
//
//   delivery::mmss(59.96);          // "1:00.0"
//   delivery::dec(-0.35, 1);        // "-0.4"
//   delivery::signed_dec(0.05, 2);  // "+0.05"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor_core::delivery {

// `secs` (0 or more) rounded to a tenth, then whole minutes, a colon and the seconds with one
// decimal padded to four characters: 125 gives "2:05.0", 59.96 gives "1:00.0".
[[nodiscard]] std::string mmss(double secs);

// `value` rounded half away from zero to `places` decimals and written with exactly that many.
[[nodiscard]] std::string dec(double value, int places);
// The same with its sign always written ("+0.35", "-0.42").
[[nodiscard]] std::string signed_dec(double value, int places);

// "mono", "stereo", "{} channels".
[[nodiscard]] std::string channels_text(std::uint64_t channels);

// "any" for none; the one text; else "a, b or c".
[[nodiscard]] std::string or_list(const std::vector<std::string>& items);

}  // namespace quor_core::delivery
