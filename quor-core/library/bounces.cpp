/*
 * Finds a project's rendered mixes, ranks them and explains the choice in words. The ranking puts
 * the final bounce at the front, and both later steps take the front element as the final, so they
 * must be given the ordered list. That list holds pointers into the caller's assets, which have to
 * outlive it. The set of listed ids is shared with the caller and keeps an asset from being listed
 * twice; the number of earlier bounces found then feeds the final's confidence.
 */
#include "quor-core/library/bounces.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>

#include "quor-core/json/record.hpp"
#include "quor-core/library/name_words.hpp"
#include "quor-core/library/version_stem.hpp"

namespace quor_core::projects {

// The pointer is never read; its type alone selects this overload. The table is built on the first
// call and shared afterwards.
const json::Table& json_table(const FinalBounce*) {
  // clang-format off
  static const json::Record<FinalBounce> t = json::record<FinalBounce>("FinalBounce")
      .field<&FinalBounce::asset_id>("assetId")
      .field<&FinalBounce::rel_path>("relPath")
      .field<&FinalBounce::reason>("reason")
      .field<&FinalBounce::confidence>("confidence");
  // clang-format on
  return t;
}

namespace {

bool has_critical(const model::Asset& a) {
  return std::ranges::any_of(
      a.issues, [](const model::Issue& i) { return i.severity == model::IssueSeverity::Critical; });
}

// True when `a` comes before `b` in the bounce order.
bool bounce_before(const model::Asset* a, const model::Asset* b) {
  // Each test decides only when the two assets differ in it, so a later one matters only after a
  // tie in all before it. A critical issue therefore outweighs even the most finished name.
  if (const bool ca = has_critical(*a), cb = has_critical(*b); ca != cb) return !ca;
  if (const int ma = name_maturity(a->file_name), mb = name_maturity(b->file_name); ma != mb) return ma > mb;
  if (const bool pa = looks_like_copy(a->file_name), pb = looks_like_copy(b->file_name); pa != pb) return !pa;
  if (const bool la = is_lossy(*a), lb = is_lossy(*b); la != lb) return !la;
  if (a->modified_unix != b->modified_unix) {
    // Exactly one time is missing here, as two missing ones compare equal above; the asset that
    // has a time goes first.
    if (!a->modified_unix || !b->modified_unix) return a->modified_unix.has_value();
    return *a->modified_unix > *b->modified_unix;
  }
  // An unknown length counts as 0 and so falls behind any positive one.
  const double da = a->audio && a->audio->duration_secs ? *a->audio->duration_secs : 0.0;
  const double db = b->audio && b->audio->duration_secs ? *b->audio->duration_secs : 0.0;
  if (da != db) return da > db;
  // The path settles the remaining ties, so the result does not hang on the input order when paths
  // differ.
  return a->rel_path < b->rel_path;
}

}  // namespace

bool is_lossy(const model::Asset& asset) {
  using model::Container;
  return asset.container == Container::Mp3 || asset.container == Container::Adts ||
         asset.container == Container::Ogg ||
         (asset.audio && asset.audio->sample_format == model::SampleFormat::Compressed);
}

bool is_bounce(const model::Asset& asset, std::string_view project_name) {
  // Also guarantees the audio facts that the length test at the end dereferences.
  if (asset.kind != model::AssetKind::Audio || !asset.audio) return false;
  const std::filesystem::path rel(asset.rel_path);
  // A bounce folder anywhere in the path outweighs an audio folder, so Audio
  // Files/Bounces/Take.wav counts while Audio Files/My Song Mix.wav does not.
  const bool in_bounce_folder = in_folder_named(rel, BOUNCE_FOLDERS);
  if (in_folder_named(rel, AUDIO_FOLDERS) && !in_bounce_folder) return false;
  if (in_bounce_folder) return true;
  if (has_word(asset.file_name, BOUNCE_WORDS) || asset.label.group == lexicon::Group::Reference) return true;
  const auto project_words = lowercase_words(project_name);
  // An empty word list would match the start of every file name.
  if (project_words.empty()) return false;
  const auto file_words = lowercase_words(asset.file_name);
  // This form of std::equal reads as many file words as there are project words, so the size has
  // to be checked first.
  const bool named_after = file_words.size() >= project_words.size() &&
                           std::equal(project_words.begin(), project_words.end(), file_words.begin());
  // The project's name alone is weak evidence: it needs a known length of at least a minute, so 59
  // seconds is not enough.
  return named_after && asset.audio->duration_secs && *asset.audio->duration_secs >= 60.0;
}

std::vector<const model::Asset*> order_bounces(std::span<const model::Asset> assets,
                                               std::string_view project_name) {
  std::vector<const model::Asset*> out;
  for (const auto& a : assets)
    if (is_bounce(a, project_name)) out.push_back(&a);
  std::ranges::stable_sort(out, bounce_before);
  return out;
}

std::vector<EarlierBounce> earlier_bounces(std::span<const model::Asset* const> bounces,
                                           std::unordered_set<std::string>& listed) {
  std::vector<EarlierBounce> out;
  // With fewer than two bounces there is nothing beside the final to list.
  if (bounces.size() < 2) return out;
  const model::Asset& final = *bounces.front();
  const std::string stem_f = review::version_stem(final.file_name).stem;
  for (const model::Asset* b : bounces.subspan(1)) {
    if (listed.contains(b->id)) continue;
    const std::string stem_b = review::version_stem(b->file_name).stem;
    // One stem may extend the other. An empty stem_b would be the start of every stem, so it
    // matches only an equally empty one.
    const bool same_song =
        stem_b == stem_f || (!stem_b.empty() && (stem_b.starts_with(stem_f) || stem_f.starts_with(stem_b)));
    // A missing time counts as earlier than any time, but two missing times say nothing.
    const bool saved_before = b->modified_unix
                                  ? final.modified_unix && *b->modified_unix < *final.modified_unix
                                  : final.modified_unix.has_value();
    const bool variant = has_variant_word(b->file_name);
    // Either sign is enough, the stem or the time. Variants drop out before the insert, so their
    // ids stay out of the set.
    if (variant || !(same_song || saved_before)) continue;
    listed.insert(b->id);
    // A rougher mix or a copy can be saved after the final that beat it: it is no earlier bounce.
    const bool saved_after =
        b->modified_unix && final.modified_unix && *b->modified_unix > *final.modified_unix;
    // High confidence needs both signs: the same stem with times 100 against 200 is high, while a
    // matching stem with an equal or later time is medium.
    out.push_back(
        {.asset = b,
         .keeper = final.rel_path,
         .reason = saved_after ? fmt::format("Another bounce of the song, saved after the final. {} is "
                                             "the final one.",
                                             final.file_name)
                               : fmt::format("An earlier bounce{}. {} is the final one.",
                                             saved_before ? ", saved before the final" : "", final.file_name),
         .confidence =
             same_song && saved_before ? music_model::Confidence::High : music_model::Confidence::Medium});
  }
  return out;
}

std::optional<FinalBounce> final_bounce(std::span<const model::Asset* const> bounces,
                                        std::size_t earlier_listed) {
  if (bounces.empty()) return std::nullopt;
  const model::Asset& f = *bounces.front();
  FinalBounce out{.asset_id = f.id, .rel_path = f.rel_path, .reason = {}, .confidence = {}};
  const int maturity = name_maturity(f.file_name);
  if (bounces.size() == 1) {
    out.reason = "The only bounce of the song.";
  } else {
    // Name, copy marks and format come before the time, so a rougher mix, a copy or a compressed
    // file saved later can lose to it: "most recently saved" only when no bounce was saved later.
    const bool newest = std::ranges::none_of(bounces.subspan(1), [&](const model::Asset* b) {
      // A bounce with a time counts as later than a final without one. Equal times do not count,
      // so a tie still leaves the final the newest.
      return b->modified_unix && (!f.modified_unix || *b->modified_unix > *f.modified_unix);
    });
    // A finished name is given as the reason even when the final is also the newest.
    const std::string_view why = maturity == 3   ? "Named as the master"
                                 : maturity == 2 ? "Named as the final mix"
                                 : newest        ? "The most recently saved"
                                                 : "Picked by name and format";
    // A lossy final just loses the last part: "Named as the final mix, of 3 bounces."
    out.reason = fmt::format("{}, of {} bounces{}.", why, bounces.size(), is_lossy(f) ? "" : ", lossless");
  }
  if (maturity >= 2 || bounces.size() == 1) {
    out.confidence = music_model::Confidence::High;
  } else {
    // With no telling name, having listed at least one earlier bounce lifts the confidence from
    // low to medium.
    out.confidence = earlier_listed > 0 ? music_model::Confidence::Medium : music_model::Confidence::Low;
  }
  return out;
}

}  // namespace quor_core::projects
