// The page analysis driver, the node hierarchy it ends with, and the text
// chunks retrieval takes from that hierarchy.
#ifndef ZEP_WORDFINDER_WF_DRIVER_H
#define ZEP_WORDFINDER_WF_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wordfinder/wf_geom.h"
#include "wordfinder/wf_snip.h"

struct wf_context;
struct wf_word;
struct wf_snip;

// Kind bits of a hierarchy node.
enum wf_node_kind : int32_t {
    WF_NODE_WORD = 0x1,
    WF_NODE_DEHYPH_GROUP = 0x2,
    WF_NODE_WORD_HUGECAP = 0x4,
    WF_NODE_ZONE = 0x8,
    WF_NODE_PARA_START = 0x40,
    WF_NODE_PARA_RECORD = 0x80,
    WF_NODE_PARA_400 = 0x100,
    WF_NODE_PARA_100 = 0x200,
    WF_NODE_PARA_40 = 0x400,
    WF_NODE_TABLE = 0x2000,
    WF_NODE_IMAGE_ZONE = 0x100000,
    WF_NODE_PLAIN_WORD = 0x200000,
    WF_NODE_ANCHOR = 0x400000,
    WF_NODE_PAGE = 0x4000000,
    // consecutive words of the list whose nodes are made only when read
    // (data: a wf_detail::word_run); traversal hands out their nodes, and
    // wf_detail::make_word_nodes puts them in its place
    WF_NODE_WORD_RUN = 0x8000000
};

struct wf_struct_node;
struct wf_hierarchy;
struct wf_word_list;

