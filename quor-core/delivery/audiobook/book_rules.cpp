/*
 * Judges a book as a whole from facts already gathered per file, and adds one or more results for
 * each rule that is switched on. The constructor first works out each file's role from its name;
 * the rules then run in a fixed order, which is also the order of the results. Credits, sample,
 * numbering and level rules depend on those roles, while size, naming and consistency look at
 * files whatever their role. Rules that lack the facts they need report that they were not checked
 * instead of passing or failing.
 */
#include "quor-core/delivery/audiobook/book_rules.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "fmt/format.h"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/audiobook/audiobook_names.hpp"
#include "quor-core/delivery/texts.hpp"
#include "quor-core/delivery/versions/tracks.hpp"

namespace quor_core::delivery::audiobook {

namespace {

// The subject of a result about the book as a whole; a result about one file carries that file's
// relative path instead, which is how the two are told apart under the same rule.
constexpr std::string_view kBook = "The book";
constexpr std::string_view kBookCouldntMeasure = "couldn't measure";

// Limits are kept in seconds and shown in minutes: 60 and 300 read "1 to 5 min", and a lone
// minimum of 60 reads "at least 1 min".
std::string minutes_range(const SecsRange& r) {
  if (r.min && r.max)
    return fmt::format("{} to {} min", whole_or_tenth(*r.min / 60), whole_or_tenth(*r.max / 60));
  if (r.min) return fmt::format("at least {} min", whole_or_tenth(*r.min / 60));
  if (r.max) return fmt::format("at most {} min", whole_or_tenth(*r.max / 60));
  return "any length";
}

// Lives for one run only. It keeps references to the rules, files and results, so all three must
// outlive it, and the file list must not change while it runs because roles are matched to files
// by position.
class Book {
 public:
  Book(const AudiobookRules& rules, const std::vector<FileFacts>& files, RuleResults& results)
      : rules_(rules), files_(files), results_(results) {
    // One entry per file in the same order, so roles_[i] always belongs to files_[i]; an empty
    // entry means the name shows no special part, and the file is treated as a chapter.
    for (const auto& f : files) roles_.push_back(part_of(f.file_name));
  }

  // The order of these lines is the order of the results, so moving one changes the report. The
  // settings are independent: with both sample settings on, both sample rules report. For the
  // optional limits the test is for presence, so a limit of 0 still applies.
  void run() {
    if (rules_.opening_credits) credits(BookPart::OpeningCredits);
    if (rules_.closing_credits) credits(BookPart::ClosingCredits);
    if (rules_.retail_sample) sample(*rules_.retail_sample);
    if (rules_.no_retail_sample) no_sample();
    if (rules_.max_book_mb) book_size(*rules_.max_book_mb);
    if (rules_.chapter_numbering) numbering();
    if (rules_.naming) naming(*rules_.naming);
    if (rules_.consistent) consistency();
    if (rules_.max_rms_spread_db) spread(*rules_.max_rms_spread_db);
  }

 private:
  RuleResult& push(Rule rule, Outcome outcome, std::string subject, std::string expected, std::string found,
                   std::string evidence, bool measured) {
    results_.push(rule, outcome, std::move(subject), std::nullopt, std::move(expected), std::move(found),
                  std::move(evidence), measured);
    return results_.last();
  }

  // Paths come out in file order, so the lists in the evidence follow the order of the check.
  std::vector<std::string> with_role(BookPart part) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (roles_[i] == part) out.push_back(files_[i].rel_path);
    return out;
  }

  // Any match passes, and several matches are all listed. With no match the outcome depends on the
  // naming setting: a failure normally, but only a warning when names must be ISBN and part, since
  // such names have no room for the word "credits".
  void credits(BookPart part) {
    const bool opening = part == BookPart::OpeningCredits;
    const std::string label = opening ? "an opening credits file" : "a closing credits file";
    const std::string example = opening ? "Opening credits" : "Closing credits";
    const auto found = with_role(part);
    if (!found.empty()) {
      push(Rule::Credits, Outcome::Pass, std::string(kBook), label, text::join(found, ", "),
           fmt::format("{}: {} (found by name).", example, text::join(found, ", ")), false);
    } else if (!rules_.naming) {
      push(Rule::Credits, Outcome::Fail, std::string(kBook), label, "missing",
           fmt::format("No file named as {} (e.g. \"00 {}\").", text::to_lower(example), example), false);
    } else {
      push(Rule::Credits, Outcome::Warn, std::string(kBook), label, "can't tell from the names",
           fmt::format(
               "The files are named by ISBN and part, so Zelv can't tell which is the {}: make sure it's "
               "its own file ({}).",
               text::to_lower(example), opening ? "usually part 1" : "usually the last part"),
           false);
    }
  }

