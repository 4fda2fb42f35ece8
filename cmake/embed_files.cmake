# embed_files(OUTPUT FUNCTION NAME FILES...): writes OUTPUT, a C++ source defining
# `std::vector<TImageFile> NAME()` over the bytes of FILES, in their order. Run at configure time;
# a change to any of the files configures again.
function(embed_files output header name)
  set(arrays "")
  set(entries "")
  set(index 0)
  foreach(file ${ARGN})
    file(READ ${file} bytes HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(APPEND arrays "const unsigned char File${index}[] = {${bytes}};\n")
    string(APPEND entries "{File${index}, sizeof File${index}}, ")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Made by the build from the files it names; not to be edited.
#include \"${header}\"

namespace {
${arrays}}  // namespace

std::vector<TImageFile> ${name}() { return {${entries}}; }
")
endfunction()
