// Writes a built session as an AAF file that links to the session's WAV files by URL, so that
// editors can open the session as a timeline. Everything is built in memory on top of a base
// image compiled into the program (the meta-dictionary and the dictionary of definitions) and
// written in one piece; a failure anywhere writes nothing.
//
//   aaf::PlanView plan{.folder_name = "Song (Zelv Audio)", .sample_rate = 48000,
//                      .daw = build::Daw::ProTools, .items = items};
//   QUOR_TRY_VOID(aaf::write_plan(plan, staging, final_folder, final_folder / "Song.aaf"));
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/session/aaf/cfb.hpp"
#include "quor-core/session/aaf/objects.hpp"

namespace quor_core::aaf {

// The parts of a session-build plan the AAF file is made from.
struct PlanView {
  std::string folder_name;
  std::uint32_t sample_rate = 0;  // 0 is taken as 1
  build::Daw daw = build::Daw::Other;
  std::span<const build::PlanItem> items;
};

// Writes the AAF of `plan` to `output` (created or replaced). Items' files are read under
// `read_root`; their URLs point under `link_root`, where the finished session will live.
// Errors: those of `wav_summary` for the first item that fails, Internal for a damaged base image
// or a name too long for the compound file, Io at `output`. Nothing is written on any error.
[[nodiscard]] Result<void> write_plan(const PlanView& plan, const std::filesystem::path& read_root,
                                      const std::filesystem::path& link_root,
                                      const std::filesystem::path& output);

// The clip of one plan item at session rate `rate`. Errors: those of `wav_summary`.
[[nodiscard]] Result<Clip> clip_for_item(const build::PlanItem& item, const std::filesystem::path& link_root,
                                         const std::filesystem::path& read_root, std::uint32_t rate);

// The start of a WAV file as a WAVEDescriptor carries it: its first 12 bytes, then the "fmt "
// chunk's header and as much of its body as lies in the first 4,096 bytes. Reads once.
// Errors: Io at `path`; Message "{path} isn't a WAV file Zelv can link." when it is not a RIFF or
// RF64 WAVE file or has no "fmt " chunk header within those bytes.
[[nodiscard]] Result<Bytes> wav_summary(const std::filesystem::path& path);

// The file URL of a path: "file://", a "/" unless the text starts with one, then the text with
// "\" as "/" and every byte other than ASCII letters, digits and "-._~/:" percent-encoded.
[[nodiscard]] std::string file_url(const std::filesystem::path& path);

// The session's name from the build folder's name: every trailing " (Zelv Audio)" removed.
[[nodiscard]] std::string session_name(std::string_view folder_name);

// The whole AAF file of `session`. Errors: Internal "The AAF base file is damaged." or
// "AAF name too long: {}".
[[nodiscard]] Result<Bytes> bytes(const Session& session);

// Writes `bytes(session)` to `output`, created or replaced whole. Errors: those of `bytes`; Io at
// `output`.
[[nodiscard]] Result<void> write(const Session& session, const std::filesystem::path& output);

// Appends the storage of `object` at `path`, its "properties" stream and, in order, those of its
// children (a collection's index stream before its elements "{n}").
void store(const Obj& object, const std::string& path, std::vector<Node>& out);

// The storages and streams of a base image. Errors: Internal "The AAF base file is damaged." when
// an entry runs past the end or its name is not UTF-8.
[[nodiscard]] Result<std::vector<Node>> read_image(std::span<const std::uint8_t> image);

namespace internal {

// The base image as compiled in: the generated file's name and its bytes.
struct BaseImageFile {
  std::string_view file;
  std::string_view text;
};
[[nodiscard]] std::span<const BaseImageFile> base_image_files() noexcept;

}  // namespace internal
}  // namespace quor_core::aaf