  void sample(const SecsRange& range) {
    const std::string expected = fmt::format("a retail sample, {}", minutes_range(range));
    // Positions and not paths, because a single match is looked up again for its length.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (roles_[i] == BookPart::RetailSample) at.push_back(i);
    if (at.empty()) {
      push(Rule::RetailSample, Outcome::Fail, std::string(kBook), expected, "missing",
           "No file named as a retail sample (e.g. \"Retail Sample\").", false);
      return;
    }
    // With several candidates there is no telling which one is meant, so the rule warns and stops
    // before any length is judged, even if one of them is too short.
    if (at.size() > 1) {
      push(Rule::RetailSample, Outcome::Warn, std::string(kBook), expected,
           fmt::format("{} files", at.size()),
           fmt::format("More than one file looks like a retail sample: {}. Send one.",
                       text::join(with_role(BookPart::RetailSample), ", ")),
           false);
      return;
    }
    const auto& f = files_[at[0]];
    // An unknown length is neither a pass nor a failure; the result names the file itself, as the
    // length results below do.
    if (!f.duration_secs) {
      push(Rule::RetailSample, Outcome::NotChecked, f.rel_path, expected, std::string(kBookCouldntMeasure),
           "Couldn't measure: the sample's length is unknown.", true);
      return;
    }
    const double secs = *f.duration_secs;
    // The slack of a millionth of a second keeps a sample that sits on a limit from failing
    // through floating-point error. With limits of 60 and 300 s, 60 s passes and 45 s is too
    // short.
    const bool short_ = range.min && secs < *range.min - 0.000001;
    const bool long_ = range.max && secs > *range.max + 0.000001;
    push(Rule::RetailSample, short_ || long_ ? Outcome::Fail : Outcome::Pass, f.rel_path, expected,
         mmss(secs),
         fmt::format("The retail sample is {}{}.", mmss(secs),
                     short_  ? ": too short"
                     : long_ ? ": too long"
                             : ""),
         true);
  }

  // The reverse of the sample rule: here every file that looks like a sample counts against the
  // book, whatever its length.
  void no_sample() {
    const std::string expected = "no sample file (the retailer makes its own preview)";
    const auto found = with_role(BookPart::RetailSample);
    if (found.empty()) {
      push(Rule::RetailSample, Outcome::Pass, std::string(kBook), expected, "none",
           "No file looks like a retail sample.", false);
      return;
    }
    push(Rule::RetailSample, Outcome::Fail, std::string(kBook), expected, text::join(found, ", "),
         fmt::format(
             "{} looks like a retail sample: this retailer makes its own preview and would deliver the file "
             "to buyers as part of the book.",
             text::join(found, ", ")),
         false);
  }

  void book_size(double max_mb) {
    const std::string expected = fmt::format("the whole book at most {} MB", whole_or_tenth(max_mb));
    std::uint64_t total = 0;
    for (const auto& f : files_) {
      // One unreadable size ends the rule, since a total without that file could slip under the
      // cap and pass wrongly.
      if (!f.size_bytes) {
        push(Rule::FileSize, Outcome::NotChecked, std::string(kBook), expected,
             std::string(kBookCouldntMeasure), "Couldn't measure: a file's size couldn't be read.", true);
        return;
      }
      total += *f.size_bytes;
    }
    // Megabytes are decimal here: eleven files of 190,000,000 bytes make 2090 MB.
    const double mb = static_cast<double>(total) / 1'000'000.0;
    // The slack is far smaller than one byte, which is 0.000001 MB, so a book exactly at the cap
    // passes and a single byte more fails.
    const bool over = mb > max_mb + 0.000000001;
    push(Rule::FileSize, over ? Outcome::Fail : Outcome::Pass, std::string(kBook), expected,
         fmt::format("{} MB", whole_or_tenth(mb)),
         fmt::format("All {} come to {} MB{}.", text::count(files_.size(), "file", "files"),
                     whole_or_tenth(mb), over ? ": over the cap for one book" : ""),
         true);
  }

