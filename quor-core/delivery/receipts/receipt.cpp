#include "quor-core/delivery/receipts/receipt.hpp"

#include <string_view>

#include <fmt/format.h>

#include "quor-core/base/files.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/json/value.hpp"

namespace quor_core::delivery::receipt {

const json::Table& json_table(const HashedFile*) {
  // clang-format off
  static const json::Record<HashedFile> t = json::record<HashedFile>("HashedFile")
      .field<&HashedFile::path>("path")
      .field<&HashedFile::bytes>("bytes")
      .field<&HashedFile::sha256>("sha256");
  // clang-format on
  return t;
}

const json::Table& json_table(const Receipt*) {
  using R = Receipt;
  // clang-format off
  static const json::Record<R> t = json::record<R>("Receipt")
      .field<&R::zelvcheck>("zelvcheck")
      .field<&R::zelv_version>("zelvVersion")
      .field<&R::checked>("checked")
      .field<&R::delivery>("delivery")
      .field<&R::passed>("passed")
      .field<&R::verdict>("verdict")
      .field<&R::spec_name>("specName")
      .field<&R::spec_revision>("specRevision")
      .field<&R::spec_id>("specId").defaulted().omit_when_empty()
      .field<&R::spec_origin>("specOrigin")
      .field<&R::spec_sha256>("specSha256")
      .field<&R::spec>("spec")
      .field<&R::files>("files")
      .field<&R::counts>("counts")
      .field<&R::results>("results")
      .field<&R::notes>("notes")
      .field<&R::left_out>("leftOut").defaulted()
      .field<&R::trust>("trust").defaulted()
      .field<&R::fixed>("fixed").array_defaulted().omit_when_absent()
      .field<&R::cutdowns>("cutdowns").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

const json::Table& json_table(const Head*) {
  // clang-format off
  static const json::Record<Head> t = json::record<Head>("Head")
      .field<&Head::zelvcheck>("zelvcheck");
  // clang-format on
  return t;
}

std::string write(const Receipt& receipt) {
  auto text = json::write(receipt, json::Layout::Pretty);
  // Only a path that is not valid UTF-8 fails a write, and a receipt holds no path.
  return text ? std::move(*text) : std::string();
}

namespace {

// Text that opens as a receipt does, with the format number first, but isn't whole JSON: a receipt
// cut short by a copy that broke off, or damaged, rather than another kind of file.
bool broken_receipt(std::string_view text) {
  const auto at = text.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || text[at] != '{') return false;
  if (text.substr(at, 64).find("\"zelvcheck\"") == std::string_view::npos) return false;
  return !json::parse_value(text);
}

}  // namespace

Result<Receipt> parse(std::string_view text) {
  auto head = json::read_text<Head>(text);
  if (!head && broken_receipt(text))
    return std::unexpected(
        QuorError::message(fmt::format(fmt::runtime(kUnreadableReceipt), "it is cut short or damaged")));
  if (!head || !head->zelvcheck) return std::unexpected(QuorError::message(std::string(kNotAReceipt)));
  if (*head->zelvcheck >= 2) return std::unexpected(QuorError::message(std::string(kNewerReceipt)));
  auto receipt = json::read_text<Receipt>(text);
  if (!receipt)
    return std::unexpected(
        QuorError::message(fmt::format(fmt::runtime(kUnreadableReceipt), receipt.error().text())));
  return std::move(*receipt);
}

Result<Receipt> load(const std::filesystem::path& path) {
  QUOR_TRY(auto bytes, files::read_text(path, files::kForeignFileCap, kReceiptTooLarge));
  // A receipt is UTF-8 text: other bytes mean the file was damaged or edited in another encoding.
  if (!text::is_valid_utf8(bytes))
    return std::unexpected(
        error::io_error_at(path, error::IoError::made(error::IoKind::Other, "it isn't UTF-8 text")));
  return parse(bytes);
}

Result<spec::DeliverySpec> spec_in(const std::filesystem::path& path) {
  if (path.filename().extension() == ".zelvcheck") {
    QUOR_TRY(auto receipt, load(path));
    return std::move(receipt.spec);
  }
  return spec::load(path);
}

}  // namespace quor_core::delivery::receipt