namespace wf_detail {

// Records in blocks that never move; clear() keeps the blocks for the next
// page.
template <class T>
class stable_blocks {
public:
    static constexpr size_t BLOCK = 256;
    T *add(const T &v) {
        if (used_ == blocks_.size() * BLOCK) blocks_.push_back(std::make_unique<T[]>(BLOCK));
        T *p = &blocks_[used_ / BLOCK][used_ % BLOCK];
        *p = v;
        ++used_;
        return p;
    }
    size_t size() const { return used_; }
    void clear() noexcept { used_ = 0; }
    // Clears and frees the blocks past the first n.
    void trim(size_t n) noexcept {
        if (blocks_.size() > n) blocks_.resize(n);
        used_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t used_ = 0;
};

// Words first to first + count - 1 of the page's list, each of which would
// get a node of its own with no children: one node of kind
// WF_NODE_WORD_RUN stands for them all (a page of a million words keeps no
// million nodes).
struct word_run {
    wf_hierarchy *h;
    size_t first, count;
};
static_assert(sizeof(word_run) <= 24, "a run record stands for many word nodes; keep it small");

}  // namespace wf_detail

// The children of a node: one pointer to a block that holds their count
// and room ahead of them (null while there are none), so that a word node,
// which has none, spends 8 bytes on them rather than a vector's 24.
class wf_node_children {
public:
    wf_node_children() = default;
    wf_node_children(const wf_node_children &) = delete;
    wf_node_children &operator=(const wf_node_children &) = delete;
    wf_node_children(wf_node_children &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    wf_node_children &operator=(wf_node_children &&o) noexcept {
        if (this != &o) {
            release();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~wf_node_children() { release(); }

    size_t size() const { return p_ ? p_->size : 0; }
    bool empty() const { return size() == 0; }
    wf_struct_node **begin() const { return p_ ? p_->items() : nullptr; }
    wf_struct_node **end() const { return p_ ? p_->items() + p_->size : nullptr; }
    wf_struct_node *operator[](size_t i) const { return begin()[i]; }
    wf_struct_node *front() const { return begin()[0]; }
    wf_struct_node *back() const { return begin()[size() - 1]; }
    void push_back(wf_struct_node *n);
    void erase(wf_struct_node **at) noexcept;
    void clear() noexcept {
        if (p_) p_->size = 0;
    }
    // frees the block when no child is left
    void shrink_to_fit() noexcept {
        if (empty()) release();
    }

private:
    struct block {
        size_t size, room;
        wf_struct_node **items() { return reinterpret_cast<wf_struct_node **>(this + 1); }
    };
    static_assert(sizeof(block) % alignof(wf_struct_node *) == 0);
    block *p_ = nullptr;
    void release() noexcept;
};

// Readers walk down from the page node: a node keeps no link upwards.
struct wf_struct_node {
    int32_t flags;
    int32_t kind;
    int cursor;  // -1 not yet visited, else the child being visited
    // a word node's is its word's box (no pass moves a word once its node
    // is made: a page of a million words keeps no second copy), any other
    // node's one the node store keeps
    wf_box *box;
    void *data;
    wf_node_children children;
};

// The nodes of a page in blocks that never move. clear() puts the used
// nodes back to their first state and keeps the blocks, so that the next
// page fills them without allocating.
class wf_node_store {
public:
    static constexpr size_t BLOCK = 256;
    bool empty() const { return used_ == 0; }
    size_t size() const { return used_; }
    size_t blocks() const { return blocks_.size(); }
    wf_struct_node &front() { return blocks_[0][0]; }
    wf_struct_node &operator[](size_t i) { return blocks_[i / BLOCK][i % BLOCK]; }
    // The nodes in the order they were added.
    class iterator {
    public:
        iterator(wf_node_store *s, size_t i) : s_(s), i_(i) {}
        wf_struct_node &operator*() const { return (*s_)[i_]; }
        iterator &operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator &o) const { return i_ != o.i_; }

    private:
        wf_node_store *s_;
        size_t i_;
    };
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, used_); }
    // A node in its first state (all zero), as the last one.
    wf_struct_node &emplace_back();
    // A box that stays where it is until the store is cleared.
    wf_box *keep_box(const wf_box &b) { return boxes_.add(b); }
    wf_detail::word_run *keep_run(const wf_detail::word_run &r) { return runs_.add(r); }
    void clear() noexcept;
    // Clears and frees the blocks past the first n.
    void trim(size_t n) noexcept;

private:
    std::vector<std::unique_ptr<wf_struct_node[]>> blocks_;
    size_t used_ = 0;
    wf_detail::stable_blocks<wf_box> boxes_;
    wf_detail::stable_blocks<wf_detail::word_run> runs_;
};
// a node of every word outside a run, and of every word once the XML
// writer has them made
static_assert(sizeof(wf_struct_node) <= 40, "wf_struct_node grew: a page may hold one per word");

// A record of the current chunk: a glyph run, or a separator after the
// run `last`, whose record is that of a copy of the run made only when it
// is handed out; the separator's kind (1 to 3, the index of its text in the
// options) stands in the pointer's low bits.
class wf_chunk_rec {
public:
    static wf_chunk_rec run(wf_snip *s) { return wf_chunk_rec(reinterpret_cast<uintptr_t>(s)); }
    static wf_chunk_rec separator(const wf_snip *last, int kind) {
        return wf_chunk_rec(reinterpret_cast<uintptr_t>(last) | (static_cast<uintptr_t>(kind) & KIND));
    }
    // the run; null for a separator
    wf_snip *glyph() const { return (v_ & KIND) ? nullptr : reinterpret_cast<wf_snip *>(v_); }
    const wf_snip *last() const { return reinterpret_cast<const wf_snip *>(v_ & ~KIND); }
    int kind() const { return static_cast<int>(v_ & KIND); }

private:
    static constexpr uintptr_t KIND = 3;
    explicit wf_chunk_rec(uintptr_t v) : v_(v) {}
    uintptr_t v_;
};
static_assert(alignof(wf_snip) > 3, "a run's address keeps two low bits free");
static_assert(sizeof(wf_chunk_rec) == sizeof(void *), "a page in one chunk holds one per glyph run and word");

// A separator's origin (its run's end when it was put) and end (the end
// a copy of the run had), kept only when a run of the chunk was placed
// again after a separator had copied it; else both are read from the run
// when the record is handed out.
struct wf_chunk_sep {
    bas_vector at, end;
};

// The nodes of a page (they never move) and the state of retrieval.
struct wf_hierarchy {
    wf_node_store nodes;
    wf_struct_node *active = nullptr;
    // the page's word list, which word runs index
    const wf_word_list *words = nullptr;
    // the node of a run's word the last step (0) and the last peek (1)
    // handed out: valid until the next step or peek
    wf_struct_node runview[2];
    // the run the last step handed a word out of (null after a change of
    // the nodes): the cursors above it still lead to it
    wf_struct_node *steprun = nullptr;
    // glyph records of the current chunk, the separators' places when kept
    // (one for each separator of the chunk, in order) and the cursors of
    // zep_wf_get_ginfo
    std::vector<wf_chunk_rec> glyphs;
    std::vector<wf_chunk_sep> seps;
    bool keepseps = false;
    size_t gcursor = 0;
    size_t scursor = 0;
    wf_snip seprec{};  // the separator record handed out last
    int attempted = 0;  // the analysis ran (or failed) once
    std::string message;  // the reading-order decision's, empty when it ran
};

// The analysis of the page, once: 0, -1 when no zone could be built, else
// the hierarchy's result.
int zep_wf_acquire_page_words_list(wf_context *ctx);
// The boxes of the page's image objects (wf_images.cpp).
void zep_wf_acquare_image_objs(wf_context *ctx);

int zep_wf_create_internal_hierarchy(wf_context *ctx);
wf_struct_node *zep_wf_get_active_hierarchy_node_child(wf_struct_node *node, int advance);
wf_struct_node *zep_wf_get_active_hierarchy_node(wf_context *ctx, int advance);
// The word a step (advance 1) or a peek from the active node would come to
// when it is the next word of the run the last step was in, without its
// node; null when that run has none left or the last step came out of no
// run (then the walk finds the node).
wf_word *zep_wf_hierarchy_run_word(wf_hierarchy &h, int advance);
void zep_wf_construct_word_box(const wf_word *word, int first, int end, wf_box *box);
// For the XML output: every word's box widened by its glyph runs, and each
// paragraph record's box by its words when any of them grew.
void wf_set_word_boxes(wf_context *ctx);
void zep_wf_free_internal_hierarchy_node(wf_struct_node *node) noexcept;
void zep_wf_free_hierarchy(wf_context *ctx) noexcept;
int zep_wf_get_num_of_words(const wf_context *ctx);
wf_word *zep_wf_get_nth_word(const wf_context *ctx, int i);

// The message of the reading-order decision of the last analysis ("" when
// it ran), for tests and the log.
const char *zep_wf_skip_message(const wf_context *ctx);

#endif
