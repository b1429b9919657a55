/*
 * Builds HTML pages by joining strings, and turns text into markup and back. html_open starts the
 * document and leaves main open, html_header writes the top of its content, and html_close ends
 * what html_open began, so the caller's body has to go between the last two. Branding text is
 * trimmed first, so a field of blanks counts as missing, and is then escaped on its way into the
 * page. The functions share no state beyond the constant style strings.
 */
#include "quor-core/documents/html_csv.hpp"

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/model/group_style.hpp"

namespace quor_core::doc {
namespace {

// The rules below take their colours from these variables, so a palette changes by redefining them
// on :root. The accent falls back to the ink colour. These strings reach fmt as arguments and not
// as the format, so their braces stay single.
constexpr std::string_view kLight =
    ":root{--ink:#15171c;--muted:#555a66;--faint:#8a8f99;--line:#e1e3e8;--bg:#fff;--soft:#f4f5f7;"
    "--crit:#c62828;--warn:#a86500;--pass:#1b7f3b;--accent:var(--ink)}";
// Has to follow the light palette: both set :root with equal weight, and the later one wins when
// the reader prefers dark.
constexpr std::string_view kDark =
    "@media (prefers-color-scheme:dark){:root{--ink:#f2efe8;--muted:#a4a7b0;--faint:#6f7380;--line:#2a2e38;"
    "--bg:#0e0f13;--soft:#16181e;--crit:#f87171;--warn:#fbbf24;--pass:#4ade80;--accent:var(--ink)}}";

// Names colours through variables only; a fixed colour written here would stay the same in both
// schemes and ignore the branding's accent.
constexpr std::string_view kRules =
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--ink);font:14px/1.5 system-ui,-apple-system,\"Segoe UI\","
    "sans-serif}main{max-width:960px;margin:0 auto;padding:40px 24px 64px}\n"
    "h1{font-size:28px;margin:0 0 4px;letter-spacing:-.01em}h2{font-size:16px;margin:32px 0 10px;"
    "color:var(--accent)}.sub{color:var(--muted);margin:0}\n"
    ".brand{display:flex;align-items:center;justify-content:space-between;gap:16px;padding-bottom:14px;"
    "margin-bottom:22px;border-bottom:3px solid var(--accent)}.brand__name{font-weight:700;font-size:15px}"
    ".brand__contact{color:var(--muted);font-size:12px}.brand img{max-height:56px;max-width:220px;"
    "object-fit:contain}.intro{margin:14px 0 0;color:var(--ink)}\n"
    ".facts{display:grid;grid-template-columns:repeat(auto-fit,minmax(150px,1fr));gap:1px;"
    "background:var(--line);border:1px solid var(--line);border-radius:12px;overflow:hidden;margin-top:24px}"
    ".facts div{background:var(--bg);padding:12px 14px}.facts dt{color:var(--faint);font-size:12px}"
    ".facts dd{margin:2px 0 0;font-weight:600}\n"
    "table{width:100%;border-collapse:collapse;font-size:13px}th{text-align:left;color:var(--faint);"
    "font-weight:500;padding:6px 8px;border-bottom:1px solid var(--line)}td{padding:7px 8px;"
    "border-bottom:1px solid var(--line);vertical-align:top}td.n{color:var(--faint);"
    "font-variant-numeric:tabular-nums;width:28px}\n"
    ".sw{display:inline-block;width:10px;height:10px;border-radius:3px;margin-right:6px;"
    "vertical-align:baseline}.mono{font-family:ui-monospace,\"SF Mono\",Consolas,monospace;font-size:12px}"
    ".muted{color:var(--muted)}ol.steps{padding-left:20px}ol.steps li{margin:4px 0}\n"
    ".f{padding:8px 12px;border-left:3px solid var(--faint);background:var(--soft);border-radius:8px;"
    "margin:6px 0}.f.critical,.f.fail{border-color:var(--crit)}.f.warning,.f.warn{border-color:var(--warn)}"
    ".f.pass{border-color:var(--pass)}.tag{font-size:11px;color:var(--faint);margin-left:6px}\n"
    ".pill{display:inline-block;font-size:11px;font-weight:600;padding:1px 8px;border-radius:999px;"
    "border:1px solid "
    "currentColor;white-space:nowrap}.pill.pass{color:var(--pass)}.pill.fail{color:var(--crit)}"
    ".pill.warn{color:var(--warn)}.pill.notChecked{color:var(--faint)}\n"
    ".verdict{margin-top:20px;padding:14px 16px;border-radius:12px;background:var(--soft);"
    "border-left:4px solid var(--faint)}.verdict.pass{border-color:var(--pass)}"
    ".verdict.fail{border-color:var(--crit)}.verdict b{font-size:17px}\n"
    "footer{margin-top:40px;color:var(--faint);font-size:12px}footer p{margin:4px 0}\n"
    "@media print{main{padding:0}h2{break-after:avoid}tr{break-inside:avoid}}";

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

// Copies the stretches between hits into a new string in one pass from left to right, so text just
// put in is not searched again. `from` must not be empty, or `at` would stop advancing.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out += to;
  }
  // The rest after the last hit, or the whole text when there was none.
  out.append(text, at);
  text = std::move(out);
}

}  // namespace

