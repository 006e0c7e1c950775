// XMP serialisation into the packet's text. The tree's depth is bounded by
// the parser's nesting cap, so the recursive writer is bounded too.
#include "pdfsupport/bas_xmpwrite.h"

#include <cstring>

#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_time.h"
#include "pdfsupport/bas_output.h"
#include "pdfsupport/bas_xmpvalid.h"
#include "pdfsupport/bas_xmpvalue.h"

namespace {

// Both spellings must have one length, since zep_bas_xmp_has_utf8_xpacket_header compares
// XMP_PACKET_HEADER_LEN bytes with each; only the first is written.
const char packet_header[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const char packet_header2[] = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>";
static_assert(sizeof packet_header - 1 == XMP_PACKET_HEADER_LEN, "header size");
static_assert(sizeof packet_header2 - 1 == XMP_PACKET_HEADER_LEN, "header size");
const char trailer_r[] = "<?xpacket end=\"r\"?>";
const char trailer_w[] = "<?xpacket end=\"w\"?>";

// Contains both bits of 0x40010, one of the masks written_length asks for.
constexpr uint32_t date_mode = 0xF0010;

bool linebreak(char c) { return c == '\n' || c == '\f' || c == '\r'; }
bool space(char c) { return c == ' ' || c == '\t' || linebreak(c); }

bool all_bits(uint32_t word, uint32_t bits) { return (word & bits) == bits; }

// How much of a value is written, and whether it ends in a kept line break
// (the closing tag then goes on its own indented line).
size_t written_length(const bas_xmp_node *c, const char *v, size_t n, bool *kept_break) {
    *kept_break = false;
    // run is the length without trailing white space, brk the first line break in that tail.
    // Without a break the value is written whole, and a value of nothing but white space with a
    // break counts as empty.
    size_t run = n;
    while (run > 0 && space(v[run - 1])) --run;
    size_t brk = run;
    while (brk < n && !linebreak(v[brk])) ++brk;
    if (brk == n) return n;
    if (run == 0) return 0;
    // The text abc, a line feed and two blanks gives run 3, brk 3 and length 4, with the break
    // kept. With two blanks before the line feed, run is 3 and brk 5: the blanks are written but
    // the break is dropped, length 5, unless the mode has all bits of one mask; then it is 6.
    const bool blanks_before = brk > run;
    if (blanks_before && !all_bits(c->mode, 0x40010) && !all_bits(c->mode, 0x40002)) return brk;
    *kept_break = true;
    return brk + 1;
}

// Length of the entity or character reference at s ("&amp;", "&#38;",
// "&#x26;"), or 0 when s starts none.
size_t reference_length(const char *s, size_t n) {
    // Only the five names XML predefines count, so an ampersand before any other name is escaped.
    static constexpr const char *named[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char *e : named) {
        const size_t l = std::strlen(e);
        if (l <= n && std::memcmp(s, e, l) == 0) return l;
    }
    // The shortest numeric reference, such as &#9;, has 4 characters, and the test also keeps s[1]
    // and s[2] inside the text. s[0] is not checked: the caller must stand on an ampersand.
    if (n < 4 || s[1] != '#') return 0;
    const bool hex = s[2] == 'x';
    size_t i = hex ? 3 : 2;
    const size_t first = i;
    while (i < n && i < first + 8 &&
           ((s[i] >= '0' && s[i] <= '9') || (hex && ((s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F')))))
        ++i;
    // At least one digit and the semicolon are needed: "&#38;" stops at i = 4 and gives 5, "&#x;"
    // gives 0.
    return i > first && i < n && s[i] == ';' ? i + 1 : 0;
}

// Values are written as stored, which is escaped text for parsed values and
// DocInfo entries; what XML cannot carry raw (a "<", an "&" that starts no
// reference, a quotation mark in an attribute, a control character) is
// escaped here, so a raw value from a caller or from a packet made without
// value escaping cannot break or inject markup.
void put_text(bas_bs *out, const char *v, size_t n, bool attribute) {
    // run marks the first byte not yet written. For "a<b" the bracket at 1 flushes the a, writes
    // its entity and moves run to 2; the last write adds the b.
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, or UTF-8 bytes from 0x80 up could count as negative and be taken for control
        // characters.
        const auto c = static_cast<unsigned char>(v[i]);
        const char *rep = nullptr;
        if (c == '<')
            rep = "&lt;";
        else if (c == '&' && !reference_length(v + i, n - i))
            rep = "&amp;";
        else if (c == '"' && attribute)
            rep = "&quot;";
        else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            rep = "&#xFFFD;";
        if (!rep) continue;
        zep_bas_bs_write(out, v + run, i - run);
        zep_bas_bs_puts(out, rep);
        run = i + 1;
    }
    zep_bas_bs_write(out, v + run, n - run);
}

void indent(bas_bs *out, int32_t depth) {
    for (int32_t i = 0; i < depth; ++i) zep_bas_bs_write(out, "  ", 2);
}

bool skipped_schema(const bas_xmp_packet *p, const bas_xmp_node *c) {
    if (!(c->kind & kind_schema)) return false;
    return zep_bas_xmp_skip_nomatch_standard(p, c) != 0;
}

void close_tag(bas_xmp_packet *p, const char *qname) {
    zep_bas_bs_write(p->packet_text, "</", 2);
    bas_xmp_save_origin(p, qname);
    zep_bas_bs_write(p->packet_text, ">\n", 2);
}

void save_children(bas_xmp_packet *p, bas_xmp_node *node);

void save_node(bas_xmp_packet *p, bas_xmp_node *c) {
    bas_bs *out = p->packet_text;
    const char *v = zep_bas_xmp_node_value(c);
    bool kept_break = false;
    const size_t vlen = written_length(c, v, std::strlen(v), &kept_break);
    if (skipped_schema(p, c)) return;
    const bool has_children = c->children.count != 0;
    // An empty typed property leaves no trace, whereas an empty element without kind_typed is
    // written below as a self-closing tag.
    if (!has_children && vlen == 0 && (c->kind & kind_typed) && !(c->kind & kind_schema)) return;
    if (c->kind & kind_schema) {
        if (!has_children) return;
        indent(out, c->depth);
        if (c->attributes.count) {
            zep_bas_bs_putc(out, '<');
            zep_bas_bs_puts(out, c->key ? c->key : "rdf:Description");
            zep_bas_xmp_save_tree_node_attribute(p, c);
        } else {
            zep_bas_bs_puts(out, "  <rdf:Description rdf:about=\"\" xmlns:");
            zep_bas_bs_puts(out, c->name ? c->name : "");
            zep_bas_bs_puts(out, "=\"");
            const char *uri = zep_bas_xmp_node_value(c);
            put_text(out, uri, std::strlen(uri), true);
            zep_bas_bs_putc(out, '"');
        }
        zep_bas_bs_write(out, ">\n", 2);
        save_children(p, c);
        indent(out, c->depth);
        close_tag(p, c->key ? c->key : "rdf:Description");
        return;
    }
    indent(out, c->depth);
    if (c->kind & kind_procinstr) {
        zep_bas_bs_write(out, "<?", 2);
        zep_bas_bs_puts(out, c->name ? c->name : "");
        zep_bas_bs_putc(out, ' ');
        zep_bas_bs_puts(out, v);
        zep_bas_bs_write(out, "?>\n", 3);
        return;
    }
    if (c->kind & kind_comment) {
        zep_bas_bs_puts(out, "<!-- ");
        zep_bas_bs_puts(out, v);
        zep_bas_bs_puts(out, " -->\n");
        return;
    }
    // May hold URI, separator and local name. Opening and closing tag both go through
    // bas_xmp_save_origin, so they get the same prefix.
    const char *qname = c->key ? c->key : (c->name ? c->name : "");
    zep_bas_bs_putc(out, '<');
    bas_xmp_save_origin(p, qname);
    zep_bas_xmp_save_tree_node_attribute(p, c);
    if (has_children) {
        zep_bas_bs_write(out, ">\n", 2);
        save_children(p, c);
        indent(out, c->depth);
    } else if (vlen == 0) {
        zep_bas_bs_write(out, "/>\n", 3);
        return;
    } else {
        zep_bas_bs_putc(out, '>');
        put_text(out, v, vlen, false);
        if (kept_break) indent(out, c->depth);
    }
    close_tag(p, qname);
}

void save_children(bas_xmp_packet *p, bas_xmp_node *node) {
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        // A removed or inactive node takes its whole subtree with it, since its children are
        // reached only through save_node.
        if (!c || (c->kind & kind_removed) || (c->role & role_inactive)) continue;
        save_node(p, c);
    }
}

// The local part of a name: behind the separator, else behind the colon.
const char *local_part(const char *name) {
    // The separator must be looked for first, because the URI before it usually holds a colon of
    // its own.
    if (const char *sep = std::strchr(name, XMP_NS_SEP)) return sep + 1;
    if (const char *colon = std::strchr(name, ':')) return colon + 1;
    return name;
}

bool is_declaration(const char *name) { return std::strncmp(name, "xmlns", 5) == 0; }

bool in_use(const bas_xmp_packet *p, const char *uri) {
    if (!uri) return false;
    for (uint32_t i = 0; i < p->schemas_in_use.count; ++i)
        if (std::strcmp(p->schemas_in_use.items[i], uri) == 0) return true;
    return false;
}

}  // namespace

void zep_bas_xmp_split_origin(bas_xmp_packet *p, const char *qname) {
    if (qname && std::strchr(qname, XMP_NS_SEP)) bas_xmp_split_name(p, qname);
}

const char *zep_bas_xmp_get_prefix_for_saved_uri(bas_xmp_packet *p, const char *uri) {
    if (!p || !uri) return "";
    const char *prefix = bas_xmp_prefix_of_uri(p, uri, nullptr);
    return prefix ? prefix : "";
}

// Writes a name stored as URI, separator and local part in the form prefix:local. Names without a
// separator go out as they are, and a URI without a known prefix leaves the bare local part.
void bas_xmp_save_origin(bas_xmp_packet *p, const char *qname) {
    bas_bs *out = p->packet_text;
    const char *sep = qname ? std::strchr(qname, XMP_NS_SEP) : nullptr;
    if (!sep) {
        if (qname) zep_bas_bs_puts(out, qname);
        return;
    }
    // the newest entry decides, also when it has no prefix
    const size_t ul = static_cast<size_t>(sep - qname);
    for (uint32_t i = p->schema_uris.count; i-- > 0;) {
        const xmp_ns_pair &e = p->schema_uris.items[i];
        // The length must match too, as the URI in qname has no terminator of its own and an entry
        // could merely begin with it.
        if (std::strlen(e.uri) != ul || std::strncmp(e.uri, qname, ul) != 0) continue;
        if (e.prefix && *e.prefix) {
            zep_bas_bs_puts(out, e.prefix);
            zep_bas_bs_putc(out, ':');
        }
        break;
    }
    zep_bas_bs_puts(out, sep + 1);
}

void zep_bas_xmp_save_tree_node_attribute(bas_xmp_packet *p, bas_xmp_node *node) {
    if (!node || node->kind == 0 || !node->attributes.count) return;
    bas_bs *out = p->packet_text;
    const bool description = node->key && std::strcmp(node->key, "rdf:Description") == 0;
    // names as written, each followed by a line feed: "about" and
    // "rdf:about" (or two names of one namespace) must not both be written
    bas_bs_holder seen(zep_bas_bs_new(p->core));
    for (uint32_t i = 0; i < node->attributes.count; ++i) {
        const xmp_attribute &a = node->attributes.items[i];
        const char *value = a.value ? a.value : "";
        const bool about = std::strcmp(a.name, "about") == 0 ||
                           (std::strchr(a.name, XMP_NS_SEP) && std::strcmp(local_part(a.name), "about") == 0);
        const bool declaration = description && is_declaration(a.name) && std::strchr(a.name, ':');
        // a declaration nobody uses is left out
        if (declaration && !in_use(p, a.value)) continue;
        // The name is written first and compared afterwards in its final form; mark lies before
        // the blank, so cutting back to it removes both. With about and then rdf:about, both come
        // out as the 9 bytes rdf:about, and the second is cut.
        const size_t mark = zep_bas_bs_length(out);
        zep_bas_bs_putc(out, ' ');
        if (about)
            zep_bas_bs_puts(out, "rdf:about");
        else if (!description && std::strchr(a.name, XMP_NS_SEP))
            bas_xmp_save_origin(p, a.name);
        else
            zep_bas_bs_puts(out, a.name);
        // Points into out, so it is good only until the next write there; the comparison and the
        // copy into seen must come before the value is written.
        const char *written = zep_bas_bs_get_cptr(out) + mark + 1;
        const size_t wl = zep_bas_bs_length(out) - mark - 1;
        bool repeated = false;
        for (const char *q = zep_bas_bs_get_cptr(seen.get()); *q && !repeated;) {
            const char *e = std::strchr(q, '\n');
            repeated = static_cast<size_t>(e - q) == wl && std::memcmp(q, written, wl) == 0;
            q = e + 1;
        }
        if (repeated) {
            zep_bas_bs_shorten(out, mark);
            continue;
        }
        zep_bas_bs_write(seen.get(), written, wl);
        zep_bas_bs_putc(seen.get(), '\n');
        zep_bas_bs_write(out, "=\"", 2);
        put_text(out, value, std::strlen(value), true);
        zep_bas_bs_putc(out, '"');
    }
}

void zep_bas_xmp_save_header(bas_xmp_packet *p) {
    zep_bas_bs_puts(p->packet_text, packet_header);
    zep_bas_bs_putc(p->packet_text, '\n');
}

void zep_bas_xmp_save_tree_node(bas_xmp_packet *p, bas_xmp_node *node) {
    // Only what lies below node is written, so the root itself gives no element.
    if (node) save_children(p, node);
}

// Finishes the packet in a fixed order: dates into the tree, validation, then header, tree,
// padding and trailer into packet_text. The text is appended, so a second run needs
// zep_bas_xmp_rewrite_xmlpacket first, or the packet stands there twice.
void zep_bas_xmp_stop_packet(bas_xmp_packet *p, int, const char *date, int no_dates) {
    if (!no_dates && p->write_ids) {
        // Declared outside the inner block because date may point to it until both values are
        // added.
        char now[BAS_PDFDATE_SIZE];
        if (!date) {
            zep_bas_get_timestr(p->core, now, 0);
            date = now;
        }
        if (p->std_mode & 0x10000) zep_bas_xmp_add_value_to_packet(p, date_mode, "xmp", "ModDate", date, nullptr);
        zep_bas_xmp_add_value_to_packet(p, date_mode, "xmp", "MetadataDate", date, nullptr);
    }
    // After the dates, so they are validated too, and before the first byte of text.
    if (p->needs_validation) zep_bas_xmp_validate_packet(p);
    zep_bas_xmp_save_header(p);
    zep_bas_xmp_save_tree_node(p, p->root);
    // Padding leaves room to edit the packet in place, which the trailer announces with w; without
    // it, r marks the packet as read-only.
    if (p->pad_packet) {
        bas_bs *out = p->packet_text;
        // A line feed at 0, 100, 200 and so on gives rows of 99 blanks. The line feed after the
        // loop is not part of XMP_PADDING_LEN.
        for (int i = 0; i < XMP_PADDING_LEN; ++i) zep_bas_bs_putc(out, i % 100 == 0 ? '\n' : ' ');
        zep_bas_bs_putc(out, '\n');
        zep_bas_bs_puts(out, trailer_w);
    } else {
        zep_bas_bs_puts(p->packet_text, trailer_r);
    }
}

// The pointer is into packet_text and holds only until that text changes;
// zep_bas_xmp_copy_xmlpacket gives a copy the caller must free.
const char *zep_bas_xmp_get_xmlpacket(bas_xmp_packet *p, size_t *length) {
    if (length) *length = zep_bas_bs_length(p->packet_text);
    return zep_bas_bs_get_cptr(p->packet_text);
}

size_t zep_bas_xmp_copy_xmlpacket(bas_xmp_packet *p, char **out) {
    const size_t n = zep_bas_bs_length(p->packet_text);
    *out = zep_bas_strdup2(p->core, zep_bas_bs_get_cptr(p->packet_text), n);
    return n;
}

// Empties the text only; the tree stays, ready to be written again.
void zep_bas_xmp_rewrite_xmlpacket(bas_xmp_packet *p) { zep_bas_bs_shorten(p->packet_text, 0); }

size_t zep_bas_xmp_get_padding_len() { return XMP_PADDING_LEN; }
const char *zep_bas_xmp_get_trailer_r() { return trailer_r; }
const char *zep_bas_xmp_get_trailer_w() { return trailer_w; }

int zep_bas_xmp_has_utf8_xpacket_header(const char *text) {
    if (!text) return 0;
    // strncmp stops at a shorter text's terminator
    return std::strncmp(text, packet_header, XMP_PACKET_HEADER_LEN) == 0 ||
           std::strncmp(text, packet_header2, XMP_PACKET_HEADER_LEN) == 0;
}

const char *bas_xmp_metadata_stream_data(bas_xmp_packet *p, size_t *length) {
    if (!p) {
        *length = 0;
        return "";
    }
    return zep_bas_xmp_get_xmlpacket(p, length);
}

int64_t zep_bas_write_metadata(bas_output *out, int plain, int compress, const char *bytes,
                               size_t length, int64_t id, int gen, int64_t length_id,
                               int64_t *stream_length) {
    // plain leaves out encryption, so the metadata stays readable in an encrypted document.
    const int flags = (plain ? 0 : BAS_STREAM_ENCRYPT) | (compress ? BAS_STREAM_COMPRESS : 0);
    // With a length_id the dictionary refers to that object for its length. It is not written
    // here: the caller must do so with the count from *stream_length.
    const bool own_length = length_id > 0;
    id = zep_bas_begin_stream_obj(out, id, gen, own_length ? -1 : 0, flags);
    if (own_length) zep_bas_name_objref2(out, "/Length", length_id, gen);
    zep_bas_puts(out, "/Type/Metadata/Subtype/XML");
    zep_bas_begin_stream_data(out);
    if (length) zep_bas_write(out, bytes, length);
    int64_t n = 0;
    zep_bas_end_stream_obj(out, &n);
    if (stream_length) *stream_length = n;
    return id;
}

// Returns the stream's length, not its id, unlike zep_bas_write_metadata. The packet is never
// compressed, which lets tools find a plain one by scanning the file.
int64_t zep_bas_write_xmp_packet(bas_output *out, bas_xmp_packet *packet, int plain, int64_t id,
                                 int gen, int64_t length_id) {
    size_t length = 0;
    const char *text = bas_xmp_metadata_stream_data(packet, &length);
    int64_t n = 0;
    zep_bas_write_metadata(out, plain, 0, text, length, id, gen, length_id, &n);
    return n;
}
