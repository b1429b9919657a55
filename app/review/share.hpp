// Handing a finished folder or file to other people: zipping a session folder beside itself with
// progress and Stop, opening a new mail with a file attached, and putting a file on the clipboard.
#pragma once

#include <string_view>

#include "app/call.hpp"

namespace quor_app {

inline constexpr std::string_view kSessionFolderGone = "The session folder has gone. Bounce again to zip it.";
inline constexpr std::string_view kMailFailed =
    "Couldn't open your mail app. Copy the file instead and paste it into an email, or drag it in.";
inline constexpr std::string_view kMailNameUnsafe =
    "Zelv can't hand this file to your mail app: its name or folder holds ', a comma, a backslash or a "
    "line break, which the mail app would read as part of the message. Copy the file instead and paste it "
    "into an email, or drag it in.";
inline constexpr std::string_view kCopyFailed = "Couldn't copy the file. Drag it instead.";
inline constexpr std::string_view kWholeDrive =
    "Zelv zips a folder, not a whole drive. Choose a folder on it.";
inline constexpr std::string_view kNotAFile =
    "Only a file can be handed over this way, not a folder or a device.";

inline constexpr std::string_view kLeftOutLink = "it is a link, which Zelv never follows";
inline constexpr std::string_view kLeftOutNotAFile = "it isn't a file or a folder";

// zip_session: outDir (text), onProgress (channel). Zips the folder into "{name}.zip" beside it
// (the next free "{name} N.zip" when taken) and answers the zip's path; {"done","total"} in file
// bytes at most every 8 MiB and at the end. What the zip leaves out (links, pipes, devices) is
// sent first as {"leftOut":[[entry name, reason], ...]}, only when there is some. Stopped by cancel_build;
// its own stop only, so a stop pressed for another running job stays pressed. Errors: the path check's
// sentence, kSessionFolderGone, kWholeDrive (a zip beside the root has nowhere to go), "Zipping was
// stopped.", the zipping's sentence (nothing is left behind).
[[nodiscard]] Answer zip_session(Call& call);

// share_by_mail: path (text). Opens a new mail with the file attached; null. Errors: the path
// check's sentence, kNotAFile, kMailNameUnsafe (before any tool runs), kMailFailed.
[[nodiscard]] Answer share_by_mail(Call& call);

// copy_file_to_clipboard: path (text). Puts the file itself on the clipboard; null. Errors: the path
// check's sentence, kNotAFile, kCopyFailed.
[[nodiscard]] Answer copy_file_to_clipboard(Call& call);

}  // namespace quor_app
