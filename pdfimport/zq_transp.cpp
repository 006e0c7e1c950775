// The transparency check through object paths, and the annotation
// appearance lookup on the tokenizer.
#include "pdfimport/imx_transp.h"

#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_source.h"

namespace {

using zep_bas_detail::transp_cache;

// Objects whose resources were checked in this call. Any finding ends the
// call, so meeting one again can add nothing; without this a form or Type 3
// font naming itself, or a chain of objects naming the next twice, is
// walked until the path is full, quadratically or exponentially often.
struct visit_set {
    // opath ids are handed out one by one; larger ones are not tracked and
    // only the path length bounds them
    static constexpr int64_t max_id = int64_t{1} << 24;
    bas_core *core;
    unsigned char *bits = nullptr;
    int64_t size = 0;
    explicit visit_set(bas_core *c) : core(c) {}
    ~visit_set() { zep_bas_free(core, bits); }
    visit_set(const visit_set &) = delete;
    visit_set &operator=(const visit_set &) = delete;
    // true when id was met before; marks it otherwise
    bool seen(int64_t id) {
        if (id < 0 || id >= max_id) return false;
        if (id / 8 >= size) {
            int64_t n = size ? size : 64;
            while (n <= id / 8) n *= 2;
            bits = static_cast<unsigned char *>(zep_bas_realloc_impl(core, bits, static_cast<size_t>(n), "visit_set"));
            std::memset(bits + size, 0, static_cast<size_t>(n - size));
            size = n;
        }
        const auto mask = static_cast<unsigned char>(1u << (id % 8));
        if (bits[id / 8] & mask) return true;
        bits[id / 8] = static_cast<unsigned char>(bits[id / 8] | mask);
        return false;
    }
};

struct checker {
    imx_object *imx;
    imx_opath *ctx;
    bas_core *core;
    int with_annots;
    transp_cache &cache;
    visit_set &visited;
    // Below the first owner, owners are found by opath id, not by path: a
    // path such as "...XObject[5]/Resources" is read from the dictionary's
    // start for each entry, quadratic in the entries. The path still grows
    // as before, for the log and as the bound on the depth.
    bool by_id;
    int64_t owner;
    char path[IMX_TRANSP_PATH_SIZE];

    bool logg(int level) const { return zep_bas_logg_is_enabled(core, level, bas_lc_imx); }
    // The id ("opathid:" or "objectid:") of the object at fmt, or -1 when
    // it is no dictionary, array or stream: the queries refuse ids of
    // simple objects, and a file may put anything where an object belongs.
    int64_t id(const char *kind, const char *fmt, int64_t a, int64_t b) {
        char query[64];
        zep_bas_snprintf(core, query, sizeof query, "type:%s", fmt);
        const int t = static_cast<int>(zep_imx_opath_getnum(ctx, query, static_cast<int>(a), static_cast<int>(b)));
        if (t != OPATH_DICT && t != OPATH_ARRAY && t != OPATH_STREAM) return -1;
        zep_bas_snprintf(core, query, sizeof query, "%s%s", kind, fmt);
        return static_cast<int64_t>(zep_imx_opath_getnum(ctx, query, static_cast<int>(a), static_cast<int>(b)));
    }
    int type(const char *fmt, int64_t a) { return static_cast<int>(zep_imx_opath_getnum(ctx, fmt, static_cast<int>(a))); }
    double num(const char *fmt, int64_t a) { return zep_imx_opath_getnum(ctx, fmt, static_cast<int>(a)); }
    int64_t length_of(int64_t r) {
        const double len = zep_imx_opath_getnum(ctx, "length:objects[%d]", static_cast<int>(r));
        return len > 0 ? static_cast<int64_t>(len) : 0;
    }
    // Appends to the path at len; false when it does not fit.
    bool append(size_t len, const char *fmt, int a = 0, int b = 0, int c = 0) {
        const int n = zep_bas_snprintf_cut(core, path + len, sizeof path - len, fmt, a, b, c);
        return n >= 0 && static_cast<size_t>(n) < sizeof path - len;
    }
    // The opathid of the owner + suffix (the path already extended by it).
    int64_t owner_id(size_t len) {
        if (!by_id) return static_cast<int64_t>(zep_imx_opath_getnum(ctx, "opathid:%s", path));
        if (owner == -1) return -1;
        if (!path[len]) return owner;
        return static_cast<int64_t>(
            zep_imx_opath_getnum(ctx, "opathid:objects[%d]%s", static_cast<int>(owner), path + len));
    }
    // The opathid of the dictionary at the owner's path + suffix, or -1;
    // the path keeps the suffix (the caller cuts it at len again).
    int64_t dict_at(size_t len, const char *suffix) {
        if (!append(len, suffix)) return -1;
        const int64_t r = owner_id(len);
        if (r == -1 || type("type:objects[%d]", r) != OPATH_DICT) return -1;
        return r;
    }

