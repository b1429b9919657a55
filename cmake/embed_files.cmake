# Writes OUT: a C++ source defining FUNCTION in NAMESPACE (both declared in HEADER), which gives
# the files FILES ("|" between paths) as {file name, bytes} records of type ENTRY, in the order
# given. Run with `cmake -P` at build time, so that a data file edited in the source tree is
# compiled in by the next build.
string(REPLACE "|" ";" files "${FILES}")
list(LENGTH files count)
# Every byte as a \x escape, 32 to a line: an escape always ends at the next backslash or quote,
# so none can swallow the digit after it.
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 32 line_of_bytes)
set(arrays "")
set(entries "")
set(i 0)
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\"\n    \"" bytes "${bytes}")
  string(APPEND arrays "constexpr char kFile${i}[] =\n    \"${bytes}\";\n")
  string(APPEND entries "    ${ENTRY}{\"${name}\", std::string_view(kFile${i}, sizeof kFile${i} - 1)},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}" "// Generated at build time by cmake/embed_files.cmake: do not edit.
#include \"${HEADER}\"

#include <array>
#include <string_view>

namespace ${NAMESPACE} {
namespace {

${arrays}
constexpr std::array<${ENTRY}, ${count}> kFiles = {{
${entries}}};

}  // namespace

std::span<const ${ENTRY}> ${FUNCTION}() noexcept { return kFiles; }

}  // namespace ${NAMESPACE}
")
