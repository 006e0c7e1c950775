// The engine's one door into the word finder. The word finder analyses the
// layout of one page; its whole state is one record, wf_context, which the
// engine makes when it opens a page at a granularity other than glyph and
// deletes when it closes the page. The engine hands in glyph records
// (wf_snip), finishes the page and takes chunks and glyph records out; what
// the word finder needs to know of the document it asks through the
// callbacks the engine fills in, so the word finder sees no engine, page
// parser, font or object-path type.
#ifndef ZEP_WORDFINDER_WF_FACE_H
#define ZEP_WORDFINDER_WF_FACE_H

#include <cstddef>

#include "core/bas_core.h"
#include "wordfinder/wf_options.h"
#include "wordfinder/wf_snip.h"

struct wf_context;
struct bas_us;
struct zep_doc_lists;

// What the font-family test reads of a font.
struct wf_font_facts {
    const char *family;  // family name, null when none
    int weight;
    int type3;           // 1 for a Type 3 font
};

// What the word finder asks of the document. user is handed back to every
// call; each call may raise.
struct wf_doc_callbacks {
    void *user;
    // /Rotate of a page (0-based index) when it is a number, else 0
    double (*page_rotate)(void *user, int page_index);
    // number of fonts of the document
    int (*font_count)(void *user);
    // the PDF name (full 0) or full name (full 1) of a font, null when none;
    // valid until the document closes
    const char *(*font_name)(void *user, int font, int full);
    // the name of /ViewerPreferences /PageDirection, else of /Direction;
    // null when neither is a name
    const char *(*direction)(void *user);
    // 1 when the document's Unicode post-processing removes the character
    int (*is_preremoved)(void *user, int ch);
    // one step of a long loop: the interrupt callback and the time limit
    void (*tick)(void *user);
    // the text rendering mode of a glyph's text colour id, -1 when unknown
    int (*textrendering)(void *user, int colorid);
    // the combining mark a character stands for, 0 when none; *flag: 1
    // for a true diacritic, 0 for punctuation that may serve as one
    int (*diacritical)(void *user, int ch, int *flag);
    // the precomposed character of a base and a combining mark at a
    // position (1 above, 4 below), 0 when none
    int (*accented)(void *user, int base, int mark, int position);
    // one step of a long loop, with the reason code the interrupt
    // callback receives
    void (*tick_reason)(void *user, int reason);
    // the logical order of visual text: direction 1 left-to-right, 2
    // right-to-left, 3 default right-to-left, else default left-to-right;
    // with map a new array (zep_bas_free) giving each input unit's output
    // position, -1 when removed; the output length, 0 when it failed
    int (*logical_text)(void *user, int direction, int flags, const bas_us *in, bas_us *out, int **map);
    // what a hyphen at a dehyphenated line end becomes: the character, 0
    // to remove it; null keeps it
    int (*dehyphenation)(void *user, int hyphen);
    // what the document's font list holds of a font: 1 and *out, 0 when
    // the document keeps no font list, -1 when the list lacks the font
    int (*font_facts)(void *user, int font, wf_font_facts *out);
    // the document-wide list records of the handle, made on first use
    zep_doc_lists *(*doc_lists)(void *user);
};

// A placed image of the page in the page's own coordinates: position and
// size, angles in degrees, image id and attributes.
struct wf_image_info {
    double x, y, width, height;
    double alpha, beta;
    int imageid;
    int attributes;
};

// Classification bits of a vector object, as the page tracker sets them.
enum wf_vo_flags : int {
    WF_VO_CLIP = 1,
    WF_VO_FILL = 2,
    WF_VO_STROKE = 4,
    WF_VO_EVENODD = 8,
    WF_VO_POINT = 16,
    WF_VO_HORIZONTAL = 32,
    WF_VO_VERTICAL = 64,
    WF_VO_RECTANGLE = 128,
    WF_VO_RECTGRID = 256,
    WF_VO_BBOX = 512,
    WF_VO_CLOSED = 4096,
    WF_VO_HASBEZIERS = 8192,
    WF_VO_OUTSIDE = 16384,
    WF_VO_CROPPED = 32768,
    WF_VO_IGNORED = 65536,
    WF_VO_COVERED = 131072,
    WF_VO_FRAGMENTED = 262144,
    WF_VO_UNDERLINE = 524288
};

