// Text formats: the tag of every text the core converts, and the formats
// the API hands out (utf8, utf16, utf32).
#ifndef ZEP_CORE_BAS_TEXTFORMAT_H
#define ZEP_CORE_BAS_TEXTFORMAT_H

enum bas_textformat {
    bas_tf_undefined = 0,
    bas_tf_auto = 1,
    bas_tf_auto2 = 2,
    bas_tf_bytes = 3,
    bas_tf_bytes2 = 4,
    bas_tf_utf8 = 5,  // there is no code 6
    bas_tf_utf16 = 7,
    bas_tf_utf16be = 8,
    bas_tf_utf16le = 9,
    bas_tf_utf32 = 10
};

#endif
