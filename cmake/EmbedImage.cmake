# Turns a firmware file (header lines, then Intel HEX lines) into the constant
# data of its unit: one string literal per line, with the line rules of the
# firmware reader (LF or CR LF ends a line, a lone CR is dropped, a final line
# break adds no empty line).
#   cmake -DINPUT=<file.hex> -DOUTPUT=<file.cpp> -DUNIT=<name> -P EmbedImage.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r" "" text "${text}")
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  string(APPEND body "    \"${line}\",\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${UNIT}.hex by EmbedImage.cmake; edit the data file, not this.
#include \"uFWImage.h\"

namespace {
const char* const Lines[] = {
${body}};
}  // namespace

extern const TEmbeddedImage ${UNIT}{Lines, ${count}};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