std::string html_open(std::string_view title, const brand::Branding& branding) {
  std::string accent;
  if (branding.accent) {
    // The colour is parsed and printed afresh, so "1f6feb" comes out as #1F6FEB. One that doesn't
    // parse, such as "blue", leaves `accent` empty: the sheet gets a blank line there and keeps
    // the ink accent.
    if (const auto rgb = style::parse_hex(*branding.accent))
      accent = fmt::format(":root{{--accent:#{:02X}{:02X}{:02X}}}", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
  }
  // The order of the style strings matters: both palettes set --accent, so the branding's line
  // must come after them to win in either scheme.
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\">\n<title>{}</title><style>\n{}\n{}\n{}\n{}\n\n"
      "</style></head><body><main>",
      esc(title), kLight, kDark, accent, kRules);
}

std::string html_header(const brand::Branding& branding, std::string_view title, std::string_view subtitle) {
  const std::string name = trimmed(branding.name);
  const std::string contact = trimmed(branding.contact);
  const std::string intro = trimmed(branding.intro);
  const std::optional<std::string> uri = branding.logo ? branding.logo->data_uri() : std::nullopt;
  std::string out;
  // Without a logo, a name or a contact line the header element is left out, and with it the
  // accent line its style draws.
  if (uri || !name.empty() || !contact.empty()) {
    // The inner div is written even when it stays empty: the header spreads its children apart,
    // and a logo alone would otherwise slide to the left.
    out += "<header class=\"brand\"><div>";
    if (!name.empty()) out += fmt::format("<div class=\"brand__name\">{}</div>", esc(name));
    if (!contact.empty()) out += fmt::format("<div class=\"brand__contact\">{}</div>", esc(contact));
    out += "</div>";
    if (uri) out += fmt::format("<img src=\"{}\" alt=\"{}\">", *uri, name.empty() ? "Logo" : esc(name));
    out += "</header>";
  }
  out += fmt::format("<h1>{}</h1>", esc(title));
  if (!subtitle.empty()) out += fmt::format("<p class=\"sub\">{}</p>", esc(subtitle));
  if (!intro.empty()) out += fmt::format("<p class=\"intro\">{}</p>", esc(intro));
  return out;
}

std::string html_close(const brand::Branding& branding, std::string_view note) {
  std::string out = "<footer>";
  if (const std::string closing = trimmed(branding.footer); !closing.empty())
    out += fmt::format("<p style=\"color:var(--ink)\">{}</p>", esc(closing));
  // Goes in unescaped, unlike the closing words above, so a caller has to escape any outside text
  // it puts into `note`.
  if (!note.empty()) out += fmt::format("<p>{}</p>", note);
  if (branding.credit_zelv && !branding.is_empty()) out += "<p>Prepared with Zelv Audio.</p>";
  out += "</footer></main></body></html>";
  return out;
}

std::string footer_label(const brand::Branding& branding, std::string_view document) {
  const std::string name = trimmed(branding.name);
  // Without a name the credit is printed even when credit_zelv is off; the switch counts only for
  // a named studio.
  if (name.empty()) return fmt::format("{} \u00b7 prepared with Zelv Audio", document);
  if (branding.credit_zelv)
    return fmt::format("{} \u00b7 {} \u00b7 prepared with Zelv Audio", name, document);
  return fmt::format("{} \u00b7 {}", name, document);
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of longer characters never equal
// the four matched here. Text that is already escaped is escaped again: "&amp;" becomes
// "&amp;amp;". As the apostrophe stays, attribute values must be put in double quotes.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string plain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      // Everything from here to the next > is dropped, so a lone < swallows the rest: "keep <
      // rest" gives "keep ".
      in_tag = true;
    } else if (c == '>') {
      // A > outside a tag is dropped as well: "a > b" gives "a  b".
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  // Entities are turned back only after the tags are gone; done earlier, "&lt;y&gt;" would become
  // a tag and vanish.
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&#39;", "'");
  // Must come last. "&amp;lt;" stands for the text "&lt;", and turning the ampersand back first
  // would make it "<".
  replace_all(out, "&amp;", "&");
  return out;
}

}  // namespace quor_core::doc
