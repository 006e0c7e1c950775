// CCITT Group 3 (one- and two-dimensional) and Group 4 fax decoder. The
// decoder pulls its input through a fill procedure and delivers one packed
// 1-bit row per call; damaged data is repaired and logged, never raised.
#ifndef ZEP_PDFSUPPORT_BAS_FAX3_H
#define ZEP_PDFSUPPORT_BAS_FAX3_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

// The decode parameters of a CCITTFaxDecode filter, in PDF order.
struct bas_fax_params {
    int32_t K;
    int32_t EndOfLine;
    int32_t EncodedByteAlign;
    int32_t Columns;
    int32_t Rows;
    int32_t EndOfBlock;
    int32_t BlackIs1;
    int32_t DamagedRowsBeforeError;
};

enum { BAS_FAX_INBUF_SIZE = 512 };

// Widest row accepted: bounds the run arrays a file can make us allocate.
enum { BAS_FAX_MAX_COLUMNS = 1 << 20 };

struct bas_fax_input {
    unsigned char buf[BAS_FAX_INBUF_SIZE];
    size_t pos;    // read position in buf
    size_t avail;  // bytes available from pos
};

// Puts up to 512 bytes at the start of in->buf, sets in->pos to 0 and
// in->avail to the count (0: the data has ended); returns the count.
typedef size_t (*bas_fax_fill_proc)(bas_fax_input *in, void *opaque);

struct bas_fax;
typedef int (*bas_fax_decode_proc)(bas_fax *fax, unsigned char *buf, size_t occ);

enum { BAS_FAX_MODE_BYTEALIGN = 1 };

struct bas_fax {
    bas_core *core;
    bas_fax_params params;
    int mode;
    size_t rowbytes;
    int32_t rowpixels;
    int is2d;
    const unsigned char *bitmap;
    uint32_t data;
    int32_t bit;
    int32_t eolcnt;
    uint32_t *runs;     // one block: current and reference run lists
    uint32_t *curruns;
    uint32_t *refruns;
    size_t nruns;       // entries of each run list
    int32_t line;       // rows the decoding routine finished
    bas_fax_decode_proc decode;
    bas_fax_input in;
    bas_fax_fill_proc fill;
    void *opaque;
    int32_t row;        // rows delivered
    unsigned char *prevrow;
};

// One entry of the generated lookup tables.
struct bas_fax_tabent {
    unsigned char state;
    unsigned char width;
    uint32_t param;
};

enum bas_fax_state {
    BAS_FAX_S_INVALID = 0,
    BAS_FAX_S_PASS = 1,
    BAS_FAX_S_HORIZ = 2,
    BAS_FAX_S_V0 = 3,
    BAS_FAX_S_VR = 4,
    BAS_FAX_S_VL = 5,
    BAS_FAX_S_EXT = 6,
    BAS_FAX_S_TERMW = 7,
    BAS_FAX_S_TERMB = 8,
    BAS_FAX_S_MAKEUPW = 9,
    BAS_FAX_S_MAKEUPB = 10,
    BAS_FAX_S_MAKEUP = 11,
    BAS_FAX_S_EOL = 12
};

extern const bas_fax_tabent zep_pdf_TIFFFaxMainTable[128];
extern const bas_fax_tabent zep_pdf_TIFFFaxWhiteTable[4096];
extern const bas_fax_tabent zep_pdf_TIFFFaxBlackTable[8192];

void zep_bas_fax_filter_defaults(bas_fax_params *params);
bas_fax *zep_bas_fax_new(bas_core *core);
// Raises BAS_E_INTEGER_PARAMETER_BAD for a Columns outside
// 1..BAS_FAX_MAX_COLUMNS or a row count (Rows, else height) that is not
// positive: both come from the file.
void zep_bas_fax_init(bas_fax *fax, const bas_fax_params *params, int height, bas_fax_fill_proc fill,
                      void *opaque);
// 1: a row was written into buf; 0: all rows have been delivered.
int zep_bas_fax_decode_row(bas_fax *fax, unsigned char *buf, size_t len);
void zep_bas_fax_delete(bas_fax *fax);

// The decoding routines: 1 row finished (maybe repaired), -1 data ended.
int Fax3Decode1D(bas_fax *fax, unsigned char *buf, size_t occ);
int Fax3DecodeRLE(bas_fax *fax, unsigned char *buf, size_t occ);
int Fax3Decode2D(bas_fax *fax, unsigned char *buf, size_t occ);
int Fax4Decode(bas_fax *fax, unsigned char *buf, size_t occ);

#endif
