// Single XMP values: each is built as a small tree and merged into the
// packet, as parsed text is.
#include "pdfsupport/bas_xmpvalue.h"

#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "pdfsupport/bas_xmlesc.h"
#include "pdfsupport/bas_xmpmerge.h"
#include "pdfsupport/bas_xmpparse.h"

namespace {

constexpr const char *pdfx_uri = "http://ns.adobe.com/pdfx/1.3/";
constexpr const char *xmp_uri = "http://ns.adobe.com/xap/1.0/";

// A core allocation released when the scope ends, also by an error.
struct owned_text {
    bas_core *core;
    char *text = nullptr;
    explicit owned_text(bas_core *c, char *t = nullptr) : core(c), text(t) {}
    ~owned_text() { zep_bas_free(core, text); }
    owned_text(const owned_text &) = delete;
    owned_text &operator=(const owned_text &) = delete;
};

struct owned_tree {
    bas_xmp_packet *p;
    bas_xmp_node *root = nullptr;
    ~owned_tree() { zep_bas_xmp_release_tree_node(p, root); }
};

// name="value" pairs separated by blanks, as attributes of the node.
void add_attribute_text(bas_xmp_packet *p, bas_xmp_node *node, const char *text) {
    // Both scratch buffers of the packet are overwritten here. For xml:lang="x-default" the name
    // is the text up to the equals sign, the value starts behind the opening quote and ends at the
    // closing one, and the scan goes on behind that.
    bas_bs *name = p->scratch_local;
    bas_bs *value = p->scratch_uri;
    const char *s = text;
    while (*s) {
        while (*s == ' ') ++s;
        const char *eq = std::strchr(s, '=');
        if (!*s || !eq) return;
        zep_bas_bs_shorten(name, 0);
        zep_bas_bs_write(name, s, static_cast<size_t>(eq - s));
        const char *v = eq + 1;
        const char *quote = std::strchr(v, '"');
        if (quote) v = quote + 1;
        const char *e = v;
        while (*e && *e != '"' && *e != ' ') ++e;
        zep_bas_bs_shorten(value, 0);
        zep_bas_bs_write(value, v, static_cast<size_t>(e - v));
        char *n = zep_bas_strdup(p->core, zep_bas_bs_get_cptr(name));
        owned_text hold(p->core, n);
        zep_bas_xmp_tree_node_add_attribute(p, node, n, zep_bas_bs_get_cptr(value));
        s = *e ? e + 1 : e;
    }
}

void merge_tree(bas_xmp_packet *p, bas_xmp_node *root) {
    // The flag is up only while the two merges run, and the scope exit clears it also when one of
    // them raises an error. The new tree goes into the packet's tree before that tree is merged
    // within itself.
    p->merge_state = 1;
    bas_scope_exit done{[p] { p->merge_state = 0; }};
    bas_xmp_merge_trees(p, p->root, root);
    bas_xmp_merge_tree_inside(p, p->root);
}

// Works on single UTF-16 units, so surrogates (0xD800 to 0xDFFF) fall outside every range. The
// colon is refused although XML allows it in names: the key is written behind a prefix, where a
// second colon would break the qualified name.
bool name_start(uint32_t u) {
    return (u >= 'A' && u <= 'Z') || u == '_' || (u >= 'a' && u <= 'z') || (u >= 0xC0 && u <= 0xD6) ||
           (u >= 0xD8 && u <= 0xF6) || (u >= 0xF8 && u <= 0x2FF) || (u >= 0x370 && u <= 0x37D) ||
           (u >= 0x37F && u <= 0x1FFF) || u == 0x200C || u == 0x200D || (u >= 0x2070 && u <= 0x218F) ||
           (u >= 0x2C00 && u <= 0x2FEF) || (u >= 0x3001 && u <= 0xD7FF) || (u >= 0xF900 && u <= 0xFDCF) ||
           (u >= 0xFDF0 && u <= 0xFFFD);
}

bool name_char(uint32_t u) {
    return name_start(u) || u == '-' || u == '.' || (u >= '0' && u <= '9') || u == 0xB7 ||
           (u >= 0x300 && u <= 0x36F) || u == 0x203F || u == 0x2040;
}

// One UTF-16 unit as UTF-8 (surrogates never reach here).
size_t put_utf8(char *out, uint32_t u) {
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

size_t put_replacement(char *out, uint32_t u) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The marker is U+2182 in UTF-8, which name_start itself accepts, and the hex digits pass
    // name_char, so the result is valid even at the start of a name, and validating it again
    // changes nothing. A blank (0x20) becomes the marker and 0020, 3 + 4 = 7 bytes.
    out[0] = '\xE2';
    out[1] = '\x86';
    out[2] = '\x82';
    for (int i = 0; i < 4; ++i) out[3 + i] = hex[(u >> (12 - 4 * i)) & 15];
    return 7;
}

}  // namespace