  // Collects every problem before it reports, so one result can name missing, repeated and
  // unnumbered chapters together. Credits and samples are left out even when their names hold a
  // number.
  void numbering() {
    const std::string expected = "chapters numbered 1, 2, 3\u2026 with no gaps or repeats";
    // Everything without a role is taken for a chapter, so a file such as "Intro.mp3" is expected
    // to have a number and is reported when it has none.
    std::vector<std::size_t> chapters;
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (!roles_[i]) chapters.push_back(i);
    if (chapters.empty()) {
      push(Rule::ChapterNumbering, Outcome::Fail, std::string(kBook), expected, "no chapters",
           "No chapter files found (only credits or a sample).", false);
      return;
    }
    std::vector<std::string> unnumbered;
    // The same numbers kept two ways: in file order with repeats, to check sorting and to count,
    // and grouped by number, to find repeats and gaps. Files numbered 1, 3 and 3 count as "3
    // numbered" but form two groups.
    std::vector<std::uint32_t> in_order;
    std::map<std::uint32_t, std::vector<std::string>> by_number;
    for (std::size_t i : chapters) {
      const auto n = chapter_number(files_[i].file_name);
      if (!n) {
        unnumbered.push_back(files_[i].rel_path);
        continue;
      }
      in_order.push_back(*n);
      by_number[*n].push_back(files_[i].rel_path);
    }
    std::vector<std::string> problems;
    if (!unnumbered.empty()) problems.push_back(fmt::format("no number in {}", text::join(unnumbered, ", ")));
    for (const auto& [n, paths] : by_number)
      if (paths.size() >= 2)
        problems.push_back(fmt::format("chapter {} twice ({})", n, text::join(paths, ", ")));
    // With no numbered chapter there is no first or last entry to read; the unnumbered files have
    // already been noted as a problem.
    if (!by_number.empty()) {
      const std::uint32_t lo = by_number.begin()->first, hi = by_number.rbegin()->first;
      std::vector<std::string> missing;
      // The counter is 64 bits wide because a 32-bit one would wrap at the largest number and
      // never get past it. The list stops at ten so that one stray large number can't flood the
      // message: chapters 1 and 17 report 2 to 11.
      for (std::uint64_t n = lo; n <= hi && missing.size() < 10; ++n)
        if (!by_number.contains(static_cast<std::uint32_t>(n))) missing.push_back(std::to_string(n));
      if (!missing.empty()) problems.push_back(fmt::format("missing {}", text::join(missing, ", ")));
      // The search for gaps begins at the lowest number found, so missing chapters before it show
      // up only here: 2, 3, 4, 5 reads "starts at 2", not "missing 1".
      if (lo > 1) problems.push_back(fmt::format("starts at {}", lo));
      // Checks the order in which the files were given: 1, 10, 2 is out of order because 10 comes
      // before 2. Equal neighbours count as sorted, so a repeat alone isn't also reported as bad
      // order.
      if (!std::ranges::is_sorted(in_order))
        problems.push_back("names sort out of order (pad numbers with zeros: 01, 02 \u2026 10)");
    }
    if (!problems.empty()) {
      push(Rule::ChapterNumbering, Outcome::Fail, std::string(kBook), expected,
           fmt::format("{} numbered", in_order.size()),
           fmt::format("Chapter numbers: {}.", text::join(problems, "; ")), false);
      return;
    }
    // The map can't be empty here: there is at least one chapter, and one without a number would
    // have been a problem above.
    const std::uint32_t hi = by_number.rbegin()->first;
    push(Rule::ChapterNumbering, Outcome::Pass, std::string(kBook), expected,
         fmt::format("{}, 1\u2013{}", text::count(in_order.size(), "chapter", "chapters"), hi),
         fmt::format("{}, numbered in order with no gaps or repeats.",
                     text::count(in_order.size(), "chapter file", "chapter files")),
         false);
  }