// A painted or clipping path of the page as the page tracker classified it.
struct wf_vec_object {
    int flags;              // wf_vo_flags
    double x1, y1, x2, y2;  // bounding box in page coordinates, not ordered
    double line_width;
    // The next straight segment of a rectilinear polyline (index starts at
    // 0): 1 with its ends and orientation (WF_VO_HORIZONTAL, WF_VO_VERTICAL,
    // both for a point, 0 oblique), 0 when none is left. Null when the
    // object keeps no polyline.
    int (*next_segment)(const void *source, int *index, int *orientation, double seg[4]);
    const void *source;
};

// A new word finder for a page. page_width and page_height are the page
// tracker's; o is the parsed record completed with the page number, the
// granularity, the page box and the include boxes (the context copies it).
// Raises; nothing is left behind then.
wf_context *zep_wf_start_word_finder(bas_core *core, const wf_doc_callbacks *cb, int document, int pagenumber,
                                     double page_width, double page_height, const wf_options *o);
// Frees the context; null is accepted. Never raises.
int zep_wf_stop_word_finder(wf_context *ctx) noexcept;
// Storage one handle keeps from page to page: the chunks of glyph copies
// and word records of a page of moderate size are reused by the next page
// instead of being freed and touched anew. New and empty (raises on out of
// memory); freed with what it holds (null accepted, never raises).
struct wf_spare;
wf_spare *zep_wf_spare_new(bas_core *core);
void zep_wf_spare_delete(wf_spare *spare) noexcept;
// Frees what a spare keeps beyond the small bound (the glyph-entry chunks
// of a large page), when the document it came from closes (null accepted).
void zep_wf_spare_trim(wf_spare *spare) noexcept;
// A started context takes what spare holds and gives its storage back to
// it when stopped; spare must outlive the context.
void zep_wf_use_spare(wf_context *ctx, wf_spare *spare) noexcept;
// One glyph run of the content loop; the word finder works on a copy.
void zep_wf_register_snip(wf_context *ctx, const wf_snip_in *snip);
// The side record of a copy (the leading, character spacing, colour and
// advance end it was taken in with); a run never taken in reads leading
// and character spacing 0, colour -1.
const wf_snip_side &wf_snip_side_of(const wf_context *ctx, const wf_snip &s);
// After the last glyph run of the page.
void zep_wf_finalize_text_accumulation(wf_context *ctx);
// The page's vector objects, after its last glyph run and before the
// analysis; read at once (nothing is kept of the array). Nothing happens
// unless the options ask for vector analysis. maxcount: the page's maximum
// vector count, which bounds the ruling lines the page may yield.
void zep_wf_register_vector_objects(wf_context *ctx, const wf_vec_object *objects, size_t count, int maxcount);
// The next text chunk of the page at its granularity: an empty string at
// the end of the page, null when the analysis failed. The first call runs
// the page's analysis. length: the UTF-16 length of the chunk's glyph
// records' texts together.
const bas_us *zep_wf_gettext(wf_context *ctx, int *length);
// Gives back the last chunk's text (its glyph records stay): the caller
// took what it needs of it. A small buffer is kept for the next chunk.
void zep_wf_release_chunk_text(wf_context *ctx) noexcept;
// The next glyph record of the current chunk, null after its last; a
// separator's record lasts until the next call.
const wf_snip *zep_wf_get_ginfo(wf_context *ctx);
// The page's placed images, in the image table's order, handed in after
// the content loop and before the analysis (the word finder copies each):
// 1, or 0 when it keeps no more (a stated bound; the rest stay unplaced).
int zep_wf_add_page_image(wf_context *ctx, const wf_image_info *image);
// The images handed in: their number and the n-th, null past the last.
size_t zep_wf_page_image_count(const wf_context *ctx);
const wf_image_info *zep_wf_page_image(const wf_context *ctx, size_t n);
// The handle keeps an XML document: the analysis widens word and
// paragraph boxes by their glyphs for it.
void zep_wf_set_xml_output(wf_context *ctx, int on);
// The overpagelists option the context was made with.
int zep_wf_overpagelists(const wf_context *ctx);
// The document-wide list records a handle keeps (wf_doclists.h): new and
// empty (raises on out of memory), and freed with their texts (null is
// accepted; never raises).
zep_doc_lists *zep_wf_doc_lists_new(bas_core *core);
void zep_wf_doc_lists_delete(zep_doc_lists *lists) noexcept;

#endif
