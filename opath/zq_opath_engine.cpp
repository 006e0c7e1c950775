// The object-path engine: expansion of a path format, prefixes, dispatch to
// objects and pseudo objects, typing and conversion of the result under the
// document's access mode.
#include <climits>
#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_textformat.h"
#include "core/bas_util.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathpso.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"

namespace {

// The least amount the stream buffer is sized for and the most that one read asks for. Buffers
// take one byte more for a closing zero, so the smallest is 10241 bytes.
constexpr size_t STREAM_CHUNK = 10240;
constexpr size_t STREAM_PRESIZE_CAP = size_t{16} << 20;
// Equal to INT_MAX, so a loaded length still fits the int parameter of zep_bas_get_pdfstring in
// opath_load_stream.
constexpr size_t STREAM_LIMIT = 2147483647;
constexpr int PERMIT_EXTRACT = 0x10;  // permission bit: extract text and graphics

// Indexed directly by the OPATH_ type codes, so the order must follow their values. Contents and
// count codes have no word here and are mapped to stream and number before a lookup.
const char *const type_names[] = {"null", "boolean", "number", "name", "string", "array", "dict", "stream", "fstream"};

// What the evaluation found: a pseudo result (type set) or the token kind
// of the PDF object the source stands on.
struct eval_state {
    imx_object *imx;
    // OPATH_PFX_NONE, or the position of the prefix in the list of opath_do_get_obj plus one.
    int prefix;
    const char *path;  // behind the prefix
    int type;          // -1: not set by a pseudo object
    int token;         // -1: nothing reached
    // With a pseudo result, its value or the count of a collection. For a PDF object the number is
    // read from the source later, in convert_value.
    double number;
    const char *text;
    // Set for values without a PDF object behind them. An object merely reached through a pseudo
    // collection keeps 0 here and is typed from its token, though released may still be set for
    // it.
    int pseudo;
    int released;  // the collection releases strings and streams when extraction is permitted
    int docdata;   // a pseudo value made of the document's strings or stream data
    int contents_page;  // OPATH_CONTENTS: the page whose contents are asked for
};

// va_list copy released on every exit.
struct va_holder {
    // Arguments are fetched from this copy, so the caller's own list is not advanced by the
    // expansion.
    va_list ap;
    explicit va_holder(va_list args) { va_copy(ap, args); }
    ~va_holder() { va_end(ap); }
    va_holder(const va_holder &) = delete;
    va_holder &operator=(const va_holder &) = delete;
};

// String decryption of the source: on for every query, off only while the
// recipients of a public-key handler are read.
void crypt_switch(imx_object *imx, int on) {
    // Without an open source there is no decryption state to switch.
    if (!imx || !imx->source) return;
    if (on)
        zep_imx_src_enable_crypt(imx);
    else
        zep_imx_src_disable_crypt(imx);
}

// Switches decryption on at both ends instead of restoring an earlier state. That lets
// eval_recipients switch it off and leave by any return or raised error without undoing it.
struct crypt_on_guard {
    imx_object *imx;
    explicit crypt_on_guard(imx_object *i) : imx(i) { crypt_switch(imx, 1); }
    ~crypt_on_guard() { crypt_switch(imx, 1); }
    crypt_on_guard(const crypt_on_guard &) = delete;
    crypt_on_guard &operator=(const crypt_on_guard &) = delete;
};

// Raises through the document while its source is open and through the bare core otherwise, in
// which case the first two message parameters stay empty. Control does not come back to the
// caller.
[[noreturn]] void path_error(imx_opath *ctx, int errnum, const char *t3, const char *t4 = nullptr) {
    if (ctx->document && ctx->document->source) zep_imx_error(ctx->document, errnum, t3, t4);
    zep_bas_raise(ctx->core, errnum, "", "", t3, t4);
}

// An empty string, not null, stands in when no source is open, so the result can go straight into
// a message.
const char *filename_of(imx_opath *ctx) {
    return ctx->document && ctx->document->source ? zep_imx_src_fname(ctx->document) : "";
}

// Word for a type in error messages. Codes outside the table give "unknown" instead of a read past
// its end.
const char *type_name(int code) {
    if (code == OPATH_CONTENTS) code = OPATH_STREAM;
    if (code == OPATH_COUNT) code = OPATH_NUMBER;
    return code >= 0 && code <= OPATH_FSTREAM ? type_names[code] : "unknown";
}

// Hands out the next string of the ring, emptied. A text delivered from it lasts until the ring
// comes round to the same string again, so callers that need it longer must copy it.
bas_bs *next_text(imx_opath *ctx) {
    bas_bs *s = zep_bas_bsrb_next(ctx->ring);
    zep_bas_bs_shorten(s, 0);
    return s;
}

// Decimal text of v in a ring string. The digits come out lowest first and are written back in
// reverse: -120 collects 0, 2, 1 and becomes "-120". 24 bytes hold the 20 digits a 64-bit value
// can have.
const char *ring_int(imx_opath *ctx, int64_t v) {
    char buf[24];
    int n = 0;
    // Negated as unsigned, because -v would overflow for INT64_MIN.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // The body runs once even for 0, which would otherwise give an empty text.
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    bas_bs *s = next_text(ctx);
    if (v < 0) zep_bas_bs_putc(s, '-');
    while (n) zep_bas_bs_putc(s, buf[--n]);
    return zep_bas_bs_get_cptr(s);
}

// Compares just the length of prefix, so "pagesize" also starts with "pages". Where the word must
// end there, the caller has to test the next character itself.
bool starts(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// After an index into a dictionary only ".key" and ".val" may follow.
void check_suffixes(imx_opath *ctx, const char *text, const char *path) {
    // Scans the whole text for "]." and tests what follows: "[3].key/A" passes, while "[3].keys"
    // raises because the character behind the three letters is neither the end, '/' nor '['. path
    // serves the message alone.
    for (const char *p = text; *p; ++p) {
        if (p[0] != ']' || p[1] != '.') continue;
        const char *s = p + 2;
        if ((starts(s, "key") || starts(s, "val")) && (s[3] == 0 || s[3] == '/' || s[3] == '[')) continue;
        path_error(ctx, IMX_E_ILLEGAL_INDEX_SUFFIX, path);
    }
}

// ---------------------------------------------------------------------------
// Opath ids of direct objects: location -> table index (open addressing)

uint64_t loc_hash(const imx_fileloc &l) {
    // Mixes the masked type, the id and the offset. Locations that zep_imx_src_equ_loc calls equal
    // must hash alike, or a second id would be given to the same object. The last shift folds high
    // bits into the low ones, which are those the table mask keeps.
    uint64_t h = static_cast<uint64_t>(l.fl_type & IMX_FL_TYPEMASK) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<uint64_t>(l.fl_id) + 0x7F4A7C15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(l.fl_offs) * 0xC2B2AE3D27D4EB4FULL;
    return h ^ (h >> 31);
}

// Linear probing from the hashed slot. The mask needs a capacity that is a power of two (512, then
// doubled), and the loop ends only because a free slot exists. Duplicates are not looked for here:
// id_of_location has done that.
void id_hash_insert(imx_opath *ctx, int64_t index) {
    const uint64_t mask = static_cast<uint64_t>(ctx->id_hash_cap) - 1;
    uint64_t i = loc_hash(ctx->id_table[index]) & mask;
    while (ctx->id_hash[i] >= 0) i = (i + 1) & mask;
    ctx->id_hash[i] = index;
}

// Doubles the table and refills it from id_table, since the slots hold nothing but indexes into
// that. The new block is allocated before the old one is freed, so a failed allocation leaves the
// old table in use.
void id_hash_grow(imx_opath *ctx) {
    const int64_t cap = ctx->id_hash_cap ? ctx->id_hash_cap * 2 : 512;
    const size_t bytes = zep_bas_size_mul(ctx->core, static_cast<size_t>(cap), sizeof(int64_t), "zep_imx_opath_getid");
    auto *h = static_cast<int64_t *>(zep_bas_malloc_impl(ctx->core, bytes, "zep_imx_opath_getid"));
    // A negative slot is free; lookups stop at the first one.
    for (int64_t i = 0; i < cap; ++i) h[i] = -1;
    zep_bas_free(ctx->core, ctx->id_hash);
    ctx->id_hash = h;
    ctx->id_hash_cap = cap;
    for (int64_t i = 0; i < ctx->id_count; ++i) id_hash_insert(ctx, i);
}

// Returns the id already given to this location, or appends the location and gives it the next
// one. Asking twice for the same direct object therefore yields the same id.
int64_t id_of_location(imx_opath *ctx, const imx_fileloc &loc) {
    if (ctx->id_hash_cap) {
        const uint64_t mask = static_cast<uint64_t>(ctx->id_hash_cap) - 1;
        for (uint64_t i = loc_hash(loc) & mask; ctx->id_hash[i] >= 0; i = (i + 1) & mask)
            if (zep_imx_src_equ_loc(&ctx->id_table[ctx->id_hash[i]], &loc)) return ctx->id_base + ctx->id_hash[i];
    }
    // The base is fixed with the first id and then kept, because ids handed out are decoded
    // against it. It starts behind the object numbers: with an xref_size of 120 the first direct
    // object gets 120, the next 121, and zep_imx_opath_go_object can tell both kinds apart.
    if (ctx->id_count == 0) ctx->id_base = ctx->props ? ctx->props->xref_size : 0;
    if (ctx->id_count == ctx->id_cap) {
        const int64_t cap = ctx->id_cap + 256;
        const size_t bytes = zep_bas_size_mul(ctx->core, static_cast<size_t>(cap), sizeof(imx_fileloc), "zep_imx_opath_getid");
        // The block may move here, which is harmless to the hash table because that stores indexes
        // and not pointers.
        ctx->id_table = static_cast<imx_fileloc *>(zep_bas_realloc_impl(ctx->core, ctx->id_table, bytes, "zep_imx_opath_getid"));
        ctx->id_cap = cap;
    }
    // load factor at most one half
    if ((ctx->id_count + 1) * 2 > ctx->id_hash_cap) id_hash_grow(ctx);
    // Counted after the growth above: id_hash_grow reinserts id_count entries, and the new one has
    // no location yet. The 257th entry, for instance, doubles the hash table from 512 to 1024
    // slots first.
    const int64_t index = ctx->id_count++;
    ctx->id_table[index] = loc;
    id_hash_insert(ctx, index);
    return ctx->id_base + index;
}

// ---------------------------------------------------------------------------
// Walk ring

void ring_unlink(opath_walk_node *n) {
    // Leaves the node's own links stale, so an insertion has to follow at once. The ring holds a
    // fixed number of nodes.
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

// The ring is closed, so inserting before walk_head means inserting at the back unless walk_head
// is then moved onto the node.
void ring_insert_before(opath_walk_node *n, opath_walk_node *at) {
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
}

void ring_to_front(imx_opath *ctx, opath_walk_node *n) {
    // Unlinking the head and inserting it before itself would tie the node to itself and lose the
    // ring.
    if (n == ctx->walk_head) return;
    ring_unlink(n);
    ring_insert_before(n, ctx->walk_head);
    ctx->walk_head = n;
}

// Gives up what a node remembers. The id -1 matches no lookup, as zep_opath_get_idx refuses
// negative indexes, and at the back the node is the next to be reused.
void ring_free(imx_opath *ctx, opath_walk_node *n) {
    n->id = -1;
    // The head has to move on first, or the node would be inserted before itself.
    if (n == ctx->walk_head) ctx->walk_head = n->next;
    ring_unlink(n);
    ring_insert_before(n, ctx->walk_head);  // the back
}

// Expects the source on the first token of a value and moves it to the value's last token. Scalars
// are a single token, so there is nothing to do for them.
void skip_value(imx_object *imx) {
    const int k = imx->source->tok_kind;
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
}

// A dictionary entry as "[index]" counts it: the next key whose value is
// not null; false at the dictionary's end. The source is left on the key.
bool next_dict_entry(imx_object *imx, imx_fileloc *key) {
    for (;;) {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_DICT_END) return false;
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_NAME_OBJECT_EXPECTED, nullptr, nullptr);
        // The key's place is noted before its value is read, as the source cannot tell it
        // afterwards.
        zep_imx_src_get_loc(imx, key);
        // In PDF an entry whose value is null equals a missing one. With /A null /B 5, index 0 is
        // therefore /B. The null is one token, so the next round reads the following key.
        if (zep_imx_src_ntok(imx) == IMX_TK_NULL) continue;
        zep_imx_src_set_loc(imx, key);
        return true;
    }
}

// objects[id][index]rest through the walk ring; the token reached or null.
// Arrays and dictionaries both: a node keeps the element (for a dictionary
// the entry's key) last reached, so reading the entries in order is one
// pass, not one from the start per index.
int walk_array(imx_opath *ctx, int64_t id, const char *at_index, const char *path) {
    imx_object *imx = ctx->document;
    int64_t index = 0;
    // rest is what stands behind the closing bracket of this index.
    const char *rest = zep_opath_get_idx(imx, at_index, &index, path);
    opath_walk_node *node = ctx->walk_head;
    bool found = false;
    // Counted, because a closed ring has no last node to stop at.
    for (int i = 0; i < OPATH_WALK_NODES; ++i, node = node->next)
        if (node->id == id) {
            found = true;
            break;
        }
    // Puts node on the first entry and the source with it; false if the object is empty or no
    // container. node is captured by reference, so the lambda works on the node chosen below, not
    // on the one the search ended with.
    auto restart = [&]() -> bool {
        const int t = zep_imx_opath_go_object(ctx, "", id);
        if (t == IMX_TK_DICT_BEGIN) {
            node->dict = 1;
            node->index = 0;
            return next_dict_entry(imx, &node->loc);
        }
        if (t != IMX_TK_ARRAY_BEGIN) return false;
        const int k = zep_imx_src_ntok(imx);
        // An empty array has no element 0. A token that cannot start a value is taken as the end
        // as well.
        if (k == IMX_TK_ARRAY_END || !zep_bas_detail::imx_value_token(k)) return false;
        node->dict = 0;
        node->index = 0;
        zep_imx_src_get_loc(imx, &node->loc);
        return true;
    };
    if (found) {
        ring_to_front(ctx, node);
    } else {
        // Not remembered: the node at the back, the one least recently used, is taken over.
        // Turning walk_head back by one makes it the front without relinking anything.
        node = ctx->walk_head->prev;
        ctx->walk_head = node;
        node->id = id;
        const int t = zep_imx_opath_go_object(ctx, "", id);
        if (t != IMX_TK_ARRAY_BEGIN && t != IMX_TK_DICT_BEGIN) {
            ring_free(ctx, node);
            // neither: the index applies to the object itself
            return zep_imx_opath_go_object(ctx, at_index, id);
        }
        // Goes to the object once more, this time to enter it. An empty container leaves nothing
        // to remember, so the node is given back.
        if (!restart()) {
            ring_free(ctx, node);
            zep_imx_src_make_null(imx);
            return IMX_TK_NULL;
        }
    }
    // The walk goes forward only. A node standing at 5 that is asked for 2 starts again at 0 and
    // takes two steps. A node just set up stands at 0 and skips this.
    if (index < node->index && !restart()) {
        ring_free(ctx, node);
        zep_imx_src_make_null(imx);
        return IMX_TK_NULL;
    }
    // Other reads may have moved the source since the node was last used.
    zep_imx_src_set_loc(imx, &node->loc);
    while (node->index < index) {
        bool more;
        if (node->dict) {
            // The source is on the key: this reads the value's first token, and skip_value passes
            // the rest of it.
            zep_imx_src_ntok(imx);
            skip_value(imx);
            more = next_dict_entry(imx, &node->loc);
        } else {
            // In an array the source is on the element itself, so it can be skipped directly.
            skip_value(imx);
            const int k = zep_imx_src_ntok(imx);
            more = k != IMX_TK_ARRAY_END && zep_bas_detail::imx_value_token(k);
        }
        ++ctx->walk_steps;
        if (!more) {
            // Past the end the node is not reusable: next_dict_entry may have moved its location
            // onto a trailing entry with a null value while the index stayed as it was.
            ring_free(ctx, node);
            zep_imx_src_make_null(imx);
            return IMX_TK_NULL;
        }
        ++node->index;
        // For a dictionary next_dict_entry has stored the key's location already.
        if (!node->dict) zep_imx_src_get_loc(imx, &node->loc);
    }
    if (node->dict) {
        // on the key: ".key" names it (whatever follows), ".val" or nothing
        // its value
        if (std::strncmp(rest, ".key", 4) == 0) return imx->source->tok_kind;
        zep_imx_src_ntok(imx);
        if (std::strncmp(rest, ".val", 4) == 0) rest += 4;
        else if (*rest && *rest != '/' && *rest != '[') {
            zep_imx_src_make_null(imx);
            return IMX_TK_NULL;
        }
    }
    if (!*rest) {
        zep_imx_src_deref(imx, nullptr);
        return imx->source->tok_kind;
    }
    // Reached by arrays too, where ".key" and ".val" have no meaning and give null.
    if (*rest != '[' && *rest != '/') {
        zep_imx_src_make_null(imx);
        return IMX_TK_NULL;
    }
    // The leading slash is dropped so that the path is followed from the value the source stands
    // on; absolute paths such as "/Encrypt/Recipients" keep theirs.
    if (!zep_imx_src_goto_path(imx, *rest == '/' ? rest + 1 : rest)) {
        zep_imx_src_make_null(imx);
        return IMX_TK_NULL;
    }
    return imx->source->tok_kind;
}

// ---------------------------------------------------------------------------
// Dispatch

const char *const collections[] = {"pages", "names/AP", "names/AlternatePresentations", "names/Dests",
                                   "names/EmbeddedFiles", "names/IDS", "names/JavaScript", "names/Pages",
                                   "names/Renditions", "names/Templates", "names/URLS", "bookmarks", "fields",
                                   "signaturefields", "articles", "iccprofiles"};

// After a collection's name only the end of the path or an index may
// follow (a name tree also takes "/key"): anything else is refused as a
// missing index.
void check_collection_name(imx_opath *ctx, const char *path) {
    // The first name that begins the path decides. "pages[0]" returns, "fieldsx" raises naming
    // "fields", and a path that begins with none of the names passes on to the other handlers.
    for (const char *name : collections) {
        const size_t n = std::strlen(name);
        if (std::strncmp(path, name, n) != 0) continue;
        const char c = path[n];
        if (c == '\0' || c == '[' || (c == '/' && starts(name, "names/"))) return;
        path_error(ctx, IMX_E_ARRAY_OBJECT_REQUIRES, zep_bas_errprintf(ctx->core, "%.*s", static_cast<int>(n), path));
    }
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Reads the recipients of a public-key security handler. rest is whatever follows
// "encrypt/recipients": nothing, an index or a deeper path.
void eval_recipients(imx_opath *ctx, eval_state &st, const char *rest) {
    imx_object *imx = ctx->document;
    const imx_doc_props *p = ctx->props;
    const int alg = zep_imx_opath_access_of(imx).algorithm;
    const char *base = nullptr;
    if (alg == 5 || alg == 6 || alg == 10 || alg == 12) {
        // The subfilter decides where the recipients are: directly in the encryption dictionary
        // for 1 and 2, in its default crypt filter for 3.
        if (p->pubsec_subfilter == 1 || p->pubsec_subfilter == 2)
            base = "/Encrypt/Recipients";
        else if (p->pubsec_subfilter == 3)
            base = "/Encrypt/CF/DefaultCryptFilter/Recipients";
    }
    // Null is set beforehand, so each early return below reports an object that does not exist.
    st.token = IMX_TK_NULL;
    if (!base) return;
    crypt_switch(imx, 0);  // the caller's guard switches it on again
    if (!zep_imx_src_goto_path(imx, base)) return;
    if (*rest) {
        // Reached with decryption off. If this raises, the guard in opath_get_obj still switches
        // it on again.
        check_suffixes(ctx, rest, st.path);
        if (!zep_imx_src_goto_path(imx, *rest == '/' ? rest + 1 : rest)) return;
    }
    st.token = imx->source->tok_kind;
}

// A whole pseudo collection under the path's prefix.
void set_pso_props(imx_opath *ctx, eval_state &st, int kind, int64_t count) {
    // A whole collection is computed and has no PDF object behind it, so it has a length and a
    // type but neither an object id nor an opath id, and it needs an index when asked for its
    // value.
    st.pseudo = 1;
    switch (st.prefix) {
    case OPATH_PFX_NONE:
        path_error(ctx, IMX_E_ARRAY_OBJECT_REQUIRES, st.path);
    case OPATH_PFX_LENGTH:
        // The count type lets the length prefix tell a collection's size from other numbers.
        st.type = OPATH_COUNT;
        st.number = static_cast<double>(count);
        st.text = ring_int(ctx, count);
        return;
    case OPATH_PFX_OBJECTID:
        path_error(ctx, IMX_E_ILLEGAL_PREFIX_PSEUDO, "objectid:", st.path);
    case OPATH_PFX_OPATHID:
        path_error(ctx, IMX_E_ILLEGAL_PREFIX_PSEUDO, "opathid:", st.path);
    default:
        st.type = kind;
        return;
    }
}

// rest begins behind the word "objects". Without an index the path means the whole object table,
// so "length:objects" gives xref_size.
void eval_objects(imx_opath *ctx, eval_state &st, const char *rest) {
    imx_object *imx = ctx->document;
    if (!*rest) {
        set_pso_props(ctx, st, OPATH_ARRAY, ctx->props ? ctx->props->xref_size : 0);
        return;
    }
    check_suffixes(ctx, rest, st.path);
    int64_t id = 0;
    const char *after = zep_opath_get_idx(imx, rest, &id, st.path);
    // zep_opath_get_idx delivers a saturated index instead of raising, so an id beyond the int
    // range ends here as a null object.
    if (id > INT_MAX) {
        st.token = IMX_TK_NULL;
        return;
    }
    // "objects[12][3]/A" goes through the walk ring, which makes reading entries in turn cheap;
    // "objects[12]/A" is resolved directly.
    if (*after == '[') {
        st.token = walk_array(ctx, id, after, st.path);
        return;
    }
    st.token = zep_imx_opath_go_object(ctx, after, id);
}

// Sorts the three possible outcomes of a pseudo object handler. A count means a whole collection,
// a type without a count means a computed value, and neither means that the source stands on a PDF
// object. The order matters, since a collection carries a type as well.
void apply_pso(imx_opath *ctx, eval_state &st, const opath_pso_out &o) {
    if (o.count >= 0) {
        set_pso_props(ctx, st, o.type, o.count);
    } else if (o.type >= 0) {
        st.pseudo = 1;
        st.type = o.type;
        st.number = o.number;
        st.text = o.text;
    } else {
        // The handler knew the path but reached nothing.
        st.token = o.token < 0 ? IMX_TK_NULL : o.token;
    }
    // Copied in each of the three cases: the restricted-mode checks need released for PDF objects
    // reached through a collection, too.
    st.released = o.released;
    st.docdata = o.docdata;
    st.contents_page = o.contents_page;
}

void evaluate(imx_opath *ctx, eval_state &st, const char *path) {
    imx_object *imx = ctx->document;
    const bool minimum = ctx->mode == OPATH_MODE_MINIMUM;
    // 18 is the length of "encrypt/recipients". The test of the next character keeps longer words
    // with the same beginning out.
    if (starts(path, "encrypt/recipients") && !is_alnum(path[18])) {
        eval_recipients(ctx, st, path + 18);
        return;
    }
    // document pseudo objects (zq_opathpso.cpp)
    opath_pso_out pso;
    if (zep_opath_pso_document(ctx, path, !minimum, &pso)) {
        apply_pso(ctx, st, pso);
        return;
    }
    // In minimum mode the recipients and the document pseudo objects above are the whole offer;
    // the rest is refused before the document's objects are looked at.
    if (minimum) path_error(ctx, IMX_E_RETRIEVE_OBJECT_MINIMUM, path);
    check_collection_name(ctx, path);
    // resources of the document and of pages[N] (zq_opathhlres.cpp)
    if (ctx->res->hlres_path(ctx, path, st.prefix, st.path, &pso)) {
        apply_pso(ctx, st, pso);
        return;
    }
    if (starts(path, "pages") && (path[5] == '\0' || path[5] == '[')) {
        zep_opath_pso_pages(ctx, path + 5, st.prefix, st.path, &pso);
        apply_pso(ctx, st, pso);
        return;
    }
    if (zep_opath_pso_names(ctx, path, st.path, &pso)) {
        apply_pso(ctx, st, pso);
        return;
    }
    if (starts(path, "bookmarks") && (path[9] == '\0' || path[9] == '[')) {
        zep_opath_pso_bookmarks(ctx, path + 9, st.path, &pso);
        apply_pso(ctx, st, pso);
        return;
    }
    if (starts(path, "articles") && (path[8] == '\0' || path[8] == '[')) {
        zep_opath_pso_articles(ctx, path + 8, st.path, &pso);
        apply_pso(ctx, st, pso);
        return;
    }
    // This and the other handlers called in a condition report whether the path was theirs; a
    // false result leaves it to the branches below.
    if (zep_opath_pso_forms_icc(ctx, path, st.path, &pso)) {
        apply_pso(ctx, st, pso);
        return;
    }
    // No test of the next character is needed: zep_opath_get_idx demands a bracket behind the word
    // unless the path ends there.
    if (starts(path, "objects")) {
        eval_objects(ctx, st, path + 7);
        return;
    }
    if (std::strcmp(path, "names") == 0) {
        // a pseudo dictionary without entries
        set_pso_props(ctx, st, OPATH_DICT, 0);
        return;
    }
    // An ordinary path through the PDF's own objects. A step that does not exist is null here, not
    // an error; opath_do_get_obj decides what null means for the request.
    if (*path == '/') {
        check_suffixes(ctx, path, path);
        st.token = zep_imx_src_goto_path(imx, path) ? imx->source->tok_kind : IMX_TK_NULL;
        return;
    }
    // A path that no branch knows counts as an object that does not exist.
    st.token = IMX_TK_NULL;
}

// Whether restricted mode looks at this result: every PDF object, and the
// pseudo values that carry the document's strings or stream data.
bool restricted_applies(imx_opath *ctx, const eval_state &st, int flags) {
    // Without OPATH_F_ENFORCE the mode is not consulted. Computed values such as counts stay
    // readable in restricted mode, as they carry no document data.
    return (flags & OPATH_F_ENFORCE) && ctx->mode == OPATH_MODE_RESTRICTED && (!st.pseudo || st.docdata);
}

// Collections release what they hold on the extraction permission alone;
// plain metadata opens only the document information and the metadata
// stream.
bool extraction_permitted(const imx_opath *ctx) { return (ctx->props->permissions & PERMIT_EXTRACT) != 0; }
bool metadata_permitted(const imx_opath *ctx) {
    return extraction_permitted(ctx) || ctx->props->metadata_unencrypted;
}

// Decides whether a string may be handed out. On refusal a quiet request gets OPATH_NONE and
// refused set, so the caller must return without touching the value; otherwise an error is raised.
void restricted_string_check(imx_opath *ctx, const eval_state &st, int flags, opath_result *result, bool *refused) {
    *refused = false;
    if (!restricted_applies(ctx, st, flags)) return;
    const char *path = st.path;
    if (st.released && extraction_permitted(ctx)) return;
    // The test goes by the path as written, not by the object reached. "/Info/Title" passes with
    // metadata permission, whereas the same string asked for as "objects[5]/Title" does not. The
    // slash or bracket keeps names that merely begin with Info out.
    if (!st.pseudo && metadata_permitted(ctx) &&
        (starts(path, "/Info/") || starts(path, "/Info[") || std::strcmp(path, "/Root/Lang") == 0))
        return;
    if (flags & OPATH_F_QUIET) {
        result->type = OPATH_NONE;
        *refused = true;
        return;
    }
    path_error(ctx, IMX_E_RETRIEVE_STRING_OBJECT, path);
}

// The counterpart for stream data, with the same meaning of refused. It has to run before
// decoding, while the source still stands on the stream's dictionary.
void restricted_stream_check(imx_opath *ctx, const eval_state &st, int flags, opath_result *result, bool *refused) {
    *refused = false;
    if (!restricted_applies(ctx, st, flags)) return;
    const imx_doc_props *p = ctx->props;
    if (st.released && extraction_permitted(ctx)) return;
    // Unlike the string rule this goes by the object: the metadata stream is recognised by its id
    // whatever path led to it. The test for more than 0 keeps an unset id from matching.
    if (!st.pseudo && metadata_permitted(ctx) && p->metadata_id > 0 &&
        zep_imx_src_curr_id(ctx->document) == p->metadata_id)
        return;
    if (flags & OPATH_F_QUIET) {
        result->type = OPATH_NONE;
        *refused = true;
        return;
    }
    path_error(ctx, IMX_E_RETRIEVE_STREAM_OBJECT, st.path);
}

// Builds the option bits for opath_load_stream: 2 in each case, 4 to keep the filter, 8 for
// conversion to text. With conversion alone that makes 10.
void deliver_stream(imx_opath *ctx, opath_result *result, int flags) {
    const int istr = 2 + ((flags & OPATH_F_KEEPFILTER) ? 4 : 0) + ((flags & OPATH_F_CONVERT) ? 8 : 0);
    const size_t n = opath_load_stream(ctx, istr);
    result->number = static_cast<double>(n);
    // The text points into the context's stream buffer, so the next load replaces it. An empty
    // stream gives null.
    result->text = n ? ctx->stream : nullptr;
}

// Which types a request can be served from. The default branch is the stream request, which takes
// strings as well; null, arrays and dictionaries are admitted by none of the three.
bool admitted(int mode, int type) {
    switch (mode) {
    case OPATH_REQ_NUMBER:
        return type == OPATH_BOOLEAN || type == OPATH_NUMBER || type == OPATH_COUNT;
    case OPATH_REQ_TEXT:
        return type == OPATH_BOOLEAN || type == OPATH_NUMBER || type == OPATH_NAME || type == OPATH_STRING;
    default:
        return type == OPATH_STRING || type == OPATH_STREAM || type == OPATH_FSTREAM || type == OPATH_CONTENTS;
    }
}

const char *mode_word(int mode) { return mode == OPATH_REQ_NUMBER ? "number" : mode == OPATH_REQ_TEXT ? "string" : "stream"; }

// The value of a path without prefix, as the request mode asks for it:
// number, text or stream.
void convert_value(imx_opath *ctx, int mode, opath_result *result, int flags, const eval_state &st) {
    imx_object *imx = ctx->document;
    const int type = result->type;
    const bool quiet = (flags & OPATH_F_QUIET) != 0;
    // A quiet caller that declared arrays or dictionaries acceptable gets the type and the
    // location back, without a value.
    if (quiet && (((flags & OPATH_F_ARRAY) && type == OPATH_ARRAY) || ((flags & OPATH_F_DICT) && type == OPATH_DICT)))
        return;
    if (!admitted(mode, type)) {
        // A text request with conversion may also read a stream. The access check comes first, as
        // for a stream request.
        if (mode == OPATH_REQ_TEXT && (flags & OPATH_F_CONVERT) && (type == OPATH_STREAM || type == OPATH_FSTREAM)) {
            bool refused = false;
            restricted_stream_check(ctx, st, flags, result, &refused);
            if (refused) return;
            deliver_stream(ctx, result, flags);
            // deliver_stream leaves null for an empty stream, but a text request is given an empty
            // string.
            if (!result->text) result->text = "";
            return;
        }
        if (quiet) {
            result->type = OPATH_NONE;
            return;
        }
        zep_bas_raise(ctx->core, IMX_E_ILLEGAL_ATTEMPT_GET_OBJECT, type_name(type), st.path, mode_word(mode),
                      filename_of(ctx));
    }
    if (type == OPATH_CONTENTS) {
        // checked before anything is loaded
        bool refused = false;
        restricted_stream_check(ctx, st, flags, result, &refused);
        if (refused) return;
        // contents_page counts from one lower than zep_imx_get_page does and is -1 when unset. The
        // null page then makes opath_load_contents return 0.
        const imx_page *page = st.contents_page >= 0 ? zep_imx_get_page(imx, st.contents_page + 1) : nullptr;
        const size_t n = opath_load_contents(ctx, page);
        result->number = static_cast<double>(n);
        result->text = n ? ctx->stream : nullptr;
        return;
    }
    // A computed string made of the document's data falls under the same rule as a string object.
    if (st.pseudo && type == OPATH_STRING && st.docdata) {
        bool refused = false;
        restricted_string_check(ctx, st, flags, result, &refused);
        if (refused) return;
    }
    if (st.pseudo) {
        // computed values: numbers in "%g", written only when a text is asked for
        if ((type == OPATH_NUMBER || type == OPATH_COUNT) && mode == OPATH_REQ_NUMBER) {
            result->text = nullptr;
        } else if (type == OPATH_NUMBER || type == OPATH_COUNT) {
            bas_bs *s = next_text(ctx);
            zep_bas_bs_puts(s, zep_bas_errprintf(ctx->core, "%g", result->number));
            result->text = zep_bas_bs_get_cptr(s);
        } else if (type == OPATH_STRING) {
            // For strings the number is the length in bytes, as it is for names and strings read
            // from the source below.
            result->number = result->text ? static_cast<double>(std::strlen(result->text)) : 0;
        } else if (type == OPATH_BOOLEAN) {
            result->text = result->number != 0 ? "true" : "false";
        }
        return;
    }
    // From here on the value is read from the token the source stands on; opath_get_obj_type has
    // put it back there after its look-ahead.
    imx_source *src = imx->source;
    switch (type) {
    case OPATH_BOOLEAN:
        result->number = src->tok_kind == IMX_TK_TRUE ? 1 : 0;
        result->text = result->number != 0 ? "true" : "false";
        return;
    case OPATH_NUMBER: {
        result->number = src->tok_kind == IMX_TK_REAL ? zep_imx_src_rval(imx) : static_cast<double>(src->tok_ival);
        bas_bs *s = next_text(ctx);
        // The token's own characters are copied instead of formatting the number again, so the
        // text does not lose digits.
        zep_bas_bs_write(s, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
        result->text = zep_bas_bs_get_cptr(s);
        return;
    }
    case OPATH_STRING: {
        bool refused = false;
        restricted_string_check(ctx, st, flags, result, &refused);
        if (refused) return;
    }
        [[fallthrough]];
    case OPATH_NAME: {
        bas_bs *s = next_text(ctx);
        // A stream request without conversion wants the bytes as they are; the others get the
        // native text form.
        if (mode == OPATH_REQ_STREAM && !(flags & OPATH_F_CONVERT)) {
            zep_bas_bs_write(s, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
        } else {
            int len = 0;
            const char *t = zep_imx_src_sval_native(imx, &len);
            zep_bas_bs_write(s, t, len > 0 ? static_cast<size_t>(len) : 0);
        }
        // The length goes with the text because a PDF string may contain zero bytes, where strlen
        // would stop early.
        result->number = static_cast<double>(zep_bas_bs_length(s));
        result->text = zep_bas_bs_get_cptr(s);
        return;
    }
    case OPATH_STREAM:
    case OPATH_FSTREAM: {
        bool refused = false;
        restricted_stream_check(ctx, st, flags, result, &refused);
        if (refused) return;
        deliver_stream(ctx, result, flags);
        return;
    }
    // Every type that admitted lets through has been dealt with above, counts and contents as
    // pseudo values, so getting here means that the two functions no longer agree.
    default:
        if (quiet) {
            result->type = OPATH_NONE;
            return;
        }
        ZEP_BAS_ASSERT(ctx->core, false);
    }
}

// Expects the source on the opening bracket and reads to the closing one. A nested container
// counts once: [1 [2 3] 4] gives 3.
int count_array(imx_object *imx) {
    int n = 0;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        // A token that cannot start a value, such as a stray closing mark, is raised as an error
        // instead of being counted.
        if (!zep_bas_detail::imx_value_token(k)) zep_imx_unxtok(imx);
        skip_value(imx);
        if (n < INT_MAX) ++n;
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------

const char *zep_imx_opath_get_type_str(int code) {
    // Null for codes outside the table, where type_name would answer "unknown".
    return code >= 0 && code <= OPATH_FSTREAM ? type_names[code] : nullptr;
}

int zep_imx_opath_is_parsing_exception(bas_core *core) {
    // These errors mean that the PDF's syntax is damaged. Callers turn them into a warning and a
    // null object and rethrow the rest, so a number added to this list stops being an error for
    // path queries.
    switch (zep_bas_get_errnum(core)) {
    case IMX_E_PDF_FORMAT_ERROR:
    case IMX_E_ILLEGAL_TOKEN_FILE:
    case IMX_E_INTEGER_VALUE_EXPECTED:
    case IMX_E_BOOLEAN_VALUE_EXPECTED:
    case IMX_E_NAME_OBJECT_EXPECTED:
    case IMX_E_STRING_OBJECT_EXPECTED:
    case IMX_E_INDIRECT_OBJECT_REFERENCE:
    case IMX_E_TOKEN_EXPECTED_FILE_4350:  // '['
    case IMX_E_TOKEN_EXPECTED_FILE_4352:  // ']'
    case IMX_E_TOKEN_EXPECTED_FILE_4354:  // '<<'
    case IMX_E_TOKEN_EXPECTED_FILE_4356:  // '>>'
    case IMX_E_TOKEN_OBJ_EXPECTED:
    case IMX_E_UNEXPECTED_END_DATA:
    case IMX_E_UNEXPECTED_TOKEN_FILE:
    case IMX_E_MISSING_ENTRY_DICT:
    case IMX_E_ILLEGAL_NON_SPACE:
    case IMX_E_ILLEGAL_NULL_CHARACTER:
    case IMX_E_EXPECTED_OBJECT_BUT:
        return 1;
    default:
        return 0;
    }
}

int zep_opath_res_lookup(const char *text) {
    // The position is the return value, so the order is part of the contract with the callers:
    // "images[0]" gives 3. Only the beginning is compared; the character behind the word is left
    // to the caller.
    static const char *const names[] = {"colorspaces", "extgstates", "fonts",    "images",
                                        "patterns",    "properties", "shadings", "templates"};
    for (int i = 0; i < 8; ++i)
        if (starts(text, names[i])) return i;
    return -1;
}

// Compares a piece of a path that is not terminated with a whole name. Testing the length first
// keeps "font" from matching "fonts".
int zep_opath_check_name(const char *text, size_t length, const char *name) {
    return std::strlen(name) == length && std::strncmp(text, name, length) == 0;
}

const char *zep_opath_get_idx(imx_object *imx, const char *text, int64_t *index, const char *path) {
    // Raises through the document's source if it is open, otherwise through the core. The parsing
    // below relies on it not returning.
    auto fail = [&](int errnum, const char *t3, const char *t4) {
        if (imx && imx->source) zep_imx_error(imx, errnum, t3, t4);
        zep_bas_raise(imx->core, errnum, "", "", t3, t4);
    };
    if (*text != '[') {
        // text must point into path: the difference is the part already read, and the message
        // shows just that. "pages" without an index is thus named as the object that needs one.
        const size_t upto = static_cast<size_t>(text - path);
        const char *shown = zep_bas_errprintf(imx->core, "%.*s", static_cast<int>(upto > INT_MAX ? INT_MAX : upto), path);
        fail(IMX_E_ARRAY_OBJECT_REQUIRES, shown, nullptr);
    }
    const char *p = text + 1;
    bool negative = false;
    // The minus sign is accepted for now, so that the message below can show the index as written.
    // "-0" is refused too.
    if (*p == '+')
        ++p;
    else if (*p == '-') {
        negative = true;
        ++p;
    }
    // At least one digit is required, so "[]" and "[+]" are syntax errors.
    if (*p < '0' || *p > '9') fail(IMX_E_ILLEGAL_INDEX_SYNTAX, path, nullptr);
    const char *digits = p;
    // saturated: an index above INT_MAX lies past every end
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        const int d = *p++ - '0';
        // Tested before multiplying, so the sum cannot overflow; once at INT64_MAX the value stays
        // there. Leading zeros do no harm: "007" gives 7.
        v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
    }
    if (negative) {
        const char *shown = zep_bas_errprintf(imx->core, "-%.*s", static_cast<int>(p - digits), digits);
        fail(IMX_E_ILLEGAL_INDEX_PATH, shown, path);
    }
    if (*p != ']') fail(IMX_E_ILLEGAL_INDEX_SYNTAX, path, nullptr);
    *index = v;
    // Points behind the bracket, where the caller finds the end of the path, another index, a
    // suffix or a deeper step.
    return p + 1;
}

// Splits what follows an indexed pseudo object that the source stands on. A name returned is for
// the caller to resolve; null means that the source has been used, with objtype holding the token
// reached. If nothing was found, objtype keeps the caller's value.
const char *zep_opath_get_restpath(imx_object *imx, const char *rest, int *objtype) {
    if (!*rest) {
        *objtype = imx->source->tok_kind;
        return nullptr;
    }
    if (*rest == '[') {
        if (zep_imx_src_goto_path(imx, rest)) *objtype = imx->source->tok_kind;
        return nullptr;
    }
    // A lower-case letter marks a pseudo attribute, so "/width" returns "width", while "/MediaBox"
    // is followed in the PDF object. This has to precede the general slash branch, which would
    // look for the name as a key.
    if (*rest == '/' && rest[1] >= 'a' && rest[1] <= 'z') return rest + 1;
    if (*rest == '/') {
        if (zep_imx_src_goto_path(imx, rest + 1)) *objtype = imx->source->tok_kind;
        return nullptr;
    }
    return nullptr;
}

int64_t zep_imx_opath_getid(imx_opath *ctx) {
    imx_object *imx = ctx->document;
    imx_fileloc loc;
    zep_imx_src_get_loc(imx, &loc);
    // An indirect object already has a lasting number; just direct objects need an entry in the id
    // table.
    if (imx->source->indirect) return zep_imx_src_curr_id(imx);
    return id_of_location(ctx, loc);
}

// Turns an id from zep_imx_opath_getid back into a position and follows rest from there.
int zep_imx_opath_go_object(imx_opath *ctx, const char *rest, int64_t id) {
    imx_object *imx = ctx->document;
    bool there;
    // With a base of 120 and three entries, 120 to 122 come from the table and other ids are taken
    // as object numbers. The base is subtracted from id instead of adding the count to it, which
    // cannot overflow after the test before it.
    if (ctx->id_count > 0 && id >= ctx->id_base && id - ctx->id_base < ctx->id_count) {
        zep_imx_src_set_loc(imx, &ctx->id_table[id - ctx->id_base]);
        there = true;
    } else {
        there = id >= 0 && zep_imx_src_goto_obj(imx, id);
    }
    if (there && *rest) {
        if (*rest == '/')
            there = zep_imx_src_goto_path(imx, rest + 1);
        else if (*rest == '[')
            there = zep_imx_src_goto_path(imx, rest);
        else
            there = false;
    } else if (there) {
        // With nothing to follow, a reference stored at the position is resolved here.
        zep_imx_src_deref(imx, nullptr);
    }
    if (!there) {
        // The source is put on a null object, so that later reads agree with the token returned.
        zep_imx_src_make_null(imx);
        return IMX_TK_NULL;
    }
    return imx->source->tok_kind;
}

int opath_get_obj_type(imx_opath *ctx, const imx_fileloc *location, int token, int check_stream) {
    imx_object *imx = ctx->document;
    switch (token) {
    case IMX_TK_INTEGER: case IMX_TK_REAL:
        return OPATH_NUMBER;
    case IMX_TK_STRING:
        return OPATH_STRING;
    case IMX_TK_NAME:
        return OPATH_NAME;
    case IMX_TK_ARRAY_BEGIN:
        return OPATH_ARRAY;
    case IMX_TK_FALSE: case IMX_TK_TRUE:
        return OPATH_BOOLEAN;
    case IMX_TK_NULL:
        return OPATH_NULL;
    case IMX_TK_DICT_BEGIN: {
        // Without the check the dictionary is reported at once and the source has not moved.
        if (!check_stream) return OPATH_DICT;
        int type = OPATH_DICT;
        const bool failed = zep_bas_try(ctx->core, [&] {
            // A stream shows itself only by the keyword behind its dictionary, so the whole
            // dictionary has to be passed to find out. Damage met on the way surfaces here.
            zep_imx_src_skip_dict(imx);
            if (zep_imx_src_ntok(imx) == IMX_TK_STREAM) {
                // The support test needs the source back on the stream's dictionary.
                zep_imx_src_set_loc(imx, location);
                type = zep_imx_istr_supported(imx) ? OPATH_STREAM : OPATH_FSTREAM;
            }
        });
        if (failed) {
            // Errors other than broken syntax, such as lack of memory, are not hidden as a null
            // object.
            if (!zep_imx_opath_is_parsing_exception(ctx->core)) zep_bas_rethrow(ctx->core);
            zep_imx_warning(imx, -1, nullptr, nullptr);
            zep_imx_src_recover(imx);
            type = OPATH_NULL;
        }
        // Back to the dictionary in each case, since callers go on to count its entries or open
        // the stream.
        zep_imx_src_set_loc(imx, location);
        return type;
    }
    default:
        zep_imx_warning(imx, IMX_E_UNEXPECTED_TOKEN_FILE, zep_imx_src_token_name(token), nullptr);
        return OPATH_NULL;
    }
}

namespace {

// Reads s to its end into the stream buffer and closes it: pre-sized by the
// estimate up to 16 MiB, then grown geometrically;
// IMX_E_UNCOMPRESSED_STREAM_TOO past 2 GB.
void read_into_stream_buffer(imx_opath *ctx, imx_istream *s, uint64_t estimate) {
    imx_object *imx = ctx->document;
    bas_core *core = ctx->core;
    ctx->stream_len = 0;
    // Runs when something below raises. The stream is closed quietly, so that an error in closing
    // does not replace the one on its way.
    bas_scope_exit failed{[&] {
        ctx->stream_len = 0;
        zep_bas_run_quietly(core, [&] { zep_imx_istr_close(s); });
    }};
    {
        // the estimate multiplies the filters' factors: trust it only so far
        size_t want = estimate > STREAM_PRESIZE_CAP ? STREAM_PRESIZE_CAP : static_cast<size_t>(estimate);
        const size_t cut = ctx->stream_cut;
        if (cut && want > cut) want = cut;
        // An estimate of 500 bytes is raised to 10240, one of 100 MiB has been lowered to 16 MiB
        // above; the allocation takes one byte more.
        if (want < STREAM_CHUNK) want = STREAM_CHUNK;
        // The buffer is reused between loads and is enlarged only if the last one left it too
        // small.
        if (ctx->stream_cap < want + 1) {
            ctx->stream = static_cast<char *>(zep_bas_realloc_impl(core, ctx->stream, want + 1, "opath_load_stream"));
            ctx->stream_cap = want + 1;
        }
        // stream_max can lower the general limit but not raise it; 0 means that none is set.
        const size_t limit = ctx->stream_max && ctx->stream_max < STREAM_LIMIT ? ctx->stream_max : STREAM_LIMIT;
        for (;;) {
            if (ctx->stream_cap - ctx->stream_len < STREAM_CHUNK + 1) {
                // geometric growth, capped just above the limit
                size_t cap = ctx->stream_cap * 2;
                // The room beyond the limit is needed: a read has to be able to pass it for the
                // check at the end of the loop to notice.
                if (cap > limit + STREAM_CHUNK + 1) cap = limit + STREAM_CHUNK + 1;
                // under a cut no more than the cut and the one byte past it
                if (cut && cap > cut + 2) cap = cut + 2;
                if (cap > ctx->stream_cap) {
                    ctx->stream = static_cast<char *>(zep_bas_realloc_impl(core, ctx->stream, cap, "opath_load_stream"));
                    ctx->stream_cap = cap;
                }
            }
            // under a cut, decode one byte past it and no more: enough to
            // tell that the stream goes on
            size_t ask = STREAM_CHUNK;
            // With a cut of 100 the first read asks for 101 bytes. If all of them arrive, the
            // length is set back to 100 and stream_cut_hit reports that there was more. The length
            // never exceeds the cut here, so at least one byte is asked for.
            if (cut && cut + 1 - ctx->stream_len < ask) ask = cut + 1 - ctx->stream_len;
            // Keeps the last byte free for the zero that shrink_stream_buffer writes.
            if (ask > ctx->stream_cap - ctx->stream_len - 1) ask = ctx->stream_cap - ctx->stream_len - 1;
            const int n = zep_imx_istr_read(s, ctx->stream + ctx->stream_len, static_cast<int>(ask));
            if (n <= 0) break;
            ctx->stream_len += static_cast<size_t>(n);
            if (cut && ctx->stream_len > cut) {
                ctx->stream_len = cut;
                ctx->stream_cut_hit = 1;
                break;
            }
            if (ctx->stream_len > limit) zep_imx_error(imx, IMX_E_UNCOMPRESSED_STREAM_TOO, nullptr, nullptr);
        }
    }
    // Released before closing: if the close itself raised, the handler would otherwise close the
    // stream a second time.
    failed.release();
    zep_imx_istr_close(s);
}

// Reads s to its end into the stream buffer under a limit of its own (font
// programs and CMaps), decoding it once. The first STREAM_PRESIZE_CAP bytes
// go into the buffer as read_into_stream_buffer fills it; the rest into
// blocks that are joined at the end. A stream past the limit (a bomb)
// holds no more than the limit while it is read and gives it all back with
// IMX_E_UNCOMPRESSED_STREAM_TOO; growing one block by reallocation would
// hold the old and the new block at once.
void read_capped_stream(imx_opath *ctx, imx_istream *s, uint64_t estimate, size_t limit) {
    imx_object *imx = ctx->document;
    bas_core *core = ctx->core;
    constexpr size_t BLOCK = size_t{4} << 20;
    // 2 GiB in blocks of 4 MiB, plus one: 513 pointers, few enough for the stack.
    constexpr size_t MAX_BLOCKS = (size_t{1} << 31) / BLOCK + 1;
    char *blocks[MAX_BLOCKS] = {};
    size_t nblocks = 0;
    size_t last_len = 0;  // bytes in the last block
    ctx->stream_len = 0;
    // Covers the blocks when an error is raised; after a normal join nblocks is 0 and nothing is
    // left to free.
    bas_scope_exit drop{[&] {
        for (size_t i = 0; i < nblocks; ++i) zep_bas_free(core, blocks[i]);
    }};
    bas_scope_exit failed{[&] {
        ctx->stream_len = 0;
        // what a bomb filled goes back at once
        if (ctx->stream_cap > STREAM_CHUNK + 1) {
            zep_bas_free(core, ctx->stream);
            ctx->stream = nullptr;
            ctx->stream_cap = 0;
        }
        zep_bas_run_quietly(core, [&] { zep_imx_istr_close(s); });
    }};
    size_t want = estimate > STREAM_PRESIZE_CAP ? STREAM_PRESIZE_CAP : static_cast<size_t>(estimate);
    if (want > limit) want = limit;
    if (want < STREAM_CHUNK) want = STREAM_CHUNK;
    if (ctx->stream_cap < want + 1) {
        ctx->stream = static_cast<char *>(zep_bas_realloc_impl(core, ctx->stream, want + 1, "opath_load_stream"));
        ctx->stream_cap = want + 1;
    }
    size_t total = 0;
    for (;;) {
        char *at;
        size_t room;
        // Bytes go into the buffer until the first block exists. After that it must not be written
        // again, or the data would be joined out of order.
        if (nblocks == 0 && ctx->stream_cap - ctx->stream_len >= STREAM_CHUNK + 1) {
            at = ctx->stream + ctx->stream_len;
            room = ctx->stream_cap - ctx->stream_len - 1;
        } else if (nblocks == 0 && ctx->stream_cap < STREAM_PRESIZE_CAP + 1) {
            size_t cap = ctx->stream_cap * 2;
            if (cap > STREAM_PRESIZE_CAP + 1) cap = STREAM_PRESIZE_CAP + 1;
            ctx->stream = static_cast<char *>(zep_bas_realloc_impl(core, ctx->stream, cap, "opath_load_stream"));
            ctx->stream_cap = cap;
            // Tries again with the larger buffer. This ends once the capacity reaches 16 MiB and a
            // byte; the next shortage then opens a block.
            continue;
        } else {
            // Blocks are filled to the last byte before another is started, which is what lets the
            // join below take BLOCK as the length of all but the last.
            if (nblocks == 0 || last_len == BLOCK) {
                if (nblocks == MAX_BLOCKS) zep_imx_error(imx, IMX_E_UNCOMPRESSED_STREAM_TOO, nullptr, nullptr);
                blocks[nblocks++] = static_cast<char *>(zep_bas_malloc_impl(core, BLOCK, "opath_load_stream"));
                last_len = 0;
            }
            at = blocks[nblocks - 1] + last_len;
            room = BLOCK - last_len;
        }
        const int n = zep_imx_istr_read(s, at, static_cast<int>(room < STREAM_CHUNK ? room : STREAM_CHUNK));
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        if (nblocks == 0)
            ctx->stream_len += static_cast<size_t>(n);
        else
            last_len += static_cast<size_t>(n);
        // Tested after each read, so the limit is overrun by no more than one chunk before the
        // error.
        if (total > limit) zep_imx_error(imx, IMX_E_UNCOMPRESSED_STREAM_TOO, nullptr, nullptr);
    }
    if (nblocks > 0) {
        // one block of the whole size, the parts copied in
        ctx->stream = static_cast<char *>(zep_bas_realloc_impl(core, ctx->stream, total + 1, "opath_load_stream"));
        ctx->stream_cap = total + 1;
        // The parts follow the bytes that the buffer took directly. For 25 MiB these are roughly
        // the first 16, followed by two full blocks and a partly filled one.
        size_t pos = ctx->stream_len;
        for (size_t i = 0; i < nblocks; ++i) {
            const size_t len = i + 1 == nblocks ? last_len : BLOCK;
            std::memcpy(ctx->stream + pos, blocks[i], len);
            pos += len;
            // Freed as soon as it is copied, and set to null so that the cleanup cannot free it
            // twice if it runs.
            zep_bas_free(core, blocks[i]);
            blocks[i] = nullptr;
        }
        nblocks = 0;
        ctx->stream_len = total;
    }
    failed.release();
    zep_imx_istr_close(s);
}

// Gives back what the buffer holds beyond the data (but keeps one chunk).
size_t shrink_stream_buffer(imx_opath *ctx) {
    // Returned for the log, which shows the capacity as it was before shrinking.
    const size_t before = ctx->stream_cap;
    if (ctx->stream_cap > ctx->stream_len + 1 && ctx->stream_cap > STREAM_CHUNK + 1) {
        const size_t cap = ctx->stream_len + 1 > STREAM_CHUNK + 1 ? ctx->stream_len + 1 : STREAM_CHUNK + 1;
        ctx->stream = static_cast<char *>(zep_bas_realloc_impl(ctx->core, ctx->stream, cap, "opath_load_stream"));
        ctx->stream_cap = cap;
    }
    // The closing zero lets the data be used as text. Both readers and the conversion leave at
    // least one byte beyond the data for it.
    if (ctx->stream) ctx->stream[ctx->stream_len] = 0;
    return before;
}

}  // namespace

// Loads the stream that the source stands on into the context's buffer and returns its length. A
// stream that cannot be opened and an empty one both give 0.
size_t opath_load_stream(imx_opath *ctx, int istr_flags) {
    imx_object *imx = ctx->document;
    bas_core *core = ctx->core;
    ctx->stream_len = 0;
    ctx->stream_cut_hit = 0;
    // The lower three bits belong to the stream; bit 8 is for the conversion below and is masked
    // out.
    imx_istream *s = zep_imx_istr_open(imx, istr_flags & 7);
    if (!s) return 0;
    // Asked for now, because the readers close the stream.
    const uint64_t estimate = zep_imx_istr_estimate_length(s);
    // A lowered limit without a cut goes to the block reader, which holds less memory for data
    // that turns out too large. With a cut the plain reader stops by itself.
    if (ctx->stream_max && ctx->stream_max < STREAM_LIMIT && !ctx->stream_cut)
        read_capped_stream(ctx, s, estimate, ctx->stream_max);
    else
        read_into_stream_buffer(ctx, s, estimate);
    if (istr_flags & 8) {
        int outlen = 0;
        // The result is a separate block that belongs to this function, which copies it into the
        // buffer and frees it.
        char *text = zep_bas_get_pdfstring(core, ctx->stream, static_cast<int>(ctx->stream_len), bas_tf_utf8, 0x2040100,
                                           &outlen);
        const size_t n = outlen > 0 ? static_cast<size_t>(outlen) : 0;
        // UTF-8 can take more bytes than the source text, so the buffer may be too small for it.
        if (ctx->stream_cap < n + 1) {
            ctx->stream = static_cast<char *>(zep_bas_realloc_impl(core, ctx->stream, n + 1, "opath_load_stream"));
            ctx->stream_cap = n + 1;
        }
        if (n) std::memcpy(ctx->stream, text, n);
        zep_bas_free(core, text);
        ctx->stream_len = n;
    }
    const size_t shrink = shrink_stream_buffer(ctx);
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_opath))
        zep_bas_logg(core, "\t\tloaded stream: estimated size %lu shrink size %lu actual size %lu\n",
                     static_cast<unsigned long>(estimate), static_cast<unsigned long>(shrink),
                     static_cast<unsigned long>(ctx->stream_len));
    return ctx->stream_len;
}

size_t opath_load_contents(imx_opath *ctx, const imx_page *page) {
    imx_object *imx = ctx->document;
    ctx->stream_len = 0;
    // A missing page, a page without contents and an unusable location are all treated as empty
    // contents, not as an error.
    if (!page || !(page->flags & (1u << IMX_PG_CONTENTS)) || !zep_imx_src_loc_valid(&page->contents_loc)) return 0;
    int unsupported = 0;
    // a copy: the record may go with a repair while the contents are opened
    const imx_fileloc contents = page->contents_loc;
    imx_istream *s = zep_imx_istr_contents(imx, &contents, &unsupported, 0);
    if (!s) return 0;
    // Just the plain reader is used here, where stream_max and stream_cut still apply.
    read_into_stream_buffer(ctx, s, zep_imx_istr_estimate_length(s));
    shrink_stream_buffer(ctx);
    return ctx->stream_len;
}

// Writes the path into out, which must hold OPATH_MAX_PATH + 1 bytes, and returns its length. %d,
// %s and %q take an argument; another character behind % stands for itself.
size_t zep_opath_expand(imx_opath *ctx, char *out, const char *format, va_list args) {
    va_holder va(args);
    size_t n = 0;
    auto put = [&](char c) {
        // Raised before the byte is stored, so the closing zero still has its place at the maximum
        // length.
        if (n >= OPATH_MAX_PATH) path_error(ctx, IMX_E_PATH_LENGTH_EXCEEDS, "10000");
        out[n++] = c;
    };
    auto skip_bom = [](const char *s) {
        // The comparisons stop at the first byte that differs, so a shorter string is not read
        // past its end.
        return static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
                       static_cast<unsigned char>(s[2]) == 0xBF
                   ? s + 3
                   : s;
    };
    const char *f = format ? format : "";
    if (std::strlen(f) > 2) f = skip_bom(f);
    for (; *f; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        const char c = f[1];
        // A single % at the end of the format is kept, and stepping past the terminator is
        // avoided.
        if (!c) {
            put('%');
            break;
        }
        ++f;
        if (c == 'd') {
            const int v = va_arg(va.ap, int);
            // Negated as unsigned, because -v would overflow for INT_MIN.
            unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
            char digits[12];
            int k = 0;
            do {
                digits[k++] = static_cast<char>('0' + u % 10);
                u /= 10;
            } while (u);
            if (v < 0) put('-');
            while (k) put(digits[--k]);
        } else if (c == 's' || c == 'q') {
            const char *a = va_arg(va.ap, const char *);
            // Adds nothing to the path, but the argument has been consumed, so the ones after it
            // stay in step.
            if (!a || !*a) continue;
            a = skip_bom(a);
            for (; *a; ++a) {
                if (c == 's') {
                    put(*a);
                    continue;
                }
                // %q makes an arbitrary key a single path step by writing the path's own signs in
                // the notation of PDF names: "a/b" becomes "a#2fb". The # itself must be escaped
                // too, or a key containing "#2f" would be read as a slash.
                const char *esc = *a == '#' ? "#23" : *a == '/' ? "#2f" : *a == '[' ? "#5b" : *a == ']' ? "#5d" : nullptr;
                if (!esc) {
                    put(*a);
                    continue;
                }
                for (; *esc; ++esc) put(*esc);
            }
        } else {
            put(c);
        }
    }
    out[n] = 0;
    return n;
}

void opath_do_get_obj(imx_opath *ctx, int mode, opath_result *result, int flags, const imx_fileloc *location,
                      const char *format, va_list args) {
    bas_core *core = ctx->core;
    imx_object *imx = ctx->document;
    // Set beforehand, so the quiet returns further down report OPATH_NONE without doing anything
    // more.
    result->type = OPATH_NONE;
    result->number = 0;
    result->text = nullptr;
    zep_imx_src_loc_reset(&result->location);
    ZEP_BAS_ASSERT(core, imx != nullptr);

    // st.path points into this buffer, so nothing that outlives the call may keep that pointer.
    char path_buf[OPATH_MAX_PATH + 1];
    eval_state st{imx, OPATH_PFX_NONE, "", -1, -1, 0, nullptr, 0, 0, 0, -1};
    const bool quiet = (flags & OPATH_F_QUIET) != 0;

    if (location) {
        // a format beside a location names the path it was reached by, for
        // the messages and the restricted-mode rules; it is not evaluated
        if (format && *format) {
            zep_opath_expand(ctx, path_buf, format, args);
            st.path = path_buf;
        }
        if (zep_imx_src_loc_valid(location)) {
            zep_imx_src_set_loc(imx, location);
            // The location may hold a reference; type and value are those of the object it leads
            // to.
            zep_imx_src_deref(imx, nullptr);
            st.token = imx->source->tok_kind;
        } else {
            st.token = IMX_TK_NULL;
        }
    } else {
        const size_t n = zep_opath_expand(ctx, path_buf, format, args);
        if (n == 0) path_error(ctx, IMX_E_EMPTY_PATH_FILE, nullptr);
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_opath)) zep_bas_logg(core, "(\"%s\")\n", path_buf);
        const char *path = path_buf;
        // The order must match the OPATH_PFX_ codes, which are the position plus one: "length:" is
        // 1 and "type:" is 4.
        static const char *const prefixes[] = {"length:", "objectid:", "opathid:", "type:"};
        for (int i = 0; i < 4; ++i)
            if (starts(path, prefixes[i])) {
                st.prefix = i + 1;
                path += std::strlen(prefixes[i]);
                break;
            }
        if (st.prefix != OPATH_PFX_NONE) {
            // A quiet request with a prefix is a mistake of the calling code, not of the document.
            ZEP_BAS_ASSERT(core, !quiet);
            // A prefix yields a number or a word, which a stream request cannot take.
            if (mode == OPATH_REQ_STREAM) path_error(ctx, IMX_E_ILLEGAL_ATTEMPT_GET_PATH, path);
            if (!*path) path_error(ctx, IMX_E_EMPTY_PATH_AFTER, prefixes[st.prefix - 1]);
        }
        st.path = path;
        // Damaged syntax met while following the path becomes a warning and a null object, so one
        // broken object does not end the work on the document. Other errors go on to the caller.
        if (zep_bas_try(core, [&] { evaluate(ctx, st, path); })) {
            if (!zep_imx_opath_is_parsing_exception(core)) zep_bas_rethrow(core);
            zep_imx_warning(imx, -1, nullptr, nullptr);
            zep_imx_src_recover(imx);
            zep_imx_src_make_null(imx);
            // evaluate may have filled in part of the state before it raised.
            st.type = -1;
            st.pseudo = 0;
            st.token = IMX_TK_NULL;
        }
    }