    bool extgstates(size_t len, char tag, unsigned level, bool at_path);
    bool check(size_t len, char tag, unsigned level);
    bool xobjects(size_t len, char tag, unsigned level);
    bool fonts(size_t len, char tag, unsigned level);
    bool patterns(size_t len, char tag, unsigned level);
    bool annots(size_t len, char tag, unsigned level);
    // Checks the object child() gives (opath id, asked once the path is
    // extended by fmt); the path is cut back to its length before the call.
    template <class Child>
    bool recurse(char tag, unsigned level, Child child, const char *fmt, int a, int b = 0, int c = 0) {
        const size_t here = std::strlen(path);
        bool found = false;
        int64_t id = -1;
        if (append(here, fmt, a, b, c) && !visited.seen(id = child())) {
            const bool was_by_id = by_id;
            const int64_t was_owner = owner;
            by_id = true;
            owner = id;
            found = check(std::strlen(path), tag, level + 1);
            by_id = was_by_id;
            owner = was_owner;
        }
        path[here] = 0;
        return found;
    }
    // The opathid of objects[r][i] (a container).
    int64_t entry_id(int64_t r, int64_t i) {
        return static_cast<int64_t>(
            zep_imx_opath_getnum(ctx, "opathid:objects[%d][%d]", static_cast<int>(r), static_cast<int>(i)));
    }
};

bool checker::extgstates(size_t len, char tag, unsigned level, bool at_path) {
    const int64_t r = dict_at(len, at_path ? "" : "/Resources/ExtGState");
    if (r == -1) return false;
    // a shading pattern's /ExtGState is one graphics state, not a
    // resource dictionary of them
    const int64_t count = at_path ? 1 : length_of(r);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t d = at_path ? r : id("opathid:", "objects[%d][%d]", r, i);
        if (d == -1) continue;
        const int ii = static_cast<int>(i);
        if (type("type:objects[%d]/SMask", d) == OPATH_DICT) {
            if (logg(1)) zep_bas_logg(core, "\tFound transparency: %c1: %s[%d]/SMask=dict, level=%u\n", tag, path, ii, level);
            return true;
        }
        if (type("type:objects[%d]/ca", d) == OPATH_NUMBER) {
            const double ca = num("objects[%d]/ca", d);
            if (ca < 1) {
                if (logg(1)) zep_bas_logg(core, "\tFound transparency: %c2: %s[%d]/ca=%g, level=%u\n", tag, path, ii, ca, level);
                return true;
            }
        }
        if (type("type:objects[%d]/CA", d) == OPATH_NUMBER) {
            const double ca = num("objects[%d]/CA", d);
            if (ca < 1) {
                if (logg(1)) zep_bas_logg(core, "\tFound transparency: %c3: %s[%d]/CA=%g, level=%u\n", tag, path, ii, ca, level);
                return true;
            }
        }
        if (type("type:objects[%d]/BM", d) == OPATH_NAME) {
            const char *bm = zep_imx_opath_getstr(ctx, "objects[%d]/BM", static_cast<int>(d));
            if (bm && std::strcmp(bm, "Normal") != 0 && std::strcmp(bm, "Compatible") != 0) {
                if (logg(1)) zep_bas_logg(core, "\tFound transparency: %c4: %s[%d]/BM=%s, level=%u\n", tag, path, ii, bm, level);
                return true;
            }
        }
    }
    return false;
}

bool checker::check(size_t len, char tag, unsigned level) {
    if (logg(3))
        zep_bas_logg(core, "\tChecking resources for transparency: rp='%s' rp_end=%u level=%u\n", path,
                     static_cast<unsigned>(len), level);
    if (len + IMX_TRANSP_PATH_HEADROOM > IMX_TRANSP_PATH_SIZE) {
        if (logg(3))
            zep_bas_logg(core, "\tStopping search for transparency, potential endless recursion  detected: level=%u\n",
                         level);
        return false;
    }

    // a shading pattern's graphics state is examined alone
    if (len >= 10 && std::strcmp(path + len - 9, "ExtGState") == 0) return extgstates(len, tag, level, true);
    const bool gs = extgstates(len, tag, level, false);
    path[len] = 0;
    if (gs) return true;
    if (xobjects(len, tag, level)) return true;
    path[len] = 0;
    if (fonts(len, tag, level)) return true;
    path[len] = 0;
    if (patterns(len, tag, level)) return true;
    path[len] = 0;
    if (!with_annots) return false;
    const bool an = annots(len, tag, level);
    path[len] = 0;
    return an;
}

