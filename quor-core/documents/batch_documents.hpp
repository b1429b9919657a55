// The documents of a batch run and a watch pass: the batch summary as PDF and HTML, and the set
// of documents a run is handed so that it can write each delivery's report and the summary
// without knowing how they are laid out.
//
//   QUOR_TRY(auto result, batch::run(folders, options, batch::documents(), events, cancel));
//   std::string page = batch::summary_html(result, branding, brand::date_time(now, offset));
#pragma once

#include <string>
#include <string_view>

#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/receipts/batch_run.hpp"
#include "quor-core/model/branding.hpp"

namespace quor_core::delivery::batch {

// The batch summary: its verdict sentence, then one row per delivery with its counts, receipt
// line and (in HTML) a link to its first report. `checked_at` is shown as the time of the run.
[[nodiscard]] std::string summary_pdf(const BatchResult& result, const brand::Branding& branding,
                                      std::string_view checked_at);
[[nodiscard]] std::string summary_html(const BatchResult& result, const brand::Branding& branding,
                                       std::string_view checked_at);

// The delivery documents and the summaries above, for `run` and `tick`.
[[nodiscard]] BatchDocuments documents();

}  // namespace quor_core::delivery::batch
