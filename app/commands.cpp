// The table of every command: its name, how it runs, its arguments in the order they are read, and
// its body. A command whose part of the application is not there yet answers `not_built` once its
// arguments have been read.
#include <cstdint>
#include <string>
#include <vector>

#include "app/cutdown/commands.hpp"
#include "app/cutdown/run.hpp"
#include "app/delivery/bext.hpp"
#include "app/delivery/check.hpp"
#include "app/delivery/documents.hpp"
#include "app/delivery/fix.hpp"
#include "app/delivery/nulltest.hpp"
#include "app/delivery/presets.hpp"
#include "app/delivery/receipts.hpp"
#include "app/delivery/replies.hpp"
#include "app/delivery/specs.hpp"
#include "app/dispatch.hpp"
#include "app/library/favourites.hpp"
#include "app/library/folder_scan.hpp"
#include "app/library/project_file.hpp"
#include "app/library/projects.hpp"
#include "app/library/sample_project.hpp"
#include "app/library/source.hpp"
#include "app/library/style_feedback.hpp"
#include "app/library/workspace.hpp"
#include "app/metadata/csv.hpp"
#include "app/metadata/folder.hpp"
#include "app/metadata/learn.hpp"
#include "app/metadata/package.hpp"
#include "app/metadata/presets.hpp"
#include "app/metadata/suggest.hpp"
#include "app/metadata/write.hpp"
#include "app/player/player.hpp"
#include "app/protools/commands.hpp"
#include "app/release/report_commands.hpp"
#include "app/release/update_commands.hpp"
#include "app/review/review.hpp"
#include "app/review/share.hpp"
#include "app/samples/duplicates.hpp"
#include "app/samples/organise.hpp"
#include "app/samples/scan.hpp"
#include "app/samples/tidy.hpp"
#include "app/session/build.hpp"
#include "app/stems/commands.hpp"
#include "app/studio/batch.hpp"
#include "app/studio/records.hpp"
#include "quor-core/audio/convert.hpp"
#include "quor-core/delivery/fix/options.hpp"
#include "quor-core/delivery/receipts/batch.hpp"
#include "quor-core/delivery/receipts/reply.hpp"
#include "quor-core/delivery/receipts/watch.hpp"
#include "quor-core/delivery/report.hpp"
#include "quor-core/delivery/spec/spec.hpp"
#include "quor-core/library/collections.hpp"
#include "quor-core/library/library.hpp"
#include "quor-core/metadata/package.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/release/sender.hpp"
#include "quor-core/samples/organise/organise_request.hpp"
#include "quor-core/samples/tidy/tidy_request.hpp"
#include "quor-core/session/request.hpp"
#include "quor-core/stems/request.hpp"
#include "quor-core/studio/audit_query.hpp"
#include "quor-core/studio/profile.hpp"