bool checker::xobjects(size_t len, char tag, unsigned level) {
    int64_t r = dict_at(len, "/Resources/XObject");
    if (r != -1) {
        const int64_t count = length_of(r);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t n = id("objectid:", "objects[%d][%d]", r, i);
            if (n == -1) continue;
            const int state = cache.get(n);
            if (state == 2) {
                if (logg(1))
                    zep_bas_logg(core, "\tFound cache entry that Form XObject with PDF object id %d has transparency\n",
                                 static_cast<int>(n));
                return true;
            }
            if (state == 1) {
                if (logg(3))
                    zep_bas_logg(core,
                                 "\tFound cache entry that Form XObject with PDF object id %d has no transparency\n",
                                 static_cast<int>(n));
                continue;
            }
            bool found = false;
            if (type("type:objects[%d]/Subtype", n) == OPATH_NAME) {
                const char *sub = zep_imx_opath_getstr(ctx, "objects[%d]/Subtype", static_cast<int>(n));
                const int ii = static_cast<int>(i);
                if (sub && std::strcmp(sub, "Image") == 0) {
                    if (type("type:objects[%d]/SMask", n) == OPATH_STREAM) {
                        if (logg(1))
                            zep_bas_logg(core, "\tFound transparency: %c5: %s[%d]/SMask=stream level=%u\n",
                                         tag, path, ii, level);
                        found = true;
                    } else if (type("type:objects[%d]/SMaskInData", n) == OPATH_NUMBER) {
                        const double v = num("objects[%d]/SMaskInData", n);
                        if (v > 0) {
                            if (logg(1))
                                zep_bas_logg(core, "\tFound transparency: %c6: %s[%d]/SMaskInData=%f, level=%d\n",
                                             tag, path, ii, v, static_cast<int>(level));
                            found = true;
                        }
                    }
                } else if (sub && std::strcmp(sub, "Form") == 0) {
                    found = recurse('B', level, [&] { return entry_id(r, i); }, "[%d]", ii);
                }
            }
            cache.set(n, found ? 2 : 1);
            if (found) return true;
        }
    }
    return false;
}

bool checker::fonts(size_t len, char tag, unsigned level) {
    (void)tag;
    const int64_t r = dict_at(len, "/Resources/Font");
    if (r != -1) {
        const int64_t count = length_of(r);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t d = id("opathid:", "objects[%d][%d]", r, i);
            if (d == -1 || type("type:objects[%d]/Subtype", d) != OPATH_NAME) continue;
            const char *sub = zep_imx_opath_getstr(ctx, "objects[%d]/Subtype", static_cast<int>(d));
            if (sub && std::strcmp(sub, "Type3") == 0 &&
                recurse('C', level, [&] { return d; }, "[%d]", static_cast<int>(i)))
                return true;
        }
    }
    return false;
}

bool checker::patterns(size_t len, char tag, unsigned level) {
    (void)tag;
    const int64_t r = dict_at(len, "/Resources/Pattern");
    if (r != -1) {
        const int64_t count = length_of(r);
        for (int64_t i = 0; i < count; ++i) {
            const int64_t d = id("opathid:", "objects[%d][%d]", r, i);
            if (d == -1 || type("type:objects[%d]/PatternType", d) != OPATH_NUMBER) continue;
            const double pt = num("objects[%d]/PatternType", d);
            const int ii = static_cast<int>(i);
            if (pt == 1 && recurse('D', level, [&] { return d; }, "[%d]", ii)) return true;
            if (pt == 2 &&
                recurse('D', level,
                        [&] {
                            return static_cast<int64_t>(
                                zep_imx_opath_getnum(ctx, "opathid:objects[%d]/ExtGState", static_cast<int>(d)));
                        },
                        "[%d]/ExtGState", ii))
                return true;
        }
    }
    return false;
}

