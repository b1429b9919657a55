// The words of a file name and the fixed vocabularies the review of project archives judges files
// by: how finished a name says a file is, whether it looks like a copy, whether a folder above it
// has one of a list of names. Every comparison is of whole lower-cased words or folder names.
//
//   projects::lowercase_words("Mix_Take2 (Final).WAV");   // {"mix", "take2", "final", "wav"}
//   projects::name_maturity("rough final.wav");           // 2
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor_core::projects {

// Extensions (lower case, no dot) of DAW project files.
inline constexpr std::array<std::string_view, 14> PROJECT_EXTENSIONS = {
    "als", "ptx",  "ptf",  "pts",  "flp",   "rpp",       "cpr",
    "npr", "song", "aup3", "band", "logic", "bwproject", "dawproject"};
// A project's own sub-folders.
inline constexpr std::array<std::string_view, 22> SESSION_FOLDERS = {"midi",          "audio",
                                                                     "mixes",         "stems",
                                                                     "media",         "video",
                                                                     "backup",        "samples",
                                                                     "bounces",       "masters",
                                                                     "exports",       "renders",
                                                                     "imported",      "recorded",
                                                                     "mixdowns",      "processed",
                                                                     "recordings",    "audio files",
                                                                     "consolidated",  "freeze files",
                                                                     "bounced files", "session file backups"};
// A session's audio folders, in order.
inline constexpr std::array<std::string_view, 10> AUDIO_FOLDERS = {
    "audio files", "audio",        "samples",      "imported", "recorded",
    "processed",   "consolidated", "freeze files", "media",    "recordings"};
// Folders that hold bounces and mixes, in order.
inline constexpr std::array<std::string_view, 8> BOUNCE_FOLDERS = {
    "bounced files", "bounces", "mixes", "mixdowns", "masters", "exports", "renders", "prints"};
// Name words that mark a bounce.
inline constexpr std::array<std::string_view, 12> BOUNCE_WORDS = {
    "mix",    "print",  "rough",   "final",   "master",   "bounce",
    "render", "export", "bounced", "mixdown", "mastered", "premaster"};
// Name words that mark a variant (a TV mix, a cut length, an instrumental, a stem).
inline constexpr std::array<std::string_view, 20> VARIANT_WORDS = {
    "tv",       "60",       "30",       "15",        "vox",        "dub",         "inst",
    "edit",     "stem",     "clean",    "radio",     "stems",      "vocal",       "acapella",
    "cappella", "explicit", "extended", "acappella", "underscore", "instrumental"};

// The text lower-cased by the full Unicode rules and split at every character that is neither
// alphabetic nor numeric (of any script); the non-empty pieces in order.
[[nodiscard]] std::vector<std::string> lowercase_words(std::string_view text);

// The name before its last "."; the whole name when it has none or its only "." is first.
[[nodiscard]] std::string_view name_stem(std::string_view file_name);

// 3 for "master"/"mastered", else 2 for "final", else 0 for "rough", "demo", "wip", "draft", else 1.
[[nodiscard]] int name_maturity(std::string_view file_name);

// A word "copy", or a stem ending (trailing white space aside) in ")" as a numbered copy does.
[[nodiscard]] bool looks_like_copy(std::string_view file_name);

// Whether a folder above the file (not the file itself) has one of `names`, compared whole and
// lower-cased.
[[nodiscard]] bool in_folder_named(const std::filesystem::path& relative,
                                   std::span<const std::string_view> names);

// Whether one of the name's words is in `words` (BOUNCE_WORDS, VARIANT_WORDS).
[[nodiscard]] bool has_word(std::string_view file_name, std::span<const std::string_view> words);

// Whether one of the name's words is in VARIANT_WORDS, leaving out the numbers of a date with a
// four-digit year ("Mix 2024-03-30.wav", "Mix 15.03.2024.wav"): a day is no cut length.
[[nodiscard]] bool has_variant_word(std::string_view file_name);

}  // namespace quor_core::projects
