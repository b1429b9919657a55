// Naming patterns: the small language a delivery specification uses to say how delivered files
// are named ("{title}_{version}_{bpm}"), compiled into one case-insensitive regular expression
// that must match a whole name (without its extension) and picks out its parts.
//
//   auto pattern = quor_core::delivery::spec::naming_regex("{title}_{bpm}");
//   pattern->matches("Sunrise_120");            // true
//   pattern->match("Sunrise_120")->bpm;         // "120"
//
// Placeholders (their names are looked up lower-cased): title, version, bpm, key, n, isrc, any.
// Everything outside braces is literal text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor-core/base/error.hpp"

namespace quor_core::delivery::spec {

// The parts of a name that a pattern's placeholders picked out; a part is absent when the
// pattern has no such placeholder. Texts are UTF-8 (bytes of the name that are not UTF-8 come
// back as U+FFFD).
struct NamingParts {
  std::optional<std::string> title;
  std::optional<std::string> version;
  std::optional<std::string> bpm;
  std::optional<std::string> key;
  std::optional<std::string> isrc;
};

// A compiled naming pattern. Cheap to copy (copies share the compiled expression) and safe to
// use from several threads at once.
class NamingPattern {
 public:
  // Whether the whole of `name` fits the pattern. A name whose match runs past the engine's time
  // limit (a pathological pattern) counts as not fitting.
  [[nodiscard]] bool matches(std::string_view name) const;
  // The named parts of `name` when the whole of it fits; nothing otherwise (as for `matches`).
  [[nodiscard]] std::optional<NamingParts> match(std::string_view name) const;
  // The expression the pattern was compiled to, in the engine's syntax.
  [[nodiscard]] const std::string& expression() const noexcept { return expression_; }

  struct Compiled;  // the engine's compiled form; defined in the source only

 private:
  friend Result<NamingPattern> naming_regex(std::string_view pattern);
  NamingPattern(std::string expression, std::shared_ptr<const Compiled> compiled)
      : expression_(std::move(expression)), compiled_(std::move(compiled)) {}

  std::string expression_;
  std::shared_ptr<const Compiled> compiled_;
};

// Compiles a naming pattern. Errors (QuorError::message, the first problem from the left):
// "The naming pattern is empty." (nothing but white space), "A { in the naming pattern has no
// closing }.", "The naming pattern uses {name}, which Zelv doesn't know. Use title, version,
// bpm, key, n, isrc or any.", "A } in the naming pattern has no opening {." (after the last
// placeholder), "The naming pattern couldn't be read." (the engine refused the expression, as
// for a named placeholder used twice). Reads no files, keeps no state.
[[nodiscard]] Result<NamingPattern> naming_regex(std::string_view pattern);

}  // namespace quor_core::delivery::spec
