// The red-black tree behind the core's key sets, for other ordered maps of
// the library. A set type (core, compare, header, count fields) names its
// node and key types and three operations in a specialisation of
// zep_bas_detail::rb_traits:
//   using node = ...; using key = ...;
//   static int cmp(Set *, key a, key b);
//   static void init(Node *, key);       // a new node: key and payload
//   static void release(Set *, Node *);  // before the node is freed
// The header node carries no key, is black, has a null parent and both its
// children point to the root.
#ifndef ZEP_CORE_BAS_RBTREE_H
#define ZEP_CORE_BAS_RBTREE_H

#include "core/bas_contain.h"
#include "core/bas_core.h"

namespace zep_bas_detail {

template <class Set>
struct rb_traits;

template <class Set>
struct rbtree {
    using T = rb_traits<Set>;
    using Node = typename T::node;
    using Key = typename T::key;

    static void rotate_left(Set *s, Node *x) {
        Node *h = &s->header;
        Node *y = x->right;
        x->right = y->left;
        if (y->left) y->left->parent = x;
        y->parent = x->parent;
        if (x->parent == h)
            h->left = h->right = y;
        else if (x == x->parent->left)
            x->parent->left = y;
        else
            x->parent->right = y;
        y->left = x;
        x->parent = y;
    }

    static void rotate_right(Set *s, Node *x) {
        Node *h = &s->header;
        Node *y = x->left;
        x->left = y->right;
        if (y->right) y->right->parent = x;
        y->parent = x->parent;
        if (x->parent == h)
            h->left = h->right = y;
        else if (x == x->parent->right)
            x->parent->right = y;
        else
            x->parent->left = y;
        y->right = x;
        x->parent = y;
    }

    static int insert(Set *s, Node **out, Key key, const char *fn) {
        Node *h = &s->header;
        Node *x = h->left, *p = h;
        int r = 0;
        while (x) {
            r = T::cmp(s, key, x->key);
            if (r == 0) {
                if (out) *out = x;
                return 0;
            }
            p = x;
            x = r < 0 ? x->left : x->right;
        }
        Node *z = static_cast<Node *>(zep_bas_malloc_impl(s->core, sizeof(Node), fn));
        T::init(z, key);
        z->left = z->right = nullptr;
        z->parent = p;
        if (p == h) {
            z->color = BAS_RB_BLACK;
            h->left = h->right = z;
        } else {
            z->color = BAS_RB_RED;
            if (r < 0)
                p->left = z;
            else
                p->right = z;
            fixup(s, z);
        }
        s->count++;
        if (out) *out = z;
        return 1;
    }

    static void fixup(Set *s, Node *z) {
        Node *h = &s->header;
        while (z->parent != h && z->parent->color == BAS_RB_RED) {
            Node *p = z->parent;
            Node *g = p->parent;  // p is red, so it is not the root
            bool left = p == g->left;
            Node *u = left ? g->right : g->left;
            if (u && u->color == BAS_RB_RED) {
                p->color = BAS_RB_BLACK;
                u->color = BAS_RB_BLACK;
                g->color = BAS_RB_RED;
                z = g;
                continue;
            }
            if (left) {
                if (z == p->right) {
                    z = p;
                    rotate_left(s, z);
                    p = z->parent;
                }
                p->color = BAS_RB_BLACK;
                g->color = BAS_RB_RED;
                rotate_right(s, g);
            } else {
                if (z == p->left) {
                    z = p;
                    rotate_right(s, z);
                    p = z->parent;
                }
                p->color = BAS_RB_BLACK;
                g->color = BAS_RB_RED;
                rotate_left(s, g);
            }
        }
        h->left->color = BAS_RB_BLACK;
    }

    static int find(Set *s, Node **out, Key key) {
        Node *x = s->header.left;
        while (x) {
            int r = T::cmp(s, x->key, key);
            if (r == 0) {
                if (out) *out = x;
                return 1;
            }
            x = r < 0 ? x->right : x->left;
        }
        if (out) *out = nullptr;
        return 0;
    }

    static void destroy(Set *s, Node *n) noexcept {
        // both subtrees before the node; the recursion follows the left
        // spine, whose length is at most twice the black height
        while (n) {
            destroy(s, n->left);
            Node *r = n->right;
            T::release(s, n);
            zep_bas_free(s->core, n);
            n = r;
        }
    }

    static void clear(Set *s) noexcept {
        destroy(s, s->header.left);
        s->header.left = s->header.right = nullptr;
        s->count = 0;
    }

    static void del(Set *s) noexcept {
        if (!s) return;
        destroy(s, s->header.left);
        zep_bas_free(s->core, s);
    }

    static Node *next(Node *n) {
        if (!n->parent) {  // the header: the smallest key
            Node *x = n->left;
            if (!x) return n;
            while (x->left) x = x->left;
            return x;
        }
        if (n->right) {
            Node *x = n->right;
            while (x->left) x = x->left;
            return x;
        }
        Node *p = n->parent;
        while (p->parent && n == p->right) {
            n = p;
            p = p->parent;
        }
        return p;
    }

    static Node *prev(Node *n) {
        if (!n->parent) {  // the header: the largest key
            Node *x = n->right;
            if (!x) return n;
            while (x->right) x = x->right;
            return x;
        }
        if (n->left) {
            Node *x = n->left;
            while (x->right) x = x->right;
            return x;
        }
        Node *p = n->parent;
        while (p->parent && n == p->left) {
            n = p;
            p = p->parent;
        }
        return p;
    }
};

}  // namespace zep_bas_detail

#endif