bool checker::annots(size_t len, char tag, unsigned level) {
    if (!append(len, "/Annots")) return false;
    const int64_t r = owner_id(len);
    if (r == -1 || type("type:objects[%d]", r) != OPATH_ARRAY) return false;
    const int64_t count = length_of(r);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t f = id("opathid:", "objects[%d][%d]", r, i);
        if (f == -1) continue;
        const int ii = static_cast<int>(i);
        if (type("type:objects[%d]/CA", f) == OPATH_NUMBER) {
            const double ca = num("objects[%d]/CA", f);
            if (ca < 1) {
                if (logg(1))
                    zep_bas_logg(core, "\tFound transparency: %c7: %s[%d]/CA=%f, level=%d\n", tag, path, ii, ca,
                                 static_cast<int>(level));
                return true;
            }
        }
        if (type("type:objects[%d]/AP", f) != OPATH_DICT) continue;
        const double aplen = zep_imx_opath_getnum(ctx, "length:objects[%d]/AP", static_cast<int>(f));
        const int64_t entries = aplen > 0 ? static_cast<int64_t>(aplen) : 0;
        for (int64_t j = 0; j < entries; ++j) {
            const int jj = static_cast<int>(j);
            const int64_t m = id("opathid:", "objects[%d]/AP[%d]", f, j);
            // the file decides whether an entry has an id: one without is
            // passed over, as everywhere else in the check
            if (m == -1) continue;
            const int mt = type("type:objects[%d]", m);
            if (mt == OPATH_DICT) {
                const int64_t states = length_of(m);
                for (int64_t k = 0; k < states; ++k) {
                    const int64_t s = id("opathid:", "objects[%d][%d]", m, k);
                    if (s == -1 || type("type:objects[%d]", s) != OPATH_STREAM) continue;
                    if (recurse('E', level, [&] { return s; }, "[%d]/AP[%d][%d]", ii, jj, static_cast<int>(k))) return true;
                }
            } else if (mt == OPATH_STREAM) {
                if (recurse('E', level, [&] { return m; }, "[%d]/AP[%d]", ii, jj)) return true;
            }
        }
    }
    return false;
}

}  // namespace

int zep_imx_check_resources_for_transparency(imx_object *imx, imx_opath *ctx, int with_annots, const char *path,
                                             size_t path_len, char tag) {
    bas_core *core = imx->core;
    transp_cache cache(core, zep_imx_src_get_props(imx)->xref_size);
    if (path_len + IMX_TRANSP_PATH_HEADROOM > IMX_TRANSP_PATH_SIZE) return 0;
    int result = 0;
    visit_set visited(core);
    checker ck{imx, ctx, core, with_annots, cache, visited, false, -1, {}};
    std::memcpy(ck.path, path, path_len);
    ck.path[path_len] = 0;
    const bool failed = zep_bas_try(core, [&] { result = ck.check(path_len, tag, 0) ? 1 : 0; });
    if (!failed) return result;
    if (zep_imx_opath_is_parsing_exception(core)) {
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
        zep_bas_logg_cond(core, 1, bas_lc_imx,
                          "\tEncountered PDF parsing error while trying to determine use of transparency, assuming "
                          "that no transparency is present\n");
        return 0;
    }
    zep_bas_rethrow(core);
}

int zep_imx_pg_has_transparency(imx_object *imx, imx_opath *ctx, int page, int with_annots) {
    char path[32];
    const int len = zep_bas_snprintf(imx->core, path, sizeof path, "pages[%d]", page);
    return zep_imx_check_resources_for_transparency(imx, ctx, with_annots, path, static_cast<size_t>(len), 'A');
}

// ---------------------------------------------------------------------------
// Annotation appearances