  // Gives a result for each file, then one for the set as a whole. The loop gathers ISBNs, part
  // numbers and totals as it goes, and the book result is judged from those.
  void naming(BookNaming style) {
    const std::string style_text = style == BookNaming::IsbnNumbered ? "ISBN_01" : "ISBN_1of3";
    const std::string expected = fmt::format("named {}", style_text);
    std::set<std::string> isbns;
    std::vector<std::uint32_t> parts;
    std::set<std::uint32_t> totals;
    for (const auto& f : files_) {
      const std::string stem(versions::name_stem(f.file_name));
      // Only the numbered style has a sample name of its own; in the part-of-total style such a
      // file goes on to the parser like any other.
      if (style == BookNaming::IsbnNumbered && (stem.ends_with("_sample") || stem.ends_with("_Sample"))) {
        // Drops the seven characters of "_sample", leaving the text to be checked as the ISBN.
        const std::string isbn = stem.substr(0, stem.size() - 7);
        // The sample's ISBN joins the set, so a sample from another book is caught, but no part is
        // added: the sample doesn't count towards the number of parts.
        isbns.insert(isbn);
        const bool ok = isbn13_ok(isbn);
        push(Rule::BookNaming, ok ? Outcome::Pass : Outcome::Fail, f.rel_path, expected, stem,
             ok ? fmt::format("The retail sample, named ISBN_sample (ISBN {} checks out).", isbn)
                : fmt::format("\"{}\" isn't a valid 13-digit ISBN.", isbn),
             true);
        continue;
      }
      const auto name = parse_book_name(style, f.file_name);
      if (!name) {
        push(Rule::BookNaming, Outcome::Fail, f.rel_path, expected, stem,
             fmt::format("Doesn't fit {} (the ISBN, an underscore, then the part).", style_text), true);
        // A name that doesn't fit adds no ISBN or part, so it is missing from the counts below as
        // well as failing by itself.
        continue;
      }
      // Added before the check digit is tested, so one mistyped ISBN fails its own file and also
      // makes the book report more than one ISBN.
      isbns.insert(name->isbn);
      parts.push_back(name->part);
      if (name->total) totals.insert(*name->total);
      const bool ok = isbn13_ok(name->isbn);
      push(Rule::BookNaming, ok ? Outcome::Pass : Outcome::Fail, f.rel_path, expected, stem,
           ok ? fmt::format("Fits {} (ISBN {} checks out).", style_text, name->isbn)
              : fmt::format("\"{}\" isn't a valid 13-digit ISBN (the check digit or length is wrong).",
                            name->isbn),
           true);
    }
    // Without a single parsed part there is nothing to compare across files, and the results per
    // file stand alone.
    if (parts.empty()) return;
    const std::size_t n = parts.size();
    std::vector<std::string> problems;
    if (isbns.size() > 1)
      problems.push_back(fmt::format("more than one ISBN ({})",
                                     text::join(std::vector<std::string>(isbns.begin(), isbns.end()), ", ")));
    // Once sorted, the parts must be exactly 1 to n, which catches gaps and repeats in one pass:
    // 1, 1, 3 fails at the second place, where 2 is expected. File order plays no part.
    std::ranges::sort(parts);
    bool one_to_n = true;
    for (std::size_t i = 0; i < n; ++i) one_to_n = one_to_n && parts[i] == i + 1;
    if (!one_to_n) problems.push_back("part numbers aren't 1 to the number of files");
    if (style == BookNaming::IsbnPartOfTotal) {
      // The total is held against the number of files only when the names agree on one. Two files
      // saying "of 3" give "names say 3 parts, the folder has 2".
      if (totals.size() > 1)
        problems.push_back("files disagree on how many parts there are");
      else if (totals.size() == 1 && *totals.begin() != n)
        problems.push_back(fmt::format("names say {} parts, the folder has {}", *totals.begin(), n));
    }
    if (!problems.empty())
      push(Rule::BookNaming, Outcome::Fail, std::string(kBook), expected, fmt::format("{} parts", n),
           fmt::format("Naming: {}.", text::join(problems, "; ")), true);
    else
      push(Rule::BookNaming, Outcome::Pass, std::string(kBook), expected, fmt::format("{} parts", n),
           fmt::format("{} files, parts 1 to {}, one ISBN.", n, n), true);
  }

