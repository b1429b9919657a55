/*
 * Sorts an archive's files into projects and lists, for each project, what could be set aside,
 * why, which file stays in its place and whether the move is ticked. review_archive drops what a
 * tidy already set aside, keys the rest by top-level folder, runs review_project on each key and
 * totals the ticked bytes for its notes. review_project ranks the bounces first, because both a
 * group's keeper and an item's kind depend on them, then turns review groups into items and adds
 * the earlier bounces last. archive_item has the final word on ticking. The outcome is a proposal;
 * the code here moves no file itself.
 */
#include "quor-core/review/archive_review.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/name_words.hpp"
#include "quor-core/review/review.hpp"
#include "quor-core/samples/tidy/tidy_plan.hpp"

namespace quor_core::projects {

// The unnamed pointer selects the overload by type and is never read. The static is built on the
// first call and shared by later ones, as in the json_table functions below.
const json::Enum& json_enum(const ArchiveItemKind*) {
  static const json::Enum e("ArchiveItemKind",
                            {"oldBounce", "duplicateBounce", "oldVersion", "duplicate", "similar"});
  return e;
}

// clang-format off
const json::Table& json_table(const ArchiveItem*) {
  static const json::Record<ArchiveItem> t = json::record<ArchiveItem>("ArchiveItem")
      .field<&ArchiveItem::asset_id>("assetId")
      .field<&ArchiveItem::rel_path>("relPath")
      .field<&ArchiveItem::kind>("kind")
      .field<&ArchiveItem::keeper>("keeper")
      .field<&ArchiveItem::reason>("reason")
      .field<&ArchiveItem::confidence>("confidence")
      .field<&ArchiveItem::suggested>("suggested")
      .field<&ArchiveItem::bytes>("bytes");
  return t;
}

const json::Table& json_table(const ArchiveProject*) {
  static const json::Record<ArchiveProject> t = json::record<ArchiveProject>("ArchiveProject")
      .field<&ArchiveProject::name>("name")
      .field<&ArchiveProject::folder>("folder")
      .field<&ArchiveProject::files>("files")
      .field<&ArchiveProject::final_bounce>("finalBounce")
      .field<&ArchiveProject::items>("items");
  return t;
}

const json::Table& json_table(const ArchiveReview*) {
  static const json::Record<ArchiveReview> t = json::record<ArchiveReview>("ArchiveReview")
      .field<&ArchiveReview::projects>("projects")
      .field<&ArchiveReview::suggested_bytes>("suggestedBytes")
      .field<&ArchiveReview::notes>("notes");
  return t;
}
// clang-format on

namespace {

using model::Asset;
using music_model::Confidence;
using review::GroupKind;

// The comparison is exact, so callers lower-case the word first.
bool in_list(std::string_view word, std::span<const std::string_view> list) {
  return std::ranges::find(list, word) != list.end();
}

bool in_audio_folder(std::string_view rel_path) {
  return in_folder_named(std::string(rel_path), AUDIO_FOLDERS);
}
bool in_bounce_folder(std::string_view rel_path) {
  return in_folder_named(std::string(rel_path), BOUNCE_FOLDERS);
}

// Whether the file lies in a folder where a tidy puts what was set aside: the one at the top, or
// one that a tidy of a single project left inside that project's folder.
bool already_set_aside(const Asset& asset) {
  const std::string_view rel = asset.rel_path;
  std::size_t start = 0;
  // Tests each component that ends in a slash, at any depth, so the file name itself is never
  // compared. "Demo/Mix/a.wav" tests "Demo", then "Mix", and stops because no slash follows.
  for (std::size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', start)) {
    if (rel.substr(start, slash - start) == tidy::kSetAsideFolder) return true;
    start = slash + 1;
  }
  return false;
}

// The root is one project when a project file lies directly in it, or when every top-level
// folder is one of a project's own sub-folders.
bool root_is_one_project(std::span<const Asset* const> assets) {
  std::set<std::string> tops;
  for (const Asset* a : assets) {
    const std::size_t slash = a->rel_path.find('/');
    if (slash == std::string::npos) {
      // Other loose files decide nothing: they neither make the root a project nor prevent it.
      if (a->extension && in_list(text::to_lower(*a->extension), PROJECT_EXTENSIONS)) return true;
    } else {
      tops.insert(a->rel_path.substr(0, slash));
    }
  }
  // all_of is true for an empty set, so the first test makes a list without folders answer false.
  // Loose files still end up together, since review_archive gives them the empty key either way.
  return !tops.empty() && std::ranges::all_of(tops, [](const std::string& t) {
    return in_list(text::to_lower(t), SESSION_FOLDERS);
  });
}

// A project's bounces, the final one first, and the set of their ids.
struct Bounces {
  // These point at the caller's assets, not at review_project's local copies.
  std::vector<const Asset*> ordered;
  std::unordered_set<std::string> ids;
};

// The keeper of a group: the final bounce when it is a member; else, among the project's members,
// a name that doesn't look like a copy, the group's own keeper first.
std::string keeper_of(const review::CleanGroup& group, const Bounces& bounces,
                      const std::unordered_map<std::string, const Asset*>& by_id) {
  if (!bounces.ordered.empty() &&
      std::ranges::find(group.members, bounces.ordered.front()->id) != group.members.end())
    return bounces.ordered.front()->id;
  std::optional<std::pair<bool, bool>> best;
  std::string chosen;
  for (const std::string& id : group.members) {
    const auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    // false sorts before true, so the name outweighs the group's own choice: a group keeper that
    // looks like a copy ranks {true, false} and loses to a plain-named member at {false, true}. On
    // equal ranks the strict comparison leaves the earlier member in place.
    const std::pair<bool, bool> rank{looks_like_copy(it->second->file_name), id != group.keeper};
    if (!best || rank < *best) {
      best = rank;
      chosen = id;
    }
  }
  // With no member known to the project this falls back to the group's keeper, which
  // review_project looks up again and skips if unknown.
  return best ? chosen : group.keeper;
}

std::string group_reason(GroupKind kind, const Asset& keeper) {
  switch (kind) {
    case GroupKind::Exact: return fmt::format("{} as {}.", "Byte-for-byte the same", keeper.rel_path);
    case GroupKind::SameAudio: return fmt::format("{} as {}.", "The same audio", keeper.rel_path);
    case GroupKind::Versions: return fmt::format("An earlier version of {}.", keeper.file_name);
    case GroupKind::Similar:
      return fmt::format("Probably the same recording as {}, though not identical. Listen before you choose.",
                         keeper.file_name);
  }
  return {};
}

// Being a bounce changes the kind for duplicates and versions, but not for similar files.
ArchiveItemKind group_item_kind(GroupKind kind, bool bounce) {
  switch (kind) {
    case GroupKind::Exact:
    case GroupKind::SameAudio: return bounce ? ArchiveItemKind::DuplicateBounce : ArchiveItemKind::Duplicate;
    case GroupKind::Versions: return bounce ? ArchiveItemKind::OldBounce : ArchiveItemKind::OldVersion;
    case GroupKind::Similar: return ArchiveItemKind::Similar;
  }
  return ArchiveItemKind::Similar;
}

// Compares lower-cased texts byte by byte, a text that starts another first.
bool lower_less(const std::string& a, const std::string& b) { return text::to_lower(a) < text::to_lower(b); }

ArchiveProject review_project(const std::string& key, std::span<const Asset* const> project,
                              std::string_view root_name) {
  ArchiveProject out;
  out.name = key.empty() ? std::string(root_name) : key;
  out.folder = key;
  out.files = project.size();

  std::unordered_map<std::string, const Asset*> by_id;
  std::vector<Asset> copies;
  copies.reserve(project.size());
  for (const Asset* a : project) {
    // emplace doesn't overwrite, so if an id occurs twice the first asset stands for it.
    by_id.emplace(a->id, a);
    copies.push_back(*a);
  }
  // The copies keep the project's order, which decides ties among bounces.
  Bounces bounces;
  for (const Asset* copy : order_bounces(copies, out.name)) {
    // Goes back from the copy to the caller's asset by id, so that bounces doesn't depend on the
    // local copies.
    const Asset* own = by_id.at(copy->id);
    bounces.ordered.push_back(own);
    bounces.ids.insert(own->id);
  }
  const review::Review session = review::review(copies, {});

  std::unordered_set<std::string> listed;
  std::vector<ArchiveItem> items;
  for (const review::CleanGroup& group : session.groups) {
    if (group.kind == GroupKind::Versions) {
      if (group.members.empty()) continue;
      // A version group made up entirely of bounces is left to earlier_bounces below, which
      // supplies its own keeper and reason. A group that mixes bounces with other files is still
      // handled here.
      if (!bounces.ids.empty() &&
          std::ranges::all_of(group.members, [&](const std::string& id) { return bounces.ids.contains(id); }))
        continue;
    }
    const std::string keeper_id = keeper_of(group, bounces, by_id);
    const auto keeper = by_id.find(keeper_id);
    // The keeper's path goes into every item of the group, so a group whose keeper isn't in this
    // project yields none.
    if (keeper_id.empty() || keeper == by_id.end()) continue;
    for (const std::string& id : group.members) {
      const auto member = by_id.find(id);
      // A file that is in several groups is listed once, with the kind and reason of the first
      // group that reaches it, so the order of session.groups matters.
      if (id == keeper_id || member == by_id.end() || listed.contains(id)) continue;
      listed.insert(id);
      items.push_back(archive_item(*member->second, keeper->second->rel_path,
                                   group_item_kind(group.kind, bounces.ids.contains(id)),
                                   group_reason(group.kind, *keeper->second), group.confidence));
    }
  }
  // Has to follow the group loop, because it takes the finished set of listed ids; the loop below
  // adds its results without testing that set again.
  const auto earlier = earlier_bounces(bounces.ordered, listed);
  for (const EarlierBounce& e : earlier)
    items.push_back(archive_item(*e.asset, e.keeper, ArchiveItemKind::OldBounce, e.reason, e.confidence));
  out.final_bounce = final_bounce(bounces.ordered, earlier.size());

  // Ticked items come first, then by path ignoring case.
  std::ranges::stable_sort(items, [](const ArchiveItem& a, const ArchiveItem& b) {
    if (a.suggested != b.suggested) return a.suggested;
    return lower_less(a.rel_path, b.rel_path);
  });
  out.items = std::move(items);
  return out;
}

}  // namespace

ArchiveItem archive_item(const Asset& asset, std::string keeper, ArchiveItemKind kind, std::string reason,
                         Confidence confidence) {
  ArchiveItem item;
  item.asset_id = asset.id;
  item.rel_path = asset.rel_path;
  item.kind = kind;
  item.keeper = std::move(keeper);
  item.confidence = confidence;
  item.bytes = asset.size_bytes;
  // The folder outranks the evidence: even a byte-for-byte duplicate stays unticked in an audio
  // folder, since a session may refer to that very path. A file whose path also counts as a bounce
  // folder takes the other branch.
  if (in_audio_folder(asset.rel_path) && !in_bounce_folder(asset.rel_path)) {
    item.reason = fmt::format("{} It's in a session's audio folder, so a session may still use it.", reason);
    item.suggested = false;
  } else {
    item.reason = std::move(reason);
    // Low confidence or mere similarity is enough to leave an item for the user to tick.
    item.suggested = confidence != Confidence::Low && kind != ArchiveItemKind::Similar;
  }
  return item;
}

std::string size_text(std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / 1048576.0;
  if (mib >= 1024.0) return fmt::format("{:.1f} GB", mib / 1024.0);
  if (mib >= 10.0) return fmt::format("{:.0f} MB", mib);
  return fmt::format("{:.1f} MB", mib);
}

ArchiveReview review_archive(std::span<const Asset> assets, std::string_view root_name) {
  // What a tidy set aside belongs to no project: listed again, it would only move one level deeper
  // into "Set aside", and a copy there could pass for a project's final bounce.
  std::vector<const Asset*> kept;
  // The loop variable must stay a reference: kept stores its address, and by_key and the projects'
  // reviews use it later.
  for (const Asset& a : assets)
    if (!already_set_aside(a)) kept.push_back(&a);
  // Judged on the kept files, so that a set-aside folder at the top doesn't count as one more
  // top-level folder.
  const bool one = root_is_one_project(kept);
  std::map<std::string, std::vector<const Asset*>> by_key;
  for (const Asset* a : kept) {
    const std::size_t slash = a->rel_path.find('/');
    // "Song/Mix/a.wav" gets the key "Song", and a loose "a.wav" the empty key, which
    // review_project shows under root_name. When the root is one project, all files share the
    // empty key.
    by_key[one || slash == std::string::npos ? std::string() : a->rel_path.substr(0, slash)].push_back(a);
  }

  ArchiveReview out;
  for (const auto& [key, project] : by_key) out.projects.push_back(review_project(key, project, root_name));
  // Projects with something to set aside come first, then by name ignoring case; names that differ
  // only in case keep the map's order.
  std::ranges::stable_sort(out.projects, [](const ArchiveProject& a, const ArchiveProject& b) {
    if (a.items.empty() != b.items.empty()) return !a.items.empty();
    return lower_less(a.name, b.name);
  });

  std::uint64_t unticked_in_audio = 0;
  for (const ArchiveProject& p : out.projects) {
    for (const ArchiveItem& i : p.items) {
      if (i.suggested)
        out.suggested_bytes += i.bytes;
      else if (in_audio_folder(i.rel_path))
        ++unticked_in_audio;
    }
  }
  if (unticked_in_audio > 0) {
    const bool one_file = unticked_in_audio == 1;
    out.notes.push_back(fmt::format(
        "{} {} in a session's audio folder {} listed but not ticked: a session may still use {}.",
        unticked_in_audio, one_file ? "file" : "files", one_file ? "is" : "are", one_file ? "it" : "them"));
  }
  // Ticked files that are all empty free nothing, so they produce no note.
  if (out.suggested_bytes > 0) {
    out.notes.push_back(
        fmt::format("Setting the ticked files aside frees {} in the projects. They move to "
                    "“Set aside”, nothing is deleted, and you can undo it.",
                    size_text(out.suggested_bytes)));
  }
  return out;
}

}  // namespace quor_core::projects
