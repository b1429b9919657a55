/*
 * Scores track names against instrument groups and hands out targets greedily. Both the name and
 * the user's own group name go through the same word splitter, so they compare as lower-case whole
 * words. The score sees one name and one group at a time; the matcher turns it into a key, keeps
 * the highest, and marks that target as taken before the next group chooses. The order of the
 * groups therefore decides who wins a contested target.
 */
#include "quor-core/session/parts.hpp"

#include <array>

#include "quor-core/base/text.hpp"

namespace quor_core::templates {
namespace {

using lexicon::Group;
using Words = std::span<const std::string_view>;

// Entries in these lists must be lower-case single words: they are compared exactly with the
// output of words(), so "Drum" or "drum kit" would never match.
constexpr std::array<std::string_view, 9> kDrumWords{"drum", "drums",      "drm",  "drms", "kit",
                                                     "perc", "percussion", "beat", "beats"};
constexpr std::array<std::string_view, 3> kBassWords{"bass", "bs", "808"};
constexpr std::array<std::string_view, 6> kGuitarWords{"guitar", "guitars", "gtr", "gtrs", "gtrz", "gt"};
constexpr std::array<std::string_view, 9> kKeyWords{"keys",      "key",   "kbd", "kbds", "keyboard",
                                                    "keyboards", "piano", "pno", "organ"};
constexpr std::array<std::string_view, 7> kSynthWords{"synth", "synths", "syn",  "pad",
                                                      "pads",  "lead",   "leads"};
constexpr std::array<std::string_view, 8> kOrchWords{"strings", "string", "str",  "brass",
                                                     "horns",   "horn",   "orch", "orchestra"};
constexpr std::array<std::string_view, 11> kVocalWords{"vocal",  "vocals", "vox", "voc", "vocs", "voice",
                                                       "voices", "bv",     "bvs", "bgv", "bgvs"};
constexpr std::array<std::string_view, 4> kFxWords{"fx", "sfx", "effects", "efx"};

constexpr std::array<std::string_view, 19> kEffectWords{
    "rev",   "dly",   "verb",   "echo",   "hall",   "room",   "comp",    "slap",    "delay",   "plate",
    "crush", "throw", "reverb", "chorus", "spring", "return", "chamber", "shimmer", "parallel"};
constexpr std::array<std::string_view, 14> kGenericWords{"bus",   "aux",    "grp",    "sub",   "sum",
                                                         "mix",   "all",    "buss",   "stem",  "group",
                                                         "stems", "submix", "folder", "master"};

Words part_words(Group group) noexcept {
  switch (group) {
    case Group::Drums: return kDrumWords;
    case Group::Bass: return kBassWords;
    case Group::Guitars: return kGuitarWords;
    case Group::Keys: return kKeyWords;
    case Group::Synths: return kSynthWords;
    case Group::StringsBrass: return kOrchWords;
    case Group::Vocals: return kVocalWords;
    case Group::Fx: return kFxWords;
    // With no words of their own, these groups can only fit through the user's name for them.
    case Group::Reference:
    case Group::Unknown: return {};
  }
  return {};
}

template <class List>
bool holds(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  std::size_t run = std::string_view::npos;
  auto close = [&](std::size_t at) {
    if (run != std::string_view::npos && at > run) out.push_back(text::to_lower(text.substr(run, at - run)));
    run = std::string_view::npos;
  };
  // next_code_point moves pos on, so here keeps the offset where the character began, which is
  // where a run starts or ends.
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (c != text::kReplacementCharacter && text::is_alphanumeric(c)) {
      if (run == std::string_view::npos) run = here;
    } else {
      close(here);
    }
  }
  // A word that reaches the end of the text has no separator to close it; without this, "Drum Bus"
  // would lose "bus".
  close(text.size());
  return out;
}

int part_fit(Group group, std::string_view name, std::span<const std::string> extra) {
  const std::vector<std::string> w = words(name);
  const Words own = part_words(group);
  auto in_v = [&](const std::string& word) { return holds(own, word) || holds(extra, word); };
  std::size_t hits = 0;
  std::size_t others = 0;
  for (const auto& word : w) {
    if (in_v(word)) ++hits;
    // One effect word rules out the whole name, whatever else matched, unless the user's name for
    // the group contains it. A group's own list doesn't lift this.
    if (holds(kEffectWords, word) && !holds(extra, word)) return 0;
  }
  // Must come before the count of others: "Mix" has no hit and no other word, and would score 3
  // below.
  if (hits == 0) return 0;
  for (const auto& word : w)
    if (!in_v(word) && !holds(kGenericWords, word)) ++others;
  if (others == 0) return 3;
  // "Drums 2" has one hit and one other word, giving 2; "Drums Left Right" has one against two,
  // giving 1.
  return hits < others ? 1 : 2;
}

std::vector<PartMatch> match_parts_styled(std::span<const Group> groups, std::span<const Target> targets,
                                          const lexicon::GroupMap& names) {
  std::vector<bool> taken(targets.size(), false);
  std::vector<PartMatch> out;
  out.reserve(groups.size());
  for (const Group group : groups) {
    std::vector<std::string> extra;
    if (const auto it = names.find(group); it != names.end()) extra = words(it->second);
    std::optional<std::size_t> best;
    int best_key = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (taken[i]) continue;
      const int fit = part_fit(group, targets[i].name, extra);
      if (fit == 0) continue;
      // Doubling the fit lets a folder only break ties: a folder of fit 2 gets 5, still below a
      // bus of fit 3 with 6.
      const int key = 2 * fit + (targets[i].folder ? 1 : 0);
      // Strictly greater, so the earlier target stays at equal key.
      if (!best || key > best_key) {
        best = i;
        best_key = key;
      }
    }
    if (best) taken[*best] = true;
    // Pushed even without a target, so that the result lines up with groups by index.
    out.push_back({group, best});
  }
  return out;
}

}  // namespace quor_core::templates