namespace quor_app {
namespace {

using namespace quor_core;
using Texts = std::vector<std::string>;

// Ties a key to a check for one type. The check has the shape spelled out in `opt_value`: it gives
// back success or an error sentence and no value, so a body still has to read the argument from
// the call. Keep the type named here and the type the body reads the same, or a call can pass the
// check and then fail inside the body.
Param text(std::string_view key) { return {key, &args::need<std::string>}; }
// The third value is the channel mark and stays false here. The fourth sets an optional argument
// apart, and every `opt_` helper sets it; the required helpers leave both marks at their defaults.
// No fallback text is given, so the body chooses what a missing key means.
Param opt_text(std::string_view key) { return {key, &args::maybe<std::string>, false, true}; }
// Being required, the flag makes a caller say false outright: `favourite_set` without `on` is a
// wrong call, not a request to switch off.
Param flag(std::string_view key) { return {key, &args::need<bool>}; }
Param opt_flag(std::string_view key) { return {key, &args::maybe<bool>, false, true}; }
// A double, so seconds and gain keep their fractions: `secs` may be 12.5. Counts and positions use
// `whole` instead.
Param number(std::string_view key) { return {key, &args::need<double>}; }
Param opt_number(std::string_view key) { return {key, &args::maybe<double>, false, true}; }
Param texts(std::string_view key) { return {key, &args::need<Texts>}; }
// Names no C++ type, so the row promises nothing about the shape: `plan` in `fix_run` or `options`
// in `cutdown_run` can have any JSON form here, and the body has to handle one it can't use.
Param value(std::string_view key) { return {key, &args::any}; }
// Any JSON value, or nothing.
Param opt_value(std::string_view key) {
  // The plus sign turns the captureless lambda into a plain function pointer, the same form as the
  // `args` checks in the other helpers. It takes the place of `args::any` so that a missing key
  // passes too.
  return {key,
          +[](const json::Value&, std::string_view, std::string_view) -> std::expected<void, std::string> {
            // Empty braces make a successful expected, whatever the arguments hold. A missing key,
            // null and a value of any form all pass, so the body has to tell them apart:
            // `cutdown_preview` with no `lengths` still gets past this check.
            return {};
          },
          false, true};
}
// The only helper that sets the third mark. The fourth stays at its default, so a channel is not
// marked optional. Every row that takes a channel is Async and names it last; a new command that
// sends progress should follow suit.
Param channel(std::string_view key) { return {key, &args::channel, true}; }
template <class T>
Param whole(std::string_view key) {
  // T can't be deduced from the key, so each row names it, and it sets the range: `std::uint32_t`
  // for `files` ends at 4294967295 and has no negative values, while `std::int32_t` for
  // `offsetMins` has both signs.
  return {key, &args::need<T>};
}
template <class T>
Param opt_whole(std::string_view key) {
  return {key, &args::maybe<T>, false, true};
}
template <class T>
Param record(std::string_view key) {
  // Expands to the same code as `whole`; the two names only show a reader whether a number or a
  // structure is expected. T may also be a list, as in `std::vector<metadata::csv::TableFile>` for
  // `files`, so one argument carries many records.
  return {key, &args::need<T>};
}
template <class T>
Param opt_record(std::string_view key) {
  // Optional applies to the argument as a whole, not to its fields: `branding` may be left out,
  // but once given it has to read as a `brand::Branding`.
  return {key, &args::maybe<T>, false, true};
}

// The `quor_core::` prefix has to stay. Inside `quor_app` a plain `delivery` means the
// application's own namespace, home of bodies such as `delivery::check`, and it hides the core one
// in spite of the using directive. `daw_report` also has a `report` key but of another type, so
// its row spells out `record`.
Param report() { return record<quor_core::delivery::DeliveryReport>("report"); }
// For commands that get the whole spec as JSON. Rows with `specPath` take a file's path as text
// instead, and `original` in `delivery_save_spec` has this type under another key, so neither can
// use this helper.
Param spec() { return record<quor_core::delivery::spec::DeliverySpec>("spec"); }
// Shares one key among the commands that report progress. `zip_session` is the exception: it calls
// `channel` itself with `onProgress`, so a caller that sends `onEvent` there doesn't match its
// row.
Param on_event() { return channel("onEvent"); }
// Used by the two exports, `delivery_export_document` and `audit_export`; neither row lets a
// caller leave the offset out.
Param offset_mins() { return whole<std::int32_t>("offsetMins"); }
// Same key and type as `offset_mins`, so a caller sends the offset in one form everywhere; only
// whether it may be missing differs.
Param opt_offset_mins() { return opt_whole<std::int32_t>("offsetMins"); }

// The kind can't be told from a command's arguments: `fix_undo` and `undo_tidy` each take one
// folder, yet the first is Sync and the second Async. The cancel commands are all Sync, while long
// work such as `scan_folder` and `run_build` is Async, so keep a new cancel Sync as well.
constexpr Kind S = Kind::Sync;
constexpr Kind A = Kind::Async;

// A new command is one row here plus the header of its body, under a name no other row has. Paired
// commands share their arguments: `plan_build` and `run_build` take the same `root` and request
// type, and the run adds `onEvent`, so a planned request can be sent on unchanged. A change to one
// row of such a pair belongs in the other too. `fix_run` goes further and also takes the `plan`.
std::vector<Command> make_table() {
  // To read a row, take `fix_run`: it is Async and lists six arguments, of which `specPath` and
  // `offsetMins` may be missing and `plan` may have any form. Moving an argument within a row can
  // change which of two bad ones is met first. An empty list, as in `library_index`, leaves
  // nothing to check. The rows are copied from the braces into the vector, a cost paid once
  // because `commands` keeps the result.
  return {
      // Answered by the dispatcher itself.
      {"reveal", A, {text("path")}, &reveal},
      {"meta_package_preview",
       S,
       {record<metadata::package::PackageRequest>("request")},
       &tags::meta_package_preview},
      {"crash_reports_set", S, {flag("send")}, &release::crash_reports_set},
      {"player_layers_seek", S, {number("secs")}, &player::player_layers_seek},
      {"receipt_results_changed", S, {text("receiptPath"), report()}, &delivery::receipt_results_changed},
      {"default_destination", S, {text("root"), flag("fromZip")}, &default_destination},
      {"load_project", S, {text("root")}, &load_project},

      // Library index and workspace.
      {"scan_folder",
       A,
       {text("root"), opt_record<std::vector<lexicon::UserTerm>>("terms"), on_event()},
       &scan_folder},
      {"plan_build", A, {text("root"), record<build::BuildRequest>("request")}, &plan_build},
      {"run_build", A, {text("root"), record<build::BuildRequest>("request"), on_event()}, &run_build},
      {"undo_build", A, {text("outDir")}, &undo_build},
      {"plan_convert", A, {text("root"), record<convert::ConvertRequest>("request")}, &plan_convert},
      {"run_convert",
       A,
       {text("root"), record<convert::ConvertRequest>("request"), on_event()},
       &run_convert},
      {"plan_tidy", A, {text("root"), record<tidy::TidyRequest>("request")}, &plan_tidy},
      {"run_tidy", A, {text("root"), record<tidy::TidyRequest>("request")}, &run_tidy},
      {"undo_tidy", A, {text("root")}, &undo_tidy},
      {"review_session", A, {text("root")}, &review_session},
      {"review_archive", A, {text("root")}, &review_archive},
      {"prepare_source", A, {text("path")}, &prepare_source},
      {"prepare_files", A, {texts("paths")}, &prepare_files},
      {"audio_waveform", A, {text("path"), opt_whole<std::uint64_t>("points")}, &audio_waveform},
      {"zip_session", A, {text("outDir"), channel("onProgress")}, &zip_session},
      {"share_by_mail", A, {text("path")}, &share_by_mail},
      {"copy_file_to_clipboard", A, {text("path")}, &copy_file_to_clipboard},
      {"library_index", A, {}, &library_index},
      {"list_projects", A, {}, &list_projects},
      {"sample_project", A, {}, &sample_project},
      {"record_style_feedback", A, {value("feedback")}, &record_style_feedback},
      {"cancel_scan", S, {}, &cancel_scan},
      {"cancel_build", S, {}, &cancel_build},
      {"can_undo_tidy", S, {text("root")}, &can_undo_tidy},
      {"cloud_folders", S, {}, &cloud_folders},
      {"collections_list", S, {}, &collections_list},
      {"collection_save",
       S,
       {opt_text("id"), text("name"), record<std::vector<collections::CollectionSound>>("sounds")},
       &collection_save},
      {"collection_remove", S, {text("id")}, &collection_remove},
      {"export_text", S, {text("path"), text("contents")}, &export_text},
      {"favourites_list", S, {}, &favourites_list},
      {"favourite_set", S, {record<library::LibraryEntry>("entry"), flag("on")}, &favourite_set},
      {"forget_project", S, {text("root")}, &forget_project},
      {"open_file", A, {text("path")}, &open_file},
      {"open_url", A, {text("url")}, &open_url},
      {"opened_file", S, {}, &opened_file},
      {"save_project", S, {record<ProjectFile>("project")}, &save_project},
      {"session_mix", S, {text("root")}, &session_mix},
      {"touch_project",
       S,
       {text("root"), whole<std::uint32_t>("files"), whole<std::uint32_t>("tracks")},
       &touch_project},
      {"track_details_record", S, {value("record")}, &track_details_record},

      // Delivery.
      {"delivery_check", A, {text("root"), spec(), on_event()}, &delivery::check},
      {"delivery_cancel", S, {}, &delivery::cancel},
      {"delivery_null_test",
       A,
       {text("mix"), texts("stems"), opt_number("maxResidualDb")},
       &delivery::null_test},
      {"delivery_open_spec", S, {text("path")}, &delivery::open_spec},
      {"delivery_save_spec",
       S,
       {text("path"), spec(), opt_record<quor_core::delivery::spec::DeliverySpec>("original"),
        opt_offset_mins()},
       &delivery::save_spec},
      {"delivery_examples", S, {}, &delivery::examples},
      {"delivery_presets", S, {}, &delivery::presets},
      {"delivery_write_qc", S, {report(), text("folder")}, &delivery::write_qc},
      {"delivery_write_bext", A, {report(), text("folder")}, &delivery::write_bext},
      {"delivery_report_csv", S, {report()}, &delivery::report_csv},
      {"delivery_export_document",
       A,
       {report(), text("path"), opt_record<brand::Branding>("branding"), offset_mins()},
       &delivery::export_document},
      {"delivery_reply",
       S,
       {report(), record<quor_core::delivery::reply::ReplyRequest>("request")},
       &delivery::reply},
      {"given_spec_open", S, {text("path")}, &delivery::given_open},
      {"given_spec_check", A, {text("specPath"), text("root"), on_event()}, &delivery::given_check},
      {"receipt_save", A, {report(), text("folder"), opt_offset_mins()}, &delivery::receipt_save},
      {"receipt_open", A, {text("path")}, &delivery::receipt_open},
      {"receipt_compare", A, {text("receiptPath"), text("root")}, &delivery::receipt_compare},
      {"spec_share_package", S, {spec(), text("folder")}, &delivery::share_package},
      {"spec_share_note", S, {spec()}, &delivery::share_note},
      {"fix_plan",
       A,
       {report(), opt_text("specPath"), record<quor_core::delivery::fix::FixOptions>("options")},
       &delivery::fix_plan},
      {"fix_run",
       A,
       {report(), opt_text("specPath"), record<quor_core::delivery::fix::FixOptions>("options"),
        value("plan"), opt_offset_mins(), on_event()},
       &delivery::fix_run},
      {"fix_undo", S, {text("folder")}, &delivery::fix_undo},

      // Metadata.
      {"meta_read_folder", A, {text("root")}, &tags::meta_read_folder},
      {"meta_plan", A, {text("root"), record<metadata::apply::WriteRequest>("request")}, &tags::meta_plan},
      {"meta_run",
       A,
       {text("root"), record<metadata::apply::WriteRequest>("request"), on_event()},
       &tags::meta_run},
      {"meta_cancel", S, {}, &tags::meta_cancel},
      {"meta_can_undo", S, {text("root")}, &tags::meta_can_undo},
      {"meta_undo_in_place", A, {text("root")}, &tags::meta_undo_in_place},
      {"meta_undo_copies", A, {text("outDir")}, &tags::meta_undo_copies},
      {"meta_import_csv",
       A,
       {text("path"), record<std::vector<metadata::csv::TableFile>>("files"),
        opt_record<std::vector<metadata::csv::Column>>("columns")},
       &tags::meta_import_csv},
      {"meta_export_csv",
       S,
       {record<std::vector<metadata::csv::TableFile>>("files"),
        record<std::vector<metadata::csv::Column>>("columns"),
        opt_record<metadata::csv::Template>("template")},
       &tags::meta_export_csv},
      {"meta_zelv_mapping", S, {}, &tags::meta_zelv_mapping},
      {"meta_presets", S, {}, &tags::meta_presets},
      {"meta_suggest", A, {text("path")}, &tags::meta_suggest},
      {"meta_learn_tags", A, {text("root"), on_event()}, &tags::meta_learn_tags},
      {"meta_own_tags", A, {}, &tags::meta_own_tags},
      {"meta_forget_tags", A, {}, &tags::meta_forget_tags},
      {"meta_package",
       A,
       {text("root"), record<metadata::package::PackageRequest>("request"), on_event()},
       &tags::meta_package},
      {"meta_package_undo", A, {text("folder")}, &tags::meta_package_undo},
      {"meta_validate", S, {value("meta")}, &tags::meta_validate},
      {"meta_rights_text", S, {value("meta"), value("rights")}, &tags::meta_rights_text},

      // Cutdowns.
      {"cutdown_stems_key", A, {text("folder")}, &cutdowns::cutdown_stems_key},
      {"cutdown_run",
       A,
       {text("folder"), value("options"), opt_text("destination"), opt_text("specPath"), opt_offset_mins(),
        opt_text("stemsKey"), on_event()},
       &cutdowns::cutdown_run},
      {"cutdown_cancel", S, {}, &cutdowns::cutdown_cancel},
      {"cutdown_preview", A, {text("folder"), opt_value("lengths")}, &cutdowns::cutdown_preview},
      {"cutdown_audition",
       A,
       {text("folder"), value("choice"), text("mixType"), opt_text("stemsKey")},
       &cutdowns::cutdown_audition},
      {"cutdown_another",
       A,
       {text("folder"), value("ask"), text("mixType"), opt_text("stemsKey")},
       &cutdowns::cutdown_another},
      {"cutdown_mark",
       A,
       {text("folder"), value("heard"), text("mixType"), number("time"), opt_text("word"),
        opt_whole<std::int64_t>("atUnix")},
       &cutdowns::cutdown_mark},
      {"cutdown_notes", A, {text("folder")}, &cutdowns::cutdown_notes},
      {"cutdown_notes_text", S, {}, &cutdowns::cutdown_notes_text},
      {"cutdown_memory_load", A, {text("folder")}, &cutdowns::cutdown_memory_load},
      {"cutdown_memory_save",
       A,
       {text("folder"), text("stemsKey"), opt_value("state")},
       &cutdowns::cutdown_memory_save},
      {"cutdown_undo", S, {text("folder")}, &cutdowns::cutdown_undo},

      // Sample library and stems.
      {"scan_samples", A, {text("root"), on_event()}, &library_mode::scan_samples},
      {"sample_duplicates", A, {text("root")}, &library_mode::sample_duplicates},
      {"plan_organise",
       A,
       {text("root"), record<samples::OrganiseRequest>("request")},
       &library_mode::plan_organise},
      {"run_organise",
       A,
       {text("root"), record<samples::OrganiseRequest>("request"), on_event()},
       &library_mode::run_organise},
      {"undo_organise", A, {text("root")}, &library_mode::undo_organise},
      {"undo_organise_copy", A, {text("outDir")}, &library_mode::undo_organise_copy},
      {"plan_stems", A, {text("root"), record<stems::StemsRequest>("request")}, &send_stems::plan_stems},
      {"run_stems",
       A,
       {text("root"), record<stems::StemsRequest>("request"), on_event()},
       &send_stems::run_stems},
      {"stem_presets", S, {}, &send_stems::stem_presets},

      // Player.
      {"player_devices", S, {}, &player::player_devices},
      {"player_select", S, {opt_text("device")}, &player::player_select},
      {"player_play",
       S,
       {text("path"), opt_number("startSecs"), opt_flag("repeat"), opt_number("trimDb")},
       &player::player_play},
      {"player_layers",
       A,
       {record<std::vector<player::LayerIn>>("layers"), flag("align"), opt_flag("repeat")},
       &player::player_layers},
      {"player_layer_on", S, {whole<std::uint64_t>("index"), flag("on")}, &player::player_layer_on},
      {"player_preload", S, {texts("paths")}, &player::player_preload},
      {"player_status", S, {}, &player::player_status},
      {"player_stop", S, {}, &player::player_stop},
      {"player_volume", S, {number("gain")}, &player::player_volume},

      // Pro Tools.
      {"pt_test_connection", A, {}, &protools::pt_test_connection},
      {"pt_build_session",
       A,
       {text("outDir"), opt_text("template"), on_event()},
       &protools::pt_build_session},

      // Studio.
      {"audit_list", A, {record<audit::AuditQuery>("query")}, &studio::audit_list},
      {"audit_export",
       A,
       {record<audit::AuditQuery>("query"), text("path"), opt_record<brand::Branding>("branding"),
        offset_mins()},
       &studio::audit_export},
      {"batch_list", S, {text("parent")}, &studio::batch_list},
      {"batch_run",
       A,
       {texts("folders"), record<quor_core::delivery::batch::BatchOptions>("options"), on_event()},
       &studio::batch_run},
      {"batch_cancel", S, {}, &studio::batch_cancel},
      {"watch_tick",
       A,
       {record<quor_core::delivery::batch::WatchOptions>("options"), on_event()},
       &studio::watch_tick},
      {"watch_cancel", S, {}, &studio::watch_cancel},
      {"profile_open", S, {text("path")}, &studio::profile_open},
      {"profile_save", S, {text("path"), record<profile::StudioProfile>("profile")}, &studio::profile_save},
      {"profile_check", S, {record<profile::StudioProfile>("profile")}, &studio::profile_check},
      {"profile_applied", S, {text("name"), whole<std::uint32_t>("revision")}, &studio::profile_applied},
      {"brand_logo", S, {text("path")}, &studio::brand_logo},

      // Updates and problem reports.
      {"check_for_update", A, {}, &release::check_for_update},
      {"install_update", A, {}, &release::install_update},
      {"crash_status", S, {}, &release::crash_status},
      {"crash_send", A, {text("note"), text("screen"), flag("always")}, &release::crash_send},
      {"crash_dismiss", S, {}, &release::crash_dismiss},
      {"daw_report", A, {record<reports::DawReport>("report")}, &release::daw_report},
      {"report_problem", S, {text("details")}, &release::report_problem},
  };
}

}  // namespace

// Hands out a view, not a copy. A caller may keep it while the application runs, since the table
// behind it is not changed or moved once built.
std::span<const Command> commands() {
  // Built on the first call, and the language makes sure that threads arriving together build it
  // only once. It has to be static: a plain local would be destroyed on return and leave the span
  // pointing at freed memory. Const matters too, as adding a row later could move the rows under
  // spans already given out.
  static const std::vector<Command> table = make_table();
  return table;
}

}  // namespace quor_app