int zep_imx_goto_annot_appearance_stream(imx_object *imx, bas_rect *rect, bas_matrix *matrix, bas_rect *box) {
    bas_core *core = imx->core;
    imx_fileloc annot;
    zep_imx_src_get_loc(imx, &annot);
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_imx)) zep_imx_logg_loc(imx, &annot, "\tChecking annotation (", ")\n");
    auto ignore = [&](const char *why) {
        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) zep_imx_logg_loc(imx, &annot, why, ")\n");
        return 0;
    };

    // the four entries read below, found in one pass over the dictionary;
    // where the pass cannot stand for the searches, each searches as before
    static const char *const keys[4] = {"Rect", "F", "AS", "AP"};
    imx_fileloc at[4];
    bool has[4] = {};
    imx_value_shape shape[4] = {};
    bool noted = false;
    if (zep_bas_try(core, [&] { noted = zep_imx_src_find_keys(imx, keys, 4, at, has, shape); })) {
        zep_imx_src_recover(imx);
        zep_bas_init_errnum(core);
        noted = false;
    }
    // Without /AP the answer is no appearance. The reads below can still
    // raise, but not when /Rect is absent or numbers only, /F absent or a
    // number and /AS absent: then they are left out (links are mostly so).
    if (noted && !has[3] && !has[2] && (!has[0] || shape[0].numbers) &&
        (!has[1] || shape[1].kind == IMX_TK_INTEGER || shape[1].kind == IMX_TK_REAL) &&
        !zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
        return 0;
    auto lookup = [&](int i) -> int {
        zep_imx_src_set_loc(imx, &annot);
        if (!noted) return zep_imx_src_search_dict(imx, keys[i]);
        return has[i] ? zep_imx_src_take_value(imx, &at[i]) : 0;
    };

    if (!lookup(0)) return ignore("\tIgnoring annotation because of missing /Rect (");
    bas_rect r;
    // normalised; IMX_E_TOKEN_EXPECTED_FILE_4350 and
    // IMX_E_NUMERIC_VALUE_EXPECTED for a malformed one
    zep_imx_src_read_box(imx, &r);
    if (!(r.urx - r.llx > 0.001) || !(r.ury - r.lly > 0.001))
        return ignore("\tIgnoring annotation because of degenerated /Rect (");
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_imx))
        zep_bas_logg(core, "\t\tAnnotation normalized /Rect = %.2f %.2f %.2f %.2f\n", r.llx, r.lly, r.urx, r.ury);

    if (lookup(1)) {
        const unsigned flags = zep_imx_src_eat_uint(imx);
        if (zep_bas_logg_is_enabled(core, 2, bas_lc_imx)) zep_bas_logg(core, "\t\tAnnotation flags: %u\n", flags);
        if (flags & (1u | 2u | 32u)) return ignore("\tIgnoring annotation because it is invisible (");
    }

    // the state name is escaped so that "/", "[" or "#" in it stay part
    // of the last path component
    char path[1024] = "AP/N";
    if (lookup(2)) {
        int length = 0;
        zep_imx_src_deref(imx, nullptr);
        // a state that is no name leads nowhere
        const char *state = zep_imx_src_ctok(imx) == IMX_TK_NAME ? zep_imx_src_eat_name(imx, &length) : nullptr;
        const int n = state ? zep_bas_snprintf_cut(core, path, sizeof path, "AP/N/%q", state) : -1;
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) path[0] = 0;
    }
    zep_imx_src_set_loc(imx, &annot);
    // without an /AP entry the path cannot be found
    bool found = path[0] && (!noted || has[3]) && zep_imx_src_goto_path(imx, path);
    if (found) {
        zep_imx_src_deref(imx, nullptr);
        found = zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN;
    }
    if (!found) {
        if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx)) {
            zep_bas_logg(core, "\tIgnoring annotation because appearance dictionary is not found under '%s' ", path);
            zep_imx_logg_loc(imx, &annot, nullptr, ")\n");
        }
        return 0;
    }

    imx_fileloc appearance;
    zep_imx_src_get_loc(imx, &appearance);
    if (!zep_imx_src_search_dict(imx, "BBox"))
        return ignore("\tIgnoring annotation because required /BBox entry is missing in appearance stream dictionary (");
    bas_rect bbox;
    zep_imx_src_read_box(imx, &bbox);
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_imx))
        zep_bas_logg(core, "\t\tAnnotation /BBox = %.2f %.2f %.2f %.2f\n", bbox.llx, bbox.lly, bbox.urx, bbox.ury);
    bas_matrix m;
    zep_bas_identity_matrix(&m);
    zep_imx_src_set_loc(imx, &appearance);
    if (zep_imx_src_search_dict(imx, "Matrix")) zep_imx_src_read_matrix(imx, &m);

    bas_box in{{bbox.llx, bbox.lly}, {bbox.urx, bbox.ury}}, out;
    zep_bas_transform_box(&m, &in, &out);
    const bas_rect tab{out.ll.x, out.ll.y, out.ur.x, out.ur.y};
    if (zep_bas_logg_is_enabled(core, 2, bas_lc_imx))
        zep_bas_logg(core, "\t\tAnnotation TAB = %.2f %.2f %.2f %.2f\n", tab.llx, tab.lly, tab.urx, tab.ury);
    if (!(tab.urx - tab.llx > 0.001) || !(tab.ury - tab.lly > 0.001))
        return ignore("\tIgnoring annotation because transformed /BBox is degenerated (");

    zep_imx_src_set_loc(imx, &appearance);
    if (rect) *rect = r;
    if (matrix) *matrix = m;
    if (box) *box = tab;
    return 1;
}
