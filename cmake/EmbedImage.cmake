# Turns a firmware file (header lines, then Intel HEX lines) into the constant
# data of its unit: one string literal per line, with the line rules of the
# firmware reader (LF or CR LF ends a line, a lone CR is dropped, a final line
# break adds no empty line). Lines are cut out by position and only ever used
# quoted, never as CMake lists, so that no character of a line ("[", ";",
# "\") can merge or split lines.
#   cmake -DINPUT=<file.hex> -DOUTPUT=<file.cpp> -DUNIT=<name> -P EmbedImage.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r" "" text "${text}")
string(REGEX REPLACE "\n$" "" text "${text}")
set(body "")
set(count 0)
string(LENGTH "${text}" left)
while(left GREATER 0)
  string(FIND "${text}" "\n" nl)
  if(nl EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${nl} line)
    math(EXPR next "${nl} + 1")
    string(SUBSTRING "${text}" ${next} -1 text)
  endif()
  string(LENGTH "${text}" left)
  if(nl EQUAL -1)
    set(left 0)
  endif()
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND body "    \"${line}\",\n")
  math(EXPR count "${count} + 1")
  # A last line break was removed above, so an empty rest after one means an
  # empty last line only when the file had two line breaks at its end.
  if(left EQUAL 0 AND NOT nl EQUAL -1)
    string(APPEND body "    \"\",\n")
    math(EXPR count "${count} + 1")
  endif()
endwhile()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${UNIT}.hex by EmbedImage.cmake; edit the data file, not this.
#include \"catalogue/uFWImage.h\"

namespace {
const char* const Lines[] = {
${body}};
}  // namespace

extern const TEmbeddedImage ${UNIT}{Lines, ${count}};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
