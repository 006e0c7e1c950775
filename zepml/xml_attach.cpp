// Attachments of the trailer: the files embedded at document level (the
// EmbeddedFiles name tree) and in file attachment annotations. An embedded
// PDF document is written in full inside its Attachment element through a
// child handle that the library makes and deletes itself: no exported
// function runs on it, so that an error in the child can never reach the
// error handler and end the caller's process.
#include <algorithm>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_string.h"
#include "engine/zep_document.h"
#include "opath/opx_opath.h"
#include "zepml/xml_attach.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_interactive.h"
#include "zepml/xml_struct.h"

namespace zep_xml_detail {

namespace {

// A PDF embedding a PDF embedding a PDF stacks a handle, a document and a
// trailer per level; and one embedded file named by many attachments (at
// every level) multiplies the work. The depth is bounded, and so is the
// number of embedded documents under one top document, but for the files
// the top document itself names once.
constexpr int MAX_NESTING = 8;
constexpr int MAX_REPEATED = 1000;

bool is_string(imx_opath *ctx, const char *path) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", path)) == OPATH_STRING;
}

// The first of the UF and F entries of a file specification that is a
// string, copied (a getter's text lives until the next query); null when
// there is none.
char *file_name(bas_core *core, imx_opath *ctx, const char *spec) {
    for (const char *key : {"UF", "F"}) {
        const char *path = zep_bas_errprintf(core, "%s/%s", spec, key);
        bas_mem<char> copy{core, zep_bas_strdup(core, path, "xml_enum_doc_attachment")};
        if (!is_string(ctx, copy.get())) continue;
        const char *text = zep_imx_opath_getstr(ctx, "%s", copy.get());
        if (text && *text) return zep_bas_strdup(core, text, "xml_enum_doc_attachment");
    }
    return nullptr;
}

// annot is the annotation's path (objects[n] when it is a reference, so that
// no lookup walks the page's array again)
bool is_file_attachment(imx_opath *ctx, const char *annot) {
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/Subtype", annot)) != OPATH_NAME) return false;
    const char *subtype = zep_imx_opath_getstr(ctx, "%s/Subtype", annot);
    return subtype && std::strcmp(subtype, "FileAttachment") == 0;
}

int count_of(double v) {
    if (!(v >= 1)) return 0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// Whether the embedded file at spec looks like a PDF document: the open
// looks for "%PDF-" and eight more bytes in the first 32 KB; a file without
// them is not read any further.
bool pdf_head(imx_opath *ctx, const char *spec) {
    constexpr size_t HEAD = 32768;
    int len = 0;
    bool more = false;
    const char *head = zep_xml_read_stream(ctx, HEAD, &len, &more, "", "%s/EF/F", spec);
    if (more) {
        // the cut leaves the first HEAD bytes
        head = ctx->stream;
        len = static_cast<int>(ctx->stream_len);
    }
    if (!head || len <= 0) return false;
    const size_t n = static_cast<size_t>(len);
    for (size_t i = 0; i + 8 < n; ++i)
        if (std::memcmp(head + i, "%PDF-", 5) == 0) return true;
    return false;
}

// The error of a child handle as the error of the parent's core.
void take_child_error(bas_core *to, bas_core *from) {
    char msg[BAS_ERRBUF_SIZE];
    char api[64];
    zep_bas_snprintf_cut(from, msg, sizeof msg, "%s", zep_bas_get_errmsg(from));
    zep_bas_snprintf_cut(from, api, sizeof api, "%s", zep_bas_get_apiname(from));
    zep_bas_clone_errmsg(to, api, zep_bas_get_errnum(from), msg);
}

// Moves what the embedded document's record wrote into the shared output.
void drain(zep_xml_struct *x, zep_xml_struct *cx) {
    if (!cx || !cx->out) return;
    bas_file *f = cx->out;
    const size_t n = static_cast<size_t>(f->pos - f->data);
    if (n) zep_bas_fwrite(f->data, 1, n, x->out);
    zep_bas_freset(f, 0);
}

// The root record of a chain of embedded documents keeps the count of
// files written under it that the budget counts.
zep_xml_struct *root_of(zep_xml_struct *x) { return x->root ? x->root : x; }

// The Exception of an attachment that a limit stops.
void limit_reached(ZEP *p, zep_xml_struct *x, const char *what) {
    bas_core *core = x->core;
    zep_bas_set_errmsg(core, ZEP_E_EMBEDDED_LIMIT, what, nullptr, nullptr, nullptr);
    zep_xml_exception(p, x, XML_EXC_INNER);
    zep_bas_init_errnum(core);
}

}  // namespace

}  // namespace zep_xml_detail

using namespace zep_xml_detail;

void zep_clean_child_zep(ZEP *p) {
    if (!p || !p->child) return;
    ZEP *child = p->child;
    zep_clean_child_zep(child);
    p->child = nullptr;
    zep_delete_impl(child);
}

