/*
 * Drafts the whole reply as one string, in a fixed order: greeting, what was checked, intake's
 * explanation, one verdict, then the lists and the sign-off. A single pass over the report's plain
 * files sorts what matters into blocking files, unmeasured items and warnings, and the later steps
 * read only those three lists. They hold pointers into the report, which must stay unchanged while
 * the text is built. Nothing is kept between calls.
 */
#include "quor-core/delivery/receipts/reply_draft.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::delivery::reply {
namespace {

constexpr std::size_t kWarningsListed = 12;

// The last part of the delivery's path, for showing to a person. A path such as "/" or one with a
// trailing slash has an empty last part, and "." or ".." would mean nothing to the sender, so
// these become "the delivery".
std::string delivery_name(const DeliveryReport& report) {
  const auto name = report.root.filename();
  if (name.empty() || name == "." || name == "..") return "the delivery";
  return text::lossy_utf8(name.native());
}

// Cuts white space from the end only, keeping any indent at the start. The view that comes back
// from trimming lies inside `s`, so its offset plus its length is where the text ends: for "  ab
// \n" that is 2 + 2, giving "  ab".
std::string_view trimmed_end(std::string_view s) {
  const auto trimmed = text::trim_white_space(s);
  return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

}  // namespace

std::string reply_with(const DeliveryReport& report, const ReplyRequest& request,
                       const std::optional<IntakeContext>& intake) {
  std::string out;
  const auto their_name = text::trim_white_space(request.their_name);
  out += their_name.empty() ? std::string("Hi,\n\n") : fmt::format("Hi {},\n\n", their_name);
  out += fmt::format("Thanks for \"{}\". I've checked it against \"{}\" (revision {}).\n\n",
                     delivery_name(report), report.spec.name, report.spec.revision);
  // The explanation goes before the verdict because the mismatch text below points back to it with
  // "(above)". Its own trailing breaks are cut so that exactly one blank line follows.
  if (intake) {
    out += trimmed_end(intake->text);
    out += "\n\n";
  }

  using Item = std::pair<const plain::PlainFile*, const plain::PlainItem*>;
  std::vector<const plain::PlainFile*> blocking;
  std::vector<Item> unmeasured;
  std::vector<Item> warnings;
  // Iterating by reference matters: the lists keep the addresses of these files and items, and a
  // copy would be gone after its turn.
  for (const auto& file : report.plain.files) {
    bool blocks = false;
    for (const auto& item : file.items) {
      blocks = blocks || item.blocks;
      // Audio left out of the check on purpose (an archive, a hidden folder) wasn't checked either:
      // the reply never tells the sender that all of it passed.
      const bool not_measured = item.kind == "couldn't measure" || item.kind == plain::kLeftOutKind;
      // A rule that doesn't apply is told apart only by the words in its text, so rewording that
      // phrase elsewhere would make such items count as unmeasured here.
      if (not_measured && item.what.find("Doesn't apply") == std::string::npos)
        unmeasured.emplace_back(&file, &item);
      if (item.kind == "warning") warnings.emplace_back(&file, &item);
    }
    // Added once per file however many of its items block, so the file is asked for once.
    if (blocks) blocking.push_back(&file);
  }
  const bool files_differ = intake && intake->files_differ;

  // The verdicts are tried from most to least pressing. Differing files decide the body only when
  // nothing blocks; otherwise the sender learns of them from intake's text alone.
  if (blocking.empty() && files_differ) {
    out +=
        "Our own re-check passes, but what arrived doesn't match your receipt (above), so we can't accept it "
        "on "
        "the receipt alone. Please make sure these are the files you meant to send, check them again with "
        "Zelv "
        "and send a fresh receipt with them.\n";
  } else if (!blocking.empty()) {
    const std::string_view reason = request.to == ReplyRole::Client ? "before I can start work on it"
                                                                    : "before it can go into the library";
    out += fmt::format("A few things need putting right {}:\n\n", reason);
    for (const auto* file : blocking) {
      out += file->subject + "\n";
      for (const auto& item : file->items) {
        // A file that blocks may also carry warnings or unmeasured items; those are left to their
        // own lists further down.
        if (!item.blocks) continue;
        const auto fix = text::trim_white_space(item.fix);
        out += fix.empty() ? fmt::format("  - {} ({})\n", item.what, item.where)
                           : fmt::format("  - {} ({}). {}\n", item.what, item.where, fix);
      }
      out += "\n";
    }
    out += "Please send again:\n";
    // A subject needn't be a file: it can name something the delivery lacks. Only an exact match
    // with a checked file's relative path can be sent again by name.
    auto is_checked_file = [&](const std::string& subject) {
      for (const auto& f : report.files)
        if (f.rel_path == subject) return true;
      return false;
    };
    // Two passes over the same list put the real files first and the missing things after them,
    // each group in report order.
    for (const auto* file : blocking)
      if (is_checked_file(file->subject)) out += fmt::format("  - {}\n", file->subject);
    for (const auto* file : blocking)
      if (!is_checked_file(file->subject))
        out += fmt::format("  - what's missing for \"{}\" (above)\n", file->subject);
    out += "Everything else can stay as it is.\n";
  } else if (!unmeasured.empty()) {
    out +=
        "Nothing failed, but a few things couldn't be measured, so it isn't a full pass yet (see below). "
        "There's "
        "nothing to send again unless those turn out wrong.\n";
  } else {
    out += "Everything it has to pass passed, thank you: there's nothing to send again.\n";
  }

  // Both lists follow whichever verdict was given, so a delivery with blocking files still shows
  // them.
  if (!unmeasured.empty()) {
    out += "\nCouldn't be measured (not a pass yet):\n";
    for (const auto& [file, item] : unmeasured) out += fmt::format("  - {}: {}\n", file->subject, item->what);
  }
  if (!warnings.empty()) {
    out += "\nWorth a look, but not holding anything up:\n";
    // With 15 warnings the first 12 are written out and the line after them says "and 3 more".
    for (std::size_t i = 0; i < warnings.size() && i < kWarningsListed; ++i)
      out += fmt::format("  - {}: {} ({})\n", warnings[i].first->subject, warnings[i].second->what,
                         warnings[i].second->where);
    if (warnings.size() > kWarningsListed)
      out += fmt::format("  - and {} more\n", warnings.size() - kWarningsListed);
  }
  out += "\nTimes are minutes:seconds from the start of each file.\n";
  out += "\nThanks,\n";
  const auto your_name = text::trim_white_space(request.your_name);
  if (!your_name.empty()) out += fmt::format("{}\n", your_name);
  return out;
}

}  // namespace quor_core::delivery::reply
