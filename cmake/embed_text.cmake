# cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=include -DNAME=function -P embed_text.cmake
# Writes a C++ source whose function answers the input file's bytes, so a text ships inside
# the binary.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"${HEADER}\"

namespace mv {

std::string_view ${NAME}() {
  static constexpr char kBytes[] = {
    ${bytes}'\\0'};
  return std::string_view(kBytes, ${size});
}

}  // namespace mv
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