void xml_fill_doc_attachment(ZEP *p, zep_xml_struct *x, const char *data, size_t length) {
    bas_core *core = p->core;
    if (x->nesting >= MAX_NESTING) {
        limit_reached(p, x, zep_bas_errprintf(core, "%d levels", MAX_NESTING));
        return;
    }
    ZEP *c = zep_new_impl(nullptr, nullptr);
    if (!c) zep_bas_raise(core, BAS_E_NOMEM, "xml_fill_doc_attachment", sizeof(ZEP));
    p->child = c;
    bas_scope_exit clean{[&] { zep_clean_child_zep(p); }};
    bas_core *cc = c->core;

    int doc = -1;
    zep_xml_struct *cx = nullptr;
    bool notpdf = false;
    // each step runs inside a frame of the child's core; the parent's
    // output is written between them, by the parent
    auto step = [&](auto &&body) { return !zep_bas_try_all(cc, body); };
    bool ok = step([&] {
        if (p->options) {
            const char *all = zep_bas_detail::bs_data(p->options);
            const size_t n = zep_bas_bs_length(p->options);
            size_t at = 0;
            while (at < n) {
                const void *end = std::memchr(all + at, 0x04, n - at);
                const size_t stop = end ? static_cast<size_t>(static_cast<const char *>(end) - all) : n;
                if (stop > at) {
                    bas_mem<char> piece{cc, static_cast<char *>(zep_bas_malloc_impl(cc, stop - at + 1, "xml_fill_doc_attachment"))};
                    std::memcpy(piece.get(), all + at, stop - at);
                    piece.get()[stop - at] = 0;
                    zep_set_option_impl(c, piece.get());
                }
                at = stop + 1;
            }
        }
        c->parent_xml = x;
        // the memfile is named by the attachment's name up to its first dot;
        // a name from the file must not steer the open to a file on disk:
        // separators and bytes that file-name handling could convert
        // become '_', so that the open finds exactly this memfile
        bas_mem<char> name{cc, zep_bas_strdup(cc, x->attachname ? x->attachname : "", "xml_fill_doc_attachment")};
        if (char *dot = std::strchr(name.get(), '.'); dot && dot != name.get()) *dot = 0;
        for (char *q = name.get(); *q; ++q)
            if (*q == '/' || *q == '\\' || static_cast<unsigned char>(*q) < 0x20 || static_cast<unsigned char>(*q) >= 0x7F)
                *q = '_';
        if (!*name.get()) name.reset(zep_bas_strdup(cc, "attachment", "xml_fill_doc_attachment"));
        zep_bas__create_memfile(cc, name.get(), length ? data : "", length, "copy=false");
        doc = zep_open_document_impl(c, name.get(), 0, x->docoptions ? x->docoptions : "zepml={}");
        if (doc < 0) {
            if (zep_bas_get_errnum(cc) == BAS_E_APPEAR_FILE) {
                notpdf = true;
                return;
            }
            zep_bas_rethrow(cc);
        }
        cx = zep_xml_find_xml_struct(c, doc);
    });
    if (ok && !notpdf) drain(x, cx);
    int pages = 0;
    if (ok && !notpdf)
        ok = step([&] { pages = count_of(zep_imx_opath_getnum(zep_doc_opath(c, doc), "length:pages")); });
    for (int i = 1; ok && !notpdf && i <= pages; ++i) {
        ok = step([&] { zep__process_page(c, doc, i, cx->pageoptions ? cx->pageoptions : ""); });
        drain(x, cx);
    }
    if (ok && !notpdf) {
        ok = step([&] { zep__process_page(c, doc, 0, "zepml={trailer}"); });
        drain(x, cx);
    }
    if (ok && !notpdf) {
        ok = step([&] {
            // the record goes with the document
            cx = nullptr;
            zep_close_document_impl(c, doc);
            doc = -1;
        });
    }
    if (ok) return;
    // an error the child cannot keep: the caller gets it once the child is gone
    if (zep_bas_needs_rethrow(cc)) {
        take_child_error(core, cc);
        clean.release();
        zep_clean_child_zep(p);
        zep_bas_rethrow(core);
    }
    // the embedded Document ends where the child stopped, then the error
    if (cx) {
        zep_bas_try_all(cc, [&] { zep_xml_stop_all(c, cx); });
        drain(x, cx);
    }
    take_child_error(core, cc);
    zep_xml_exception(p, x, XML_EXC_INNER);
    zep_bas_init_errnum(core);
}

