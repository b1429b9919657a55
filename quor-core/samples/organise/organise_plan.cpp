/*
 * Turns scanned items and a request into a list of moves with counts and notes. The plan settles
 * the destination first, then which duplicates are spare, then an aim for each item, and only then
 * the final paths. Aims come first because an organise in place must know which paths stay and
 * which are given up before it can number a clash. The sets taken and vacated carry that into the
 * last loop, where each settled path joins taken and binds the items after it, so the items' order
 * decides which one keeps the plain name.
 */
#include "quor-core/samples/organise/organise_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/samples/class_words.hpp"
#include "quor-core/samples/duplicates.hpp"
#include "quor-core/samples/names.hpp"
#include "quor-core/samples/organise/organise_request.hpp"

namespace quor_core::samples {
namespace {

namespace fs = std::filesystem;

// The flat part of the spare room, 67108864 bytes. It outweighs the fiftieth that copy_room_needed
// also adds until a copy reaches 3200 MiB.
constexpr std::uint64_t kCopyHeadroom = 64ull * 1024 * 1024;

// "a/b/c.wav" -> "a/b"; "" for a name at the top.
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name without its ".", none for a name without one; a leading "." (a
// hidden file's) doesn't start an extension, and a trailing "." gives none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The empty case matters: "/Kick.wav" would be an absolute path, and joining that to the root in
// occupied would drop the root.
std::string join(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

// The library folder's name for the copy: its last component, or "Samples" when it has none.
std::string library_name(const fs::path& root) {
  // "/x/Drums/" has no file name because of its trailing slash, so one step up gives "/x/Drums"
  // and the name "Drums". The parent of "/" is "/" again, so the has_relative_path test is what
  // ends the loop there.
  fs::path p = root;
  while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
  const std::string name = text::lossy_utf8(p.filename().native());
  return name.empty() ? std::string("Samples") : name;
}

// Where an item goes before clashes are settled.
std::string target_for(const SampleItem& item, const OrganiseRequest& request) {
  // A class the user picked wins over the scanned one, and it steers both the name and the folder
  // below.
  const auto chosen = request.classes.find(item.id);
  const SampleClass cls = chosen != request.classes.end() ? chosen->second : item.sample_class;

  std::string name = item.file_name;
  if (request.rename) {
    std::string stem;
    if (const auto typed = request.names.find(item.id); typed != request.names.end()) {
      const std::string_view trimmed = text::trim_white_space(typed->second);
      if (!trimmed.empty()) stem = build::safe_name(trimmed);
    }
    // An item cached without a suggestion still gets a real name rather than a bare extension.
    if (stem.empty() && cls == item.sample_class) stem = item.suggested_name;
    // The last resort, also used when the user changed the class, since the cached suggestion was
    // made for the old one: "thing.wav" moved from Other to Snare becomes "Snare - thing". A loop
    // part is passed on only while the class is still Loop.
    if (stem.empty())
      stem = suggest_name(item.file_name, item.bpm, item.bpm_confidence, item.key, item.key_confidence, cls,
                          cls == SampleClass::Loop ? item.loop_part : std::nullopt);
    const std::string_view ext = extension_of(item.file_name);
    name = ext.empty() ? stem : fmt::format("{}.{}", stem, ext);
  }

  // Without by_type an item stays in its own folder and keep_packs has no effect. With both set,
  // an item that has no pack falls through to the plain class folder.
  std::string folder;
  if (!request.by_type) {
    folder = folder_of(item.rel_path);
  } else if (request.keep_packs && item.pack) {
    folder = fmt::format("{}/{}", build::safe_name(*item.pack), class_folder(cls));
  } else {
    folder = class_folder(cls);
  }
  return join(folder, name);
}

// Something (a file, a folder, a link, even a broken one) lies at `rel` under `root`; a path that
// can't be examined counts as free.
bool occupied(const fs::path& root, const std::string& rel) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(root / rel, ec);
  return !ec && fs::exists(status);
}

}  // namespace

// clang-format off
const json::Table& json_table(const OrganiseMove*) {
  static const json::Record<OrganiseMove> t = json::record<OrganiseMove>("OrganiseMove")
      .field<&OrganiseMove::id>("id")
      .field<&OrganiseMove::from>("from")
      .field<&OrganiseMove::to>("to")
      .field<&OrganiseMove::size>("size")
      .field<&OrganiseMove::duplicate>("duplicate");
  return t;
}

const json::Table& json_table(const OrganisePlan*) {
  // Neither optional is marked omit_when_absent, so an organise in place writes "outDir" and
  // "folderName" as null instead of dropping the keys.
  static const json::Record<OrganisePlan> t = json::record<OrganisePlan>("OrganisePlan")
      .field<&OrganisePlan::in_place>("inPlace")
      .field<&OrganisePlan::out_dir>("outDir")
      .field<&OrganisePlan::folder_name>("folderName")
      .field<&OrganisePlan::moves>("moves")
      .field<&OrganisePlan::unchanged>("unchanged")
      .field<&OrganisePlan::left_out>("leftOut")
      .field<&OrganisePlan::total_bytes>("totalBytes")
      .field<&OrganisePlan::space_short>("spaceShort")
      .field<&OrganisePlan::folders>("folders")
      .field<&OrganisePlan::notes>("notes");
  return t;
}
// clang-format on

std::uint64_t copy_room_needed(std::uint64_t total_bytes) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t need = total_bytes;
  // Both additions are taken from the original total, and each is compared with the room left
  // before it is added, so the sum stops at the maximum. 1073741824 bytes need 21474836 and
  // 67108864 more, 1162325524 in all.
  for (const std::uint64_t more : {total_bytes / 50, kCopyHeadroom})
    need = need > kMax - more ? kMax : need + more;
  return need;
}

Result<OrganisePlan> plan(const fs::path& root, std::span<const SampleItem> items,
                          const OrganiseRequest& request) {
  OrganisePlan out;
  const auto* copy = std::get_if<CopyInto>(&request.mode);
  out.in_place = copy == nullptr;

  fs::path destination;
  if (copy != nullptr) {
    destination = fs::path(copy->destination);
    std::error_code ec;
    // With an error code, a path that can't be examined gives false instead of throwing, so it
    // ends as NotAFolder too.
    if (!fs::is_directory(destination, ec)) return std::unexpected(QuorError::not_a_folder(destination));
    auto [name, folder] =
        build::unique_folder(destination, build::safe_name(library_name(root)) + " (Zelv Audio)");
    out.folder_name = std::move(name);
    out.out_dir = std::move(folder);
  }

  std::unordered_set<std::string> set_aside;
  if (request.set_aside_duplicates) {
    for (const DuplicateSet& set : duplicates(items)) {
      // The user's keeper counts only when it belongs to this set. Otherwise each member would
      // differ from it and all of them would be set aside, leaving no copy in its place.
      std::string keep = set.keep;
      if (const auto wanted = request.keep.find(set.id);
          wanted != request.keep.end() && std::ranges::find(set.members, wanted->second) != set.members.end())
        keep = wanted->second;
      for (const std::string& member : set.members)
        if (member != keep) set_aside.insert(member);
    }
  }

  // Each item's target, before clashes; none for an item left alone or left out.
  struct Aim {
    const SampleItem* item;
    std::string target;
    bool duplicate;
  };
  std::vector<Aim> aims;
  for (const SampleItem& item : items) {
    // Only a path of plain names can be joined under the root without leaving it or naming it.
    if (!files::plain_relative(item.rel_path)) continue;
    if (set_aside.contains(item.id)) {
      if (!out.in_place) {
        ++out.left_out;
        continue;
      }
      // A spare already under the folder keeps its path and later counts as unchanged; prefixing
      // it again would nest it one level deeper on each organise. "Pack A/Kick.wav" keeps its pack
      // folder below the prefix.
      const std::string prefix = fmt::format("{}/", kSetAsideFolder);
      aims.push_back(
          {&item, item.rel_path.starts_with(prefix) ? item.rel_path : prefix + item.rel_path, true});
      continue;
    }
    aims.push_back({&item, target_for(item, request), false});
  }

  // Paths compare by their clash keys so that a Mac drive never sees two files collide.
  std::unordered_set<std::string> taken, vacated;
  // Filled from all aims before any path is settled, so a move may aim at a path that a later move
  // in the list gives up. A copy starts with both sets empty, as it goes into a new folder.
  if (out.in_place) {
    for (const Aim& aim : aims)
      (aim.target == aim.item->rel_path ? taken : vacated).insert(text::name_clash_key(aim.item->rel_path));
  }

  // Sorted by folder name, and counted after clashes are settled. Items that stay are counted too,
  // so the numbers describe the finished layout and not just the moves.
  std::map<std::string, std::uint64_t> folders;
  std::uint64_t numbered = 0;
  std::uint64_t set_aside_moves = 0;
  for (const Aim& aim : aims) {
    const SampleItem& item = *aim.item;
    if (out.in_place && aim.target == item.rel_path) {
      ++out.unchanged;
      ++folders[std::string(folder_of(aim.target))];
      continue;
    }
    const std::string own = text::name_clash_key(item.rel_path);
    const auto clashes = [&](const std::string& candidate) {
      const std::string key = text::name_clash_key(candidate);
      if (taken.contains(key)) return true;
      // An item's own path doesn't block it: when only the case of a name changes, a drive that
      // ignores case would find the item itself at the candidate. A vacated path still exists on
      // disk, so it is excused as well.
      return out.in_place && key != own && !vacated.contains(key) && occupied(root, candidate);
    };
    // These are views into aim.target, so the loop builds its tries in candidate and leaves the
    // target untouched.
    const std::string_view folder = folder_of(aim.target);
    const std::string_view name = name_of(aim.target);
    const std::string_view ext = extension_of(name);
    const std::string_view stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
    std::string candidate = aim.target;
    // Each try starts again from the original stem, giving "Kick (3).wav" and not "Kick (2)
    // (3).wav".
    for (std::uint64_t n = 2; clashes(candidate); ++n)
      candidate = join(
          folder, ext.empty() ? fmt::format("{} ({})", stem, n) : fmt::format("{} ({}).{}", stem, n, ext));
    if (candidate != aim.target) ++numbered;
    taken.insert(text::name_clash_key(candidate));
    ++folders[std::string(folder_of(candidate))];
    if (aim.duplicate) ++set_aside_moves;
    // Last in the loop body, because candidate is moved from here and the lines above still read
    // it.
    out.moves.push_back({item.id, item.rel_path, std::move(candidate), item.size_bytes, aim.duplicate});
  }
  out.folders.assign(folders.begin(), folders.end());

  if (!out.in_place) {
    for (const OrganiseMove& move : out.moves) out.total_bytes += move.size;
    // When the free space can't be told, space_short stays false.
    if (const auto free = build::free_space(destination); free && *free < copy_room_needed(out.total_bytes))
      out.space_short = true;
  }

  if (out.space_short)
    out.notes.emplace_back(
        "Not enough free space there for the copy. Choose another place, or organise in place.");
  // Counts new moves only; spares that already lie in the folder were counted as unchanged.
  if (set_aside_moves > 0)
    out.notes.push_back(fmt::format("{} of other samples set aside in \u201c{}\u201d, never deleted.",
                                    text::count(set_aside_moves, "copy", "copies"), kSetAsideFolder));
  if (out.left_out > 0)
    out.notes.push_back(fmt::format("{} of other samples left out of the copy.",
                                    text::count(out.left_out, "copy", "copies")));
  if (numbered > 0)
    out.notes.push_back(fmt::format("{} would have had the same name as another, so they are numbered.",
                                    text::count(numbered, "file", "files")));
  // The doubt is about the class, which picks no folder unless sorting by type. A class chosen by
  // the user settles it, so that item no longer counts.
  if (request.by_type) {
    const auto unsure = static_cast<std::uint64_t>(std::ranges::count_if(items, [&](const SampleItem& item) {
      return item.confidence == music_model::Confidence::Low && !request.classes.contains(item.id);
    }));
    if (unsure > 0)
      out.notes.push_back(
          fmt::format("{} Zelv isn't sure about. Check them, or they go where Zelv thinks best.",
                      text::count(unsure, "sample", "samples")));
  }
  return out;
}

}  // namespace quor_core::samples
