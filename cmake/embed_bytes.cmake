# cmake -DIN=file -DOUT=file.cpp -DSYMBOL=name -P embed_bytes.cmake
# Writes the bytes of IN as an aligned array in namespace zep_bas_detail.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" body "${body}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstddef>\n\nnamespace zep_bas_detail {\n"
  "extern const unsigned char ${SYMBOL}[];\nextern const size_t ${SYMBOL}_size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n${body}\n};\nconst size_t ${SYMBOL}_size = ${size};\n}\n")