void xml_enum_doc_attachment(ZEP *p, zep_xml_struct *x) {
    bas_core *core = p->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    int ndoc = 0, npage = 0, pages = 0;
    if (zep_bas_try(core, [&] {
            ndoc = count_of(zep_imx_opath_getnum(ctx, "length:names/EmbeddedFiles"));
            pages = count_of(zep_imx_opath_getnum(ctx, "length:pages"));
            for (int pg = 0; pg < pages && npage == 0; ++pg) {
                const int n = count_of(zep_imx_opath_getnum(ctx, "length:pages[%d]/Annots", pg));
                if (n < 1) continue;
                zep_xml_annot_paths paths(p, x, pg);
                for (int i = 0; i < n && npage == 0; ++i)
                    if (is_file_attachment(ctx, paths.path(i))) ++npage;
            }
        })) {
        zep_xml_start_level(x, XML_Attachments, 1);
        zep_xml_exception(p, x, XML_EXC_INNER);
        zep_xml_stop_level(p, x);
        zep_bas_rethrow(core);
    }
    if (ndoc < 1 && npage < 1) return;
    bool started = false;
    auto start = [&] {
        if (!started) zep_xml_start_level(x, XML_Attachments, 1);
        started = true;
    };
    // the embedded file's bytes, and the rendering of a PDF among them;
    // every file but those the top document names once counts against the
    // budget (a portfolio of many files is written whole)
    bas_owner<bas_id_uset, zep_bas_id_uset_delete> written{core, zep_bas_id_uset_new(core, nullptr)};
    auto render = [&](const char *spec) {
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/EF/F", spec)) != OPATH_STREAM) return;
        const double id = zep_imx_opath_getnum(ctx, "opathid:%s/EF/F", spec);
        const bool again = id < 0 || !zep_bas_id_uset_insert(written.get(), static_cast<int64_t>(id));
        if (again || x->nesting > 0) {
            zep_xml_struct *root = root_of(x);
            if (root->embedded_count >= MAX_REPEATED) {
                limit_reached(p, x, zep_bas_errprintf(core, "%d embedded documents", MAX_REPEATED));
                return;
            }
            ++root->embedded_count;
        }
        // a file that is no PDF document is not rendered: its head tells
        if (!pdf_head(ctx, spec)) return;
        // the documents of one chain are held together while the innermost
        // is written: their bytes together stay within the bound
        zep_xml_struct *root = root_of(x);
        const size_t room = XML_EMBEDDED_MAX - std::min(root->embedded_held, XML_EMBEDDED_MAX);
        int len = 0;
        bool oversized = room == 0;
        const char *data = oversized ? nullptr : zep_xml_read_stream(ctx, room, &len, &oversized, "", "%s/EF/F", spec);
        if (oversized) {
            limit_reached(p, x, zep_bas_errprintf(core, "%lu bytes", static_cast<unsigned long>(XML_EMBEDDED_MAX)));
            return;
        }
        if (!data || len <= 0) return;
        const size_t held = static_cast<size_t>(len);
        root->embedded_held += held;
        bas_scope_exit release{[&] { root->embedded_held -= held; }};
        xml_fill_doc_attachment(p, x, data, held);
    };
    // one Attachment element: page 0 for the document level
    auto attachment = [&](const char *spec, int page) {
        start();
        zep_xml_start_level(x, XML_Attachment, 0);
        zep_xml_write(x, " name=\"");
        zep_xml_write_valid(x, x->attachname);
        if (page > 0)
            zep_xml_printf(x, "\" level=\"page\" pagenumber=\"%d\"", page);
        else
            zep_xml_write(x, "\" level=\"document\"");
        zep_xml_finalize_current_level_attr(x);
        render(spec);
        zep_xml_stop_level(p, x);
    };
    auto set_name = [&](char *name) {
        zep_bas_free(core, x->attachname);
        x->attachname = name;
    };
    if (zep_bas_try(core, [&] {
            for (int i = 0; i < ndoc; ++i) {
                bas_mem<char> spec{core, zep_bas_strdup(core, zep_bas_errprintf(core, "names/EmbeddedFiles[%d]", i),
                                                        "xml_enum_doc_attachment")};
                set_name(file_name(core, ctx, spec.get()));
                if (!x->attachname) {
                    zep_bas_logg_cond(core, 2, bas_lc_warning, "Invalid document attachment, ignored\n");
                    continue;
                }
                attachment(spec.get(), 0);
            }
            for (int pg = 0; pg < pages; ++pg) {
                const int n = count_of(zep_imx_opath_getnum(ctx, "length:pages[%d]/Annots", pg));
                if (n < 1) continue;
                zep_xml_annot_paths paths(p, x, pg);
                for (int i = 0; i < n; ++i) {
                    if (!is_file_attachment(ctx, paths.path(i))) continue;
                    bas_mem<char> spec{core, zep_bas_strdup(core, zep_bas_errprintf(core, "%s/FS", paths.path(i)),
                                                            "xml_enum_doc_attachment")};
                    set_name(file_name(core, ctx, spec.get()));
                    if (!x->attachname) {
                        zep_bas_logg_cond(core, 2, bas_lc_warning, "Invalid page attachment, ignored\n");
                        continue;
                    }
                    attachment(spec.get(), pg + 1);
                }
            }
            if (started) zep_xml_stop_level(p, x);
        })) {
        start();
        zep_xml_exception(p, x, XML_EXC_INNER);
        zep_xml_stop_level_branch(p, x, XML_Attachments);
        zep_bas_rethrow(core);
    }
}

void xml_hook_attachments(ZEP *p, zep_xml_struct *x) { xml_enum_doc_attachment(p, x); }
