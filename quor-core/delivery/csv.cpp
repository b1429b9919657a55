/*
 * Turns a delivery report into CSV text, and rewrites formula-like fields in CSV text that already
 * exists. Both paths rely on the same field quoting from the text helpers: the report writer
 * quotes the report's values while it builds rows, whereas the guard splits finished text into
 * fields and requotes only those the formula test picks out. Neither keeps state between calls.
 */
#include "quor-core/delivery/csv.hpp"

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/plain.hpp"
#include "quor-core/delivery/results.hpp"
#include "quor-core/delivery/spec/spec_check.hpp"

namespace quor_core::delivery {

std::string csv_quote(std::string_view text) { return text::csv_field(text); }

std::string guard_formulas(std::string_view csv) {
  std::string out;
  out.reserve(csv.size());
  std::size_t pos = 0;
  while (pos <= csv.size()) {
    // One field: from `pos` to the next separator or line end outside quotes.
    const std::size_t start = pos;
    // The field's content without its outer quotes and with doubled quotes made single, so the
    // formula test also sees inside quoted fields: "a""b" gives a"b.
    std::string value;
    if (pos < csv.size() && csv[pos] == '"') {
      ++pos;
      while (pos < csv.size()) {
        if (csv[pos] == '"') {
          if (pos + 1 < csv.size() && csv[pos + 1] == '"') {
            value += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        value += csv[pos++];
      }
      // Text after the closing quote (not well-formed) belongs to the field as it stands.
      while (pos < csv.size() && csv[pos] != ',' && csv[pos] != '\n' && csv[pos] != '\r') value += csv[pos++];
    } else {
      while (pos < csv.size() && csv[pos] != ',' && csv[pos] != '\n' && csv[pos] != '\r') value += csv[pos++];
    }
    // The field as written, quotes included. An unguarded field is copied from here, because value
    // has lost its quotes and a comma inside it would then split the field.
    const std::string_view raw = csv.substr(start, pos - start);
    out += text::csv_runs_as_formula(value) ? text::csv_field(value) : std::string(raw);
    if (pos >= csv.size()) break;
    // The separator or the line end after the field.
    if (csv[pos] == '\r' && pos + 1 < csv.size() && csv[pos + 1] == '\n') {
      out += "\r\n";
      pos += 2;
    } else {
      out += csv[pos++];
    }
    // This also stops after a final comma, whose empty last field has no bytes to copy.
    if (pos == csv.size()) break;  // a last line end has no field after it
  }
  return out;
}

std::string report_csv(const DeliveryReport& report) {
  std::string out =
      "Result,Severity,Rule,File or track,Track,Expected,Measured,Why,How to fix,Where,Measured or guessed\n";
  for (const auto& r : report.results) {
    // The rule decides the wording only when the result was not measured.
    const std::string_view basis = r.measured                 ? "measured"
                                   : r.rule == Rule::Limiting ? "guessed from the peaks"
                                                              : "guessed from the name";
    // The order follows the header line. Slot 9 stays empty here because its text is an owned
    // string, built just below and put in by the loop.
    const std::string_view fields[] = {outcome_label(r.outcome),
                                       severity_label(r.severity),
                                       rule_label(r.rule),
                                       r.subject,
                                       r.track ? std::string_view(*r.track) : std::string_view(),
                                       r.expected,
                                       r.found,
                                       r.evidence,
                                       r.fix,
                                       {},
                                       basis};
    const std::string where = plain::where_text(r.spans);
    // The bound matches the header's 11 columns; a new column also changes the array, slot 9's
    // index and the commas in the closing rows.
    for (std::size_t i = 0; i < 11; ++i) {
      if (i > 0) out += ',';
      out += csv_quote(i == 9 ? std::string_view(where) : fields[i]);
    }
    out += '\n';
  }
  out += '\n';
  // Ten commas keep this row at 11 fields and place the counts at index 6, under "Measured".
  out += fmt::format("Spec,{},,,,,{},,,,\n",
                     csv_quote(fmt::format("{} (revision {})", report.spec.name, report.spec.revision)),
                     csv_quote(plain::counts_line(report.counts)));
  if (report.spec.origin)
    out += fmt::format("Spec source,{},,,,,,,,,\n", csv_quote(spec::origin_line(*report.spec.origin)));
  // The verdict closes the text, padded with nine empty fields to the same width.
  out += fmt::format("Result,{},,,,,,,,,\n", csv_quote(report.plain.headline));
  return out;
}

}  // namespace quor_core::delivery
