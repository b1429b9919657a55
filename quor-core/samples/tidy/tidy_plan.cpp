/*
 * Turns a request and the scanned assets into moves, notes and counts, looking at the disk only to
 * see whether a name is occupied. plan builds a wished path for each named file it can find, drops
 * repeated mentions, reserves the paths of files that stay, and then settles the entries in order,
 * numbering a name until it is free. The reservations must be complete before the first entry is
 * settled, or an early entry could take the place of a file that isn't moving.
 */
#include "quor-core/samples/tidy/tidy_plan.hpp"

#include <fmt/format.h>

#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "quor-core/base/build_names.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/model/group_style.hpp"

namespace quor_core::tidy {
namespace {

namespace fs = std::filesystem;

// A named file and the path it would get if nothing clashed, relative to the folder. The asset
// pointer leads into the caller's vector and owns nothing.
struct Entry {
  std::string wished;
  const model::Asset* asset = nullptr;
  bool set_aside = false;
};

// The "." that starts an extension: the last one, unless it is the name's first character.
std::size_t extension_dot(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// The result keeps its dot: "take.final.wav" gives ".wav", while "c" and ".hidden" give an empty
// string.
std::string extension_of(std::string_view file_name) {
  const std::size_t dot = extension_dot(file_name);
  return dot == std::string_view::npos ? std::string() : std::string(file_name.substr(dot));
}

std::string group_folder(const TidyRequest& request, lexicon::Group group) {
  if (auto it = request.style.names.find(group); it != request.style.names.end()) {
    // A custom name of nothing but white space counts as none, and the default name is used.
    const std::string_view custom = text::trim_white_space(it->second);
    if (!custom.empty()) return build::safe_name(custom);
  }
  return build::safe_name(style::default_name(group));
}

// The n-th renamed form of `wished`: "Drums/01 Kick.wav" with 2 is "Drums/01 Kick (2).wav".
std::string numbered(std::string_view wished, std::uint64_t n) {
  // Only the part after the last slash is searched for an extension, so a dot in a folder's name
  // doesn't split it: "v1.2/Kick" with 2 gives "v1.2/Kick (2)".
  const std::size_t slash = wished.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = wished.substr(start);
  const std::size_t dot = extension_dot(name);
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return fmt::format("{}{} ({}){}", wished.substr(0, start), stem, n, ext);
}

// The link itself is examined, not its target, so a link that leads nowhere still occupies its
// name.
bool something_at(const fs::path& folder, std::string_view relative) {
  std::error_code ec;
  (void)fs::symlink_status(folder / fs::path(std::string(relative)), ec);
  return !ec;
}

QuorError outside(std::string_view path) {
  return QuorError::message(fmt::format("\u201c{}\u201d isn't inside the folder.", path));
}

}  // namespace

Result<TidyPlan> plan(const fs::path& folder, const TidyRequest& request,
                      const std::vector<model::Asset>& assets) {
  TidyPlan out;
  // The keys are views into the assets' ids, as are those of `planned` below.
  std::unordered_map<std::string_view, const model::Asset*> by_id;
  for (const model::Asset& a : assets) by_id[a.id] = &a;  // a later asset with the same id counts

  std::vector<Entry> entries;
  if (!assets.empty()) {
    // The width follows the number of tracks requested, not the number found, so it doesn't depend
    // on which files are missing.
    const std::size_t width = request.tracks.size() < 100 ? 2 : 3;
    for (std::size_t k = 0; k < request.tracks.size(); ++k) {
      const build::BuildTrack& track = request.tracks[k];
      auto found = by_id.find(track.asset_id);
      // A track without a scanned file is skipped but still uses up its number: if the second of
      // three is missing, the others get 01 and 03.
      if (found == by_id.end()) continue;
      const std::string base = build::safe_name(track.name);
      std::vector<std::pair<const model::Asset*, std::string>> items;
      const model::Asset* pair = nullptr;
      // If the partner wasn't scanned, the track is treated as a single file and gets no " L".
      if (track.pair_with) {
        if (auto p = by_id.find(*track.pair_with); p != by_id.end()) pair = p->second;
      }
      if (pair) {
        items.emplace_back(found->second, base + " L");
        items.emplace_back(pair, base + " R");
      } else {
        items.emplace_back(found->second, base);
      }
      for (auto& [asset, name] : items) {
        // The number is added before the folder, so it lands on the file name: "Piano L.wav"
        // becomes "07 Piano L.wav" and then "Keys/07 Piano L.wav". Each half of a pair keeps its
        // own extension.
        std::string file = name + extension_of(asset->file_name);
        if (request.number_files) file = fmt::format("{:0{}} {}", k + 1, width, file);
        if (request.group_folders) file = group_folder(request, track.group) + "/" + file;
        entries.push_back({std::move(file), asset, false});
      }
    }
    for (const std::string& id : request.set_aside) {
      auto found = by_id.find(id);
      if (found == by_id.end()) continue;
      // The whole relative path is kept below the set-aside folder, so "A/b.wav" goes to "Set
      // aside/A/b.wav".
      entries.push_back(
          {fmt::format("{}/{}", kSetAsideFolder, found->second->rel_path), found->second, true});
    }
  }

  // A file moves once: its first mention wins, later ones are told apart in a note.
  std::unordered_set<std::string_view> planned;
  {
    std::vector<Entry> kept;
    for (Entry& e : entries) {
      // Tracks were entered before the set-aside list, so a file in both goes to its track's
      // place.
      if (planned.insert(e.asset->id).second) {
        kept.push_back(std::move(e));
      } else {
        out.notes.push_back(
            fmt::format("\u201c{}\u201d was named more than once, so it only goes to its first place.",
                        e.asset->rel_path));
      }
    }
    entries = std::move(kept);
  }

  // Clash keys no entry may take: first those of files that stay, then each settled destination as
  // well. `vacated` holds the keys of places that earlier moves leave, and `scanned` the exact
  // paths of the scan.
  std::unordered_set<std::string> reserved;
  std::unordered_set<std::string> vacated;
  std::unordered_set<std::string_view> scanned;
  for (const model::Asset& a : assets) {
    scanned.insert(a.rel_path);
    if (!planned.contains(a.id)) reserved.insert(text::name_clash_key(a.rel_path));
  }
  // Files already in their place keep it, so no earlier entry may be given their path.
  for (const Entry& e : entries) {
    if (e.wished == e.asset->rel_path) reserved.insert(text::name_clash_key(e.asset->rel_path));
  }
  // `planned` holds distinct ids, so with 8 assets and 7 of them named, 1 is untouched. The min
  // keeps the unsigned subtraction from wrapping.
  out.untouched = assets.size() - std::min<std::size_t>(assets.size(), planned.size());

  for (const Entry& e : entries) {
    const model::Asset& asset = *e.asset;
    if (!files::plain_relative(asset.rel_path)) return std::unexpected(outside(asset.rel_path));
    const std::string own_key = text::name_clash_key(asset.rel_path);
    std::string candidate = e.wished;
    std::uint64_t n = 2;
    // A file already at its wished path skips the loop; its own key was reserved above and would
    // otherwise turn it away.
    while (candidate != asset.rel_path) {
      const std::string key = text::name_clash_key(candidate);
      bool accept = false;
      // A reservation outweighs every reason to accept below. Otherwise a name will do if it
      // differs from the file's own only by clash key ("kick.wav" to "Kick.wav"), if nothing is
      // there, or if its holder is itself named to move. With x to y, y to z and z staying, x gets
      // "y.wav" but y gets "z (2).wav".
      if (reserved.contains(key)) {
        accept = false;
      } else if (key == own_key || !something_at(folder, candidate) || vacated.contains(key) ||
                 scanned.contains(candidate)) {
        accept = true;
      }
      if (accept) break;
      // Numbering starts from the wished name each time, giving "Snare (3).wav" rather than "Snare
      // (2) (3).wav".
      candidate = numbered(e.wished, n++);
    }
    if (candidate != e.wished) {
      out.notes.push_back(fmt::format("\u201c{}\u201d was already used, so one file is \u201c{}\u201d.",
                                      e.wished, candidate));
    }
    if (!files::plain_relative(candidate)) return std::unexpected(outside(candidate));
    reserved.insert(text::name_clash_key(candidate));
    if (candidate == asset.rel_path) {
      ++out.unchanged;
      continue;
    }
    // Reached only by files that really move, so a file that stays never counts as leaving its
    // place.
    vacated.insert(own_key);
    out.moves.push_back({asset.id, asset.rel_path, std::move(candidate), asset.size_bytes, e.set_aside});
  }
  return out;
}

// The outer object is put together by hand, with doubled braces standing for literal ones; the two
// lists go through the JSON writer.
std::string plan_json(const TidyPlan& plan) {
  return fmt::format(R"({{"moves":{},"unchanged":{},"untouched":{},"notes":{}}})",
                     json::write(plan.moves).value_or("[]"), plan.unchanged, plan.untouched,
                     json::write(plan.notes).value_or("[]"));
}

}  // namespace quor_core::tidy