  void consistency() {
    const std::string expected = "every file the same format, sample rate, channels and bit rate";
    std::vector<const FileFacts*> readable;
    for (const auto& f : files_)
      if (!f.error) readable.push_back(&f);
    // Files with a read error are left out, and a single file has nothing to differ from.
    if (readable.size() < 2) {
      push(Rule::Consistency, Outcome::NotChecked, std::string(kBook), expected,
           std::string(kBookCouldntMeasure), "Couldn't measure: fewer than two readable files to compare.",
           true);
      return;
    }
    std::vector<std::string> sentences;
    // Groups the files by one property and adds a sentence only if at least two values occur, so
    // matching properties stay out of the evidence.
    const auto compare = [&](std::string_view what, auto value_of) {
      // Value text → the files holding it, in file order; the map keeps the values in text order.
      std::map<std::string, std::vector<std::string>> groups;
      // A file without the value is skipped and not treated as different.
      for (const FileFacts* f : readable)
        if (std::optional<std::string> v = value_of(*f)) groups[*v].push_back(f->rel_path);
      if (groups.size() < 2) return;
      auto common = groups.begin();
      // The comparison is "at least as many", so on a tie the value later in text order wins: two
      // FLAC and two MP3 files read "mostly MP3".
      for (auto it = groups.begin(); it != groups.end(); ++it)
        if (it->second.size() >= common->second.size()) common = it;
      std::vector<std::string> others;
      for (auto it = groups.begin(); it != groups.end(); ++it)
        if (it != common) others.push_back(fmt::format("{} in {}", it->first, text::join(it->second, ", ")));
      sentences.push_back(
          fmt::format("{}: mostly {}, but {}", what, common->first, text::join(others, "; ")));
    };
    compare("format", [](const FileFacts& f) { return std::optional<std::string>(f.format_label); });
    compare("sample rate", [](const FileFacts& f) -> std::optional<std::string> {
      if (!f.sample_rate) return std::nullopt;
      return fmt::format("{} Hz", *f.sample_rate);
    });
    compare("channels", [](const FileFacts& f) -> std::optional<std::string> {
      if (!f.channels) return std::nullopt;
      if (*f.channels == 1) return "mono";
      if (*f.channels == 2) return "stereo";
      return fmt::format("{} channels", *f.channels);
    });
    compare("bit rate", [](const FileFacts& f) -> std::optional<std::string> {
      if (!f.mp3) return std::nullopt;
      // The rate is compared only for constant files; all variable ones form a single group
      // whatever their rates.
      return f.mp3->constant ? fmt::format("CBR {} kbps", f.mp3->kbps) : std::string("VBR");
    });
    if (!sentences.empty())
      push(Rule::Consistency, Outcome::Fail, std::string(kBook), expected, "files differ",
           fmt::format("{}.", text::join(sentences, ". ")), true);
    else
      push(Rule::Consistency, Outcome::Pass, std::string(kBook), expected, "all the same",
           fmt::format("All {} files match.", readable.size()), true);
  }

  // Compares the quietest and loudest chapters by RMS level. Credits and samples are skipped, as
  // are files without a measured level, such as one of pure silence.
  void spread(double max_db) {
    const std::string expected = fmt::format("chapters within {} dB of each other", whole_or_tenth(max_db));
    const FileFacts* quietest = nullptr;
    const FileFacts* loudest = nullptr;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto& f = files_[i];
      if (roles_[i] || !f.book || !f.book->rms_db) continue;
      ++counted;
      const double v = *f.book->rms_db;
      // On equal levels the first file stays quietest and the last becomes loudest, so with two or
      // more chapters the two are different files.
      if (quietest == nullptr || v < *quietest->book->rms_db) quietest = &f;
      if (loudest == nullptr || v >= *loudest->book->rms_db) loudest = &f;
    }
    if (counted < 2) {
      push(Rule::Consistency, Outcome::NotChecked, std::string(kBook), expected,
           std::string(kBookCouldntMeasure),
           "Couldn't measure: fewer than two chapters with sound to compare.", true);
      return;
    }
    // Both pointers are set by now, since at least two chapters were counted.
    const double q = *quietest->book->rms_db, l = *loudest->book->rms_db;
    // Rounded before it is judged: -18.1 - -20.3 is 2.1999... in binary and reads 2.2.
    const double spread = numbers::round_half_away(l - q, 1);
    // The figure judged is the rounded one that is shown, so with a limit of 2.2 a true gap of
    // 2.24 passes as 2.2. The slack covers what binary rounding leaves over.
    const bool over = spread > max_db + 0.000001;
    push(Rule::Consistency, over ? Outcome::Fail : Outcome::Pass, std::string(kBook), expected,
         fmt::format("{} dB apart", dec(spread, 1)),
         over ? fmt::format("Chapters differ by {} dB RMS: quietest {} ({} dB), loudest {} ({} dB).",
                            dec(spread, 1), quietest->rel_path, dec(q, 1), loudest->rel_path, dec(l, 1))
              : fmt::format("Chapter levels sit within {} dB.", dec(spread, 1)),
         true);
  }

  const AudiobookRules& rules_;
  const std::vector<FileFacts>& files_;
  RuleResults& results_;
  std::vector<std::optional<BookPart>> roles_;
};

}  // namespace

// The object is gone when the call ends, so its references never outlast the arguments.
void book_rules(const AudiobookRules& rules, const std::vector<FileFacts>& files, RuleResults& results) {
  Book(rules, files, results).run();
}

}  // namespace quor_core::delivery::audiobook
