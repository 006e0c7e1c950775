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

// The flag word of every text conversion.
enum bas_convflags : unsigned {
    bas_cf_try7bit = 0x1,
    bas_cf_try8bit = 0x2,
    bas_cf_withbom = 0x4,
    bas_cf_nobom = 0x8,
    bas_cf_autobom = 0x10,
    bas_cf_tmpmem = 0x20,
    bas_cf_charref = 0x40,
    bas_cf_newbuf = 0x80,
    bas_cf_inflate = 0x100,
    bas_cf_skipescape = 0x200,
    bas_cf_escapesequ = 0x400,
    bas_cf_text = 0x1000,
    bas_cf_utf8bytes = 0x2000,
    bas_cf_ringstring = 0x10000,
    bas_cf_charcheck = 0x40000,
    bas_cf_bomonly = 0x80000,
    bas_cf_filename = 0x100000,
    bas_cf_nocheck = 0x200000,
    bas_cf_glyphids = 0x400000,
    bas_cf_trycodepages = 0x2000000,
    bas_cf_latin1 = 0x4000000,
    bas_cf_hypertext = 0x8000000,
    bas_cf_name = 0x10000000,
    bas_cf_password = 0x20000000
};

// keyword of a text format, null for a code without one
const char *zep_bas_get_textformat(int code);

#endif