// Builds the smallest tree that holds the value (root, schema node, property) and lets merge_tree
// work it into p->root. A null key, a property not allowed in PDF/A or a prefix without a
// namespace ends the call with no value added and no result to tell the caller.
void zep_bas_xmp_add_value_to_packet(bas_xmp_packet *p, uint32_t mode, const char *prefix,
                                     const char *key, const char *value, const char *attrs) {
    if (!key) return;
    uint32_t extra = 0;
    if (!prefix) {
        if (p->pdfa_mode) return;
        prefix = "pdfx";
        zep_bas_xmp_add_schema(p, prefix, pdfx_uri);
        extra = kind_docinfo;
    }
    p->mode = mode;
    bas_xmp_types t{kind_text, 1};
    const char *local = key;
    // A row of the table renames the property and decides type and role alone; kind_docinfo from
    // above is then not added.
    if (const xmp_docinfo_property *row = zep_bas_xmp_find_property_by_key(key, prefix)) {
        local = row->property;
        t = {row->type, row->role};
    } else {
        zep_bas_xmp_find_standard_property(p, key, prefix, &t);
        t.type |= extra;
    }
    if (p->pdfa_mode && !(t.role & role_pdfa)) return;
    const char *uri = zep_bas_xmp_find_schema(p, prefix);
    // a prefix that names no namespace has nowhere to go
    if (!uri) return;
    zep_bas_xmp_set_schemas_uri(p, prefix, uri);

    // Declared before the first node is made, so an error in any later step still releases what
    // hangs from the root.
    owned_tree tree{p};
    const bas_xmp_node_init rinit{"root", "root", kind_root, 1};
    tree.root = bas_xmp_create_tree_node(p, nullptr, nullptr, nullptr, "root", "root", &rinit);
    const bas_xmp_node_init sinit{uri, uri, kind_schema, 1};
    bas_xmp_node *schema =
        bas_xmp_create_tree_node(p, tree.root, nullptr, nullptr, "rdf:Description", prefix, &sinit);
    schema->depth = 4;
    zep_bas_xmp_tree_node_add_attribute(p, schema, "about", "");
    {
        // For the prefix dc this makes the name xmlns:dc. The writer leaves the declaration out
        // unless its URI is listed in p->schemas_in_use.
        bas_bs *decl = p->scratch_local;
        zep_bas_bs_shorten(decl, 0);
        zep_bas_bs_puts(decl, "xmlns:");
        zep_bas_bs_puts(decl, prefix);
        owned_text name(p->core, zep_bas_strdup(p->core, zep_bas_bs_get_cptr(decl)));
        zep_bas_xmp_tree_node_add_attribute(p, schema, name.text, uri);
    }
    if (!(t.type & kind_container_mask)) {
        const bas_xmp_node_init init{local, value, t.type, t.role};
        bas_xmp_node *n = bas_xmp_create_tree_node(p, schema, schema, nullptr, nullptr, key, &init);
        if (attrs) add_attribute_text(p, n, attrs);
    } else {
        // A container takes three levels: the property without a value, the rdf box, and one
        // rdf:li that carries the value. With kind_alt and kind_langalt set and no attrs, that is
        // property, rdf:Alt, then rdf:li with xml:lang x-default.
        const bas_xmp_node_init init{local, nullptr, t.type, t.role};
        bas_xmp_node *n = bas_xmp_create_tree_node(p, schema, schema, nullptr, nullptr, key, &init);
        const char *box = (t.type & kind_alt) ? "rdf:Alt" : (t.type & kind_seq) ? "rdf:Seq" : "rdf:Bag";
        const bas_xmp_node_init cinit{local, nullptr, t.type & ~static_cast<uint32_t>(kind_array), 1};
        bas_xmp_node *c = bas_xmp_create_tree_node(p, n, schema, nullptr, box, key, &cinit);
        const bas_xmp_node_init iinit{local, value, kind_li, 1};
        bas_xmp_node *li = bas_xmp_create_tree_node(p, c, schema, nullptr, "rdf:li", key, &iinit);
        // Given attributes replace the default language rather than add to it, so a caller who
        // passes attrs for a language alternative must include xml:lang.
        if (attrs)
            add_attribute_text(p, li, attrs);
        else if (t.type & kind_langalt)
            zep_bas_xmp_tree_node_add_attribute(p, li, "xml:lang", "x-default");
    }
    merge_tree(p, tree.root);
}

