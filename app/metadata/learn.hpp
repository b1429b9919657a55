// The user's own tags: learning them from a tagged catalogue (with listening and learning
// progress, stopped by the metadata stop flag), showing what was learnt, forgetting it; and the
// data folder these commands and the suggestions keep "own-tags.json" in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/call.hpp"
#include "quor-core/tagging/own_tags.hpp"

namespace quor_app::tags {

inline constexpr std::string_view kNoDataFolder = "Zelv couldn't find its data folder.";

// The application's data folder (not created). Error: `kNoDataFolder`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir(const AppHandle& app);

// The model as the interface gets it: the mean, the scale and every layer's weights emptied.
[[nodiscard]] quor_core::own_tags::OwnTags interface_copy(quor_core::own_tags::OwnTags model);

// meta_learn_tags: "root" (the catalogue), "onEvent" ({"kind","done","total"} messages). The
// interface copy of the new model. Errors: the path check's, `kNoDataFolder`, the folder reader's,
// the learner's, the stopped sentence (the earlier model stays).
[[nodiscard]] Answer meta_learn_tags(Call& call);

// meta_own_tags: the interface copy of the current model, or null.
[[nodiscard]] Answer meta_own_tags(Call& call);

// meta_forget_tags: null once "own-tags.json" is gone (the listened cache stays).
[[nodiscard]] Answer meta_forget_tags(Call& call);

namespace internal {
// The learning of `meta_learn_tags` once its arguments are checked: reads the catalogue's tags,
// leaves out files whose tags can't be read, and learns with `listen` (none: the music model).
[[nodiscard]] quor_core::Result<quor_core::own_tags::OwnTags> learn_folder(
    const std::filesystem::path& root, const std::filesystem::path& data, const Channel& events,
    const quor_core::own_tags::Listener* listen);
}  // namespace internal

}  // namespace quor_app::tags
