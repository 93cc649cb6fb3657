# Writes the catalogs' bytes as C++ arrays: cmake -DOUT=h -DEN=txt -DJA=txt -P this.
function(bytes_of file var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()
bytes_of(${EN} en)
bytes_of(${JA} ja)
file(WRITE ${OUT} "// Made by web/embed_catalogs.cmake from app/zotamsg.txt and app/zotamsg.ja.txt.\n"
  "#pragma once\n#include <cstdint>\n"
  "inline constexpr std::uint8_t CATALOG_EN[] = {${en}};\n"
  "inline constexpr std::uint8_t CATALOG_JA[] = {${ja}};\n")