// An entry goes one of three ways: forbidden keys are ignored, keys in key_table go to their own
// schema, and the rest become custom entries once zep_bas_xml_validate_key has made the key a
// valid XML name.
void zep_bas_xmp_add_DocInfo2metadata(bas_core *core, bas_xmp_packet *p, uint32_t mode,
                                      const char *key, const char *value, int dupflags) {
    static constexpr struct {
        const char *key, *prefix;
    } key_table[] = {{"Author", "dc"},  {"Creator", "xmp"}, {"Keywords", "pdf"},
                     {"Subject", "dc"}, {"Title", "dc"},    {"Trapped", "pdf"}};
    static constexpr const char *forbidden_keys[] = {"Producer",        "CreationDate",        "ModDate",
                                                     "GTS_PDFXVersion", "GTS_PDFXConformance", "ISO_PDFEVersion"};
    if (!key) return;
    // the copies are ours to free: never temporary memory
    const int flags = dupflags & ~static_cast<int>(BAS_DUP_TEMP);
    owned_text k(core, zep_bas_strdup_ext_c(core, key, flags));
    owned_text v(core, value ? zep_bas_strdup_ext_c(core, value, flags) : nullptr);
    // Runs before the null check, so a forbidden key without a value is ignored quietly, while
    // another key without one raises an error.
    for (const char *f : forbidden_keys)
        if (std::strcmp(k.text, f) == 0) return;
    if (!v.text) zep_bas_raise(core, BAS_E_BAD_VALUE_KEY, "NULL", k.text);
    // Gets the address of v.text since the text may be replaced, and the owner must free the new
    // one. The writer's put_text leaves references alone, so an &amp; made here is not escaped a
    // second time.
    zep_bas_xml_escape_value(core, &v.text, BAS_XML_REPLACE_INVALID | BAS_XML_ESCAPE_NEWLINES);
    for (const auto &row : key_table) {
        if (std::strcmp(k.text, row.key) != 0) continue;
        const bool lang = std::strcmp(row.key, "Title") == 0 || std::strcmp(row.key, "Subject") == 0;
        zep_bas_xmp_add_value_to_packet(p, mode, row.prefix, k.text, v.text, lang ? "xml:lang=\"x-default\"" : nullptr);
        return;
    }
    char *name = nullptr;
    zep_bas_xml_validate_key(core, k.text, std::strlen(k.text), &name);
    owned_text n(core, name);
    zep_bas_xmp_add_value_to_packet(p, mode, nullptr, n.text, v.text, nullptr);
}

// Turns a UTF-8 key into a valid XML name. On return *out is an allocation the caller must free,
// an empty string when the key is null, empty, too long or not convertible.
void zep_bas_xml_validate_key(bas_core *core, const char *key, size_t length, char **out) {
    // Eight bytes for each input byte and one for the terminator, both steps checked for overflow:
    // length 3 gives 25, while the worst case needs 3 * 7 + 1 = 22.
    const size_t size = zep_bas_size_add(core, zep_bas_size_mul(core, length, 8, "zep_bas_xml_validate_key"), 1,
                                         "zep_bas_xml_validate_key");
    *out = static_cast<char *>(zep_bas_malloc_impl(core, size, "zep_bas_xml_validate_key"));
    **out = 0;
    if (!key || length == 0 || length > INT32_MAX) return;
    char *utf16 = nullptr;
    int n16 = 0;
    bas_textformat fmt = bas_tf_utf16be;
    // No byte order mark is wanted: it would take the place of the first unit, the one that must
    // pass name_start.
    if (zep_bas_convert_string(core, bas_tf_utf8, 0, nullptr, nullptr, key, static_cast<int>(length), &fmt, nullptr,
                               &utf16, &n16, bas_cf_nobom, 0) != 0 ||
        !utf16)
        return;
    owned_text hold(core, utf16);
    const bool dump = zep_bas_logg_is_enabled(core, 3, bas_lc_xmp);
    // each UTF-8 byte gives at most one unit, each unit at most 7 bytes
    char *o = *out;
    const auto *u = reinterpret_cast<const unsigned char *>(utf16);
    const size_t units = static_cast<size_t>(n16) / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = static_cast<uint32_t>(u[2 * i] << 8 | u[2 * i + 1]);
        if (i == 0 ? name_start(unit) : name_char(unit)) {
            o += put_utf8(o, unit);
            continue;
        }
        if (dump) zep_bas_logg_hexdump(core, "converting bad key char", "", u + 2 * i, 2);
        o += put_replacement(o, unit);
        // The unit after a high surrogate is replaced with it, untested. A character beyond 16
        // bits, such as U+1F600, so gives two markers, with D83D and DE00.
        if (u[2 * i] >= 0xD8 && u[2 * i] <= 0xDB && i + 1 < units) {
            ++i;
            o += put_replacement(o, static_cast<uint32_t>(u[2 * i] << 8 | u[2 * i + 1]));
        }
    }
    *o = 0;
}

