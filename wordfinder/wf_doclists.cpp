// The document-wide list records, kept in a ring of bounded size.
#include "wordfinder/wf_doclists.h"

#include "core/bas_string.h"
#include "core/bas_util.h"

// Keeps list records in a ring buffer in which age 0 is the newest. The ring starts empty and is
// allocated by the first append; once it holds ZEP_DOC_LISTS_MAX records, each append overwrites
// the oldest. Each record owns its text copy, which is freed when the record is dropped,
// relabelled or deleted with the ring.
struct zep_doc_lists {
    bas_core *core;
    zep_doc_list *ring;
    int capacity;  // grows by doubling up to ZEP_DOC_LISTS_MAX
    int start;     // index of the oldest record
    int count;
};

namespace wf_detail {
namespace {

constexpr const char *tag = "zep_wf_doc_lists";

bas_us *copy_text(bas_core *core, const bas_us *text) {
    return text ? zep_bas_us_new(core, zep_bas_detail::us_data(text), zep_bas_us_length(text)) : nullptr;
}

void grow(zep_doc_lists *l) {
    // Capacities run 16, 32 and so on to 8192, then 10000, since doubling 8192 would pass the
    // bound.
    const int cap = l->capacity == 0 ? 16 : (l->capacity > ZEP_DOC_LISTS_MAX / 2 ? ZEP_DOC_LISTS_MAX : 2 * l->capacity);
    auto *ring = static_cast<zep_doc_list *>(
        zep_bas_malloc_impl(l->core, zep_bas_size_mul(l->core, static_cast<size_t>(cap), sizeof(zep_doc_list), tag), tag));
    // Slots depend on the capacity, so records are laid out again from index 0, oldest first.
    // Record pointers handed out earlier die with the old ring.
    for (int i = 0; i < l->count; ++i) ring[i] = l->ring[(l->start + i) % l->capacity];
    zep_bas_free(l->core, l->ring);
    l->ring = ring;
    l->capacity = cap;
    l->start = 0;
}

}  // namespace
}  // namespace wf_detail

using namespace wf_detail;

zep_doc_lists *zep_wf_doc_lists_new(bas_core *core) {
    auto *l = static_cast<zep_doc_lists *>(zep_bas_calloc_impl(core, sizeof(zep_doc_lists), tag));
    l->core = core;
    return l;
}

void zep_wf_doc_lists_delete(zep_doc_lists *l) noexcept {
    if (!l) return;
    for (int i = 0; i < l->count; ++i) {
        bas_us *t = l->ring[(l->start + i) % l->capacity].text;
        if (t) zep_bas_us_delete(t);
    }
    zep_bas_free(l->core, l->ring);
    zep_bas_free(l->core, l);
}

int zep_wf_doc_lists_count(const zep_doc_lists *l) { return l ? l->count : 0; }

zep_doc_list *zep_wf_doc_lists_at(zep_doc_lists *l, int age) {
    if (!l || age < 0 || age >= l->count) return nullptr;
    // With capacity 10000, start 3 and count 10000, age 0 gives 10002 % 10000 = 2, the slot just
    // before the oldest.
    return &l->ring[(l->start + l->count - 1 - age) % l->capacity];
}

zep_doc_list *zep_wf_doc_lists_append(zep_doc_lists *l, int level, int kind, int fontid, double fontsize,
                                      const bas_us *text) {
    // the copy is made first: if it or the growth fails nothing has changed
    bas_us_holder copy{copy_text(l->core, text)};
    if (l->count == l->capacity && l->capacity < ZEP_DOC_LISTS_MAX) grow(l);
    if (l->count == l->capacity) {
        // full at the bound: the oldest record goes
        zep_doc_list &old = l->ring[l->start];
        if (old.text) zep_bas_us_delete(old.text);
        l->start = (l->start + 1) % l->capacity;
        --l->count;
    }
    zep_doc_list &r = l->ring[(l->start + l->count) % l->capacity];
    // The record takes over the copy only here, after the growth that could fail.
    r = zep_doc_list{level, kind, fontid, fontsize, copy.release()};
    ++l->count;
    return &r;
}

void zep_wf_doc_lists_set_label(zep_doc_lists *l, zep_doc_list *rec, int fontid, double fontsize,
                                const bas_us *text) {
    // Copying before the delete lets text be the record's own label.
    bas_us *copy = copy_text(l->core, text);
    if (rec->text) zep_bas_us_delete(rec->text);
    rec->text = copy;
    rec->fontid = fontid;
    rec->fontsize = fontsize;
}
