// Scrubbing: every text that leaves the computer in a problem report, or waits on disk to do so,
// is first cleared of folder paths, e-mail addresses and names of audio, session and document
// files, flattened to single spaces and capped in length (counted in characters).
//
//   reports::scrub("Failed to open /home/me/Music/song.wav: gone", 600)  // "Failed to open <path> gone"
//   reports::scrub_lines("Screen: home\nError: x\n", 1500)              // "Screen: home\nError: x"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quor_core::reports {

// One piece of text: control characters become spaces; paths and names in quotes or brackets,
// drive-letter, network (\\server\share) and root or home-folder paths with the words after
// them that still belong to them, e-mail addresses, names with an extension of an audio, video,
// project or document file Zelv knows, and then every remaining word that holds a "/" or "\" are
// replaced ("<path>", "<email>", "<file>"); runs of white space become one space, none at either
// end; the first `limit` characters are kept. Input that is not UTF-8 is read with its damage
// replaced. Safe from any thread.
[[nodiscard]] std::string scrub(std::string_view text, std::size_t limit);

// Several lines: each line (split at line feeds, a carriage return before one included) is
// scrubbed to at most 400 characters, empty lines are dropped, and the rest are joined by line
// feeds and capped at `limit` characters in all.
[[nodiscard]] std::string scrub_lines(std::string_view text, std::size_t limit);

namespace internal {

// The extensions (lower case, no dot) that make a word a file name to scrub: every audio and
// video extension the library knows, the DAW projects', and those of MIDI, archives and documents.
[[nodiscard]] const std::vector<std::string>& file_extensions();

}  // namespace internal

}  // namespace quor_core::reports