void zep_bas_xmp_check_key(bas_core *core, const char *key, size_t length) {
    // Rejects instead of repairing, unlike zep_bas_xml_validate_key: the first character that is
    // not printable ASCII, or is one of the five listed, raises an error. A null or empty key
    // passes.
    for (size_t i = 0; key && i < length; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        const bool printable = c > 0x20 && c < 0x7F;
        // The printable test must come first, because strchr also finds a zero character, as the
        // terminator.
        if (!printable || std::strchr("\"&'<>", c)) {
            char one[2] = {static_cast<char>(c), 0};
            zep_bas_raise(core, BAS_E_INVALID_CHARACTER_CUSTOM, one, key);
        }
    }
}

void zep_bas_xmp_add_xmpMM_history_entry(bas_xmp_packet *p, int count, uint32_t mode, const char *action,
                                         const char *agent, const char *parameters) {
    static constexpr char head[] =
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about=\"\"\n"
        " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
        " xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\">\n"
        "<xmpMM:History>\n"
        "<rdf:Seq>\n"
        "<rdf:li rdf:parseType=\"Resource\">\n"
        "<stEvt:action>%s</stEvt:action>\n"
        "<stEvt:softwareAgent>%s</stEvt:softwareAgent>\n";
    static constexpr char params[] = "<stEvt:parameters>%s</stEvt:parameters>\n";
    // %a receives a string here, unlike in the C library, so this format suits zep_bas_snprintf
    // only.
    static constexpr char tail[] =
        "<stEvt:when>%a</stEvt:when>\n"
        "</rdf:li>\n"
        "</rdf:Seq>\n"
        "</xmpMM:History>\n"
        "</rdf:Description>\n"
        "</rdf:RDF>\n";
    static constexpr size_t fmt_cap = sizeof head + sizeof params + sizeof tail;
    bas_core *core = p->core;
    // The entry is dated with the packet's ModifyDate, not the current time, so that date must be
    // in place before.
    const char *when = zep_bas_xmp_get_uniq_node_value(p, nullptr, "ModifyDate", xmp_uri);
    const bool with_params = parameters && *parameters;
    bas_bs_holder a(zep_bas_bs_new(core)), g(zep_bas_bs_new(core)), m(zep_bas_bs_new(core));
    if (action) zep_bas_xml_validate_text(a.get(), action, static_cast<ptrdiff_t>(std::strlen(action)), 0);
    if (agent) zep_bas_xml_validate_text(g.get(), agent, static_cast<ptrdiff_t>(std::strlen(agent)), 0);
    if (with_params)
        zep_bas_xml_validate_text(m.get(), parameters, static_cast<ptrdiff_t>(std::strlen(parameters)), 0);
    char fmt[fmt_cap];
    std::strcpy(fmt, head);
    // With count at 1 or more the element is written even when empty. The condition must match the
    // one before zep_bas_snprintf, or the arguments no longer line up with the format.
    if (with_params || count >= 1) std::strcat(fmt, params);
    std::strcat(fmt, tail);
    size_t size = std::strlen(fmt) + 8;
    size = zep_bas_size_add(core, size, zep_bas_bs_length(a.get()), "zep_bas_xmp_add_xmpMM_history_entry");
    size = zep_bas_size_add(core, size, zep_bas_bs_length(g.get()), "zep_bas_xmp_add_xmpMM_history_entry");
    size = zep_bas_size_add(core, size, zep_bas_bs_length(m.get()), "zep_bas_xmp_add_xmpMM_history_entry");
    size = zep_bas_size_add(core, size, when ? std::strlen(when) : 6, "zep_bas_xmp_add_xmpMM_history_entry");
    owned_text text(core, static_cast<char *>(zep_bas_malloc_impl(core, size, "zep_bas_xmp_add_xmpMM_history_entry")));
    int n;
    if (with_params || count >= 1)
        n = zep_bas_snprintf(core, text.text, size, fmt, zep_bas_bs_get_cptr(a.get()), zep_bas_bs_get_cptr(g.get()),
                             zep_bas_bs_get_cptr(m.get()), when);
    else
        n = zep_bas_snprintf(core, text.text, size, fmt, zep_bas_bs_get_cptr(a.get()), zep_bas_bs_get_cptr(g.get()),
                             when);
    // A failed call gives length 0 and a cut text its real length: with size 900 and n 950, 899
    // bytes are passed on.
    const size_t len = n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
    zep_bas_xmp_add_xml_to_packet(p, mode, text.text, len, "zep_bas_xmp_add_xmpMM_history_entry");
}