    if (st.type >= 0) {
        result->type = st.type;
        result->number = st.number;
        result->text = st.text;
    } else {
        const int token = st.token < 0 ? IMX_TK_NULL : st.token;
        // Without a prefix a null object counts as missing: OPATH_NONE for a quiet request, an
        // error otherwise. With a prefix it is a valid answer, so "type:" gives "null" for a path
        // that does not exist.
        if (token == IMX_TK_NULL && st.prefix == OPATH_PFX_NONE) {
            if (quiet) return;
            path_error(ctx, IMX_E_OBJECT_EXIST_FILE, st.path);
        }
        if (token != IMX_TK_NULL) {
            // Noted before the type is determined, because the look-ahead for a stream moves the
            // source and returns to this place.
            zep_imx_src_get_loc(imx, &result->location);
            result->type = opath_get_obj_type(ctx, &result->location, token, 1);
        } else {
            result->type = OPATH_NULL;
        }
    }
    ctx->last_loc = result->location;

    switch (st.prefix) {
    case OPATH_PFX_NONE:
        convert_value(ctx, mode, result, flags, st);
        return;
    case OPATH_PFX_LENGTH:
        if (mode == OPATH_REQ_STREAM)
            zep_bas_raise(core, IMX_E_ILLEGAL_ATTEMPT_GET_OBJECT, "number", st.path, "stream", filename_of(ctx));
        if (st.pseudo) {
            // Among pseudo results only whole collections have a length; a single computed value
            // reports 0.
            if (result->type != OPATH_COUNT) result->number = 0;
            // The type is count in either case, so that a caller sees a number.
            result->type = OPATH_COUNT;
        } else if (result->type == OPATH_DICT || result->type == OPATH_STREAM || result->type == OPATH_FSTREAM) {
            // For a stream this counts the entries of its dictionary, not the bytes of its data.
            result->number = zep_imx_src_dict_length(imx);
        } else if (result->type == OPATH_ARRAY) {
            result->number = count_array(imx);
        } else {
            result->number = 0;
        }
        break;
    case OPATH_PFX_OBJECTID:
        // set_pso_props has refused whole collections already; this catches single computed
        // values.
        if (st.pseudo) path_error(ctx, IMX_E_ILLEGAL_PREFIX_PSEUDO, "objectid:", st.path);
        result->number = result->type == OPATH_NULL ? -1 : static_cast<double>(zep_imx_src_curr_id(imx));
        break;
    case OPATH_PFX_OPATHID:
        if (st.pseudo) path_error(ctx, IMX_E_ILLEGAL_PREFIX_PSEUDO, "opathid:", st.path);
        if (result->type == OPATH_NULL) {
            result->number = -1;
        } else if (result->type >= OPATH_ARRAY && result->type <= OPATH_FSTREAM) {
            result->number = static_cast<double>(zep_imx_opath_getid(ctx));
        } else {
            path_error(ctx, IMX_E_GET_OPATHID_NON, st.path, type_name(result->type));
        }
        break;
    default:  // type:
        // Mapped first because the table has no words for these two codes.
        if (result->type == OPATH_CONTENTS) result->type = OPATH_STREAM;
        if (result->type == OPATH_COUNT) result->type = OPATH_NUMBER;
        // The type prefix answers both kinds of request: the code as number and the word as text.
        // It returns here so that the word is not replaced by digits below.
        result->number = result->type;
        result->text = type_names[result->type];
        return;
    }
    // Shared by the other three prefixes, which all yield whole numbers.
    result->text = ring_int(ctx, static_cast<int64_t>(result->number));
}

void opath_get_obj(imx_opath *ctx, int mode, opath_result *result, int flags, const imx_fileloc *location,
                   const char *format, va_list args) {
    crypt_on_guard guard(ctx->document);
    // Forced on the outermost query only. Queries that the engine makes while answering one run at
    // a greater depth and are restricted only if they pass the flag themselves, so the depth has
    // to be tested before it is raised.
    if (ctx->enforce_all && ctx->depth == 0) flags |= OPATH_F_ENFORCE;
    ++ctx->depth;
    // Lowers the depth on a raised error as well; otherwise later outer queries would look nested
    // and escape the enforcement above.
    bas_scope_exit leave{[ctx] { --ctx->depth; }};
    opath_do_get_obj(ctx, mode, result, flags, location, format, args);
}
