// Column gutters of a page, found before words are made: a white strip
// that runs down through many lines of one size, with the column's text
// starting at one x after it. A line that crosses such a gutter (columns
// drawn row by row across the page) is cut there into strips, whatever the
// gutter's width against the line's word gaps.
#ifndef ZEP_WORDFINDER_WF_GUTTERS_H
#define ZEP_WORDFINDER_WF_GUTTERS_H

#include <cstddef>

#include "core/bas_geom.h"

struct wf_context;

// Finds the gutters of the page's stored lines and notes, per line, where
// it is to be cut. Replaces what an earlier page noted.
void wf_find_gutters(wf_context *ctx);
// Whether line li is cut between ink ending at pright and a word starting
// at wleft (page x, upright lines only).
bool wf_gutter_cut_at(const wf_context *ctx, size_t li, double pright, double wleft);
// Whether a gutter of the page parts the two boxes: one lies before it,
// the other after it, both beside its lines.
bool wf_gutter_apart(const wf_context *ctx, const bas_rect &a, const bas_rect &b);
// Whether the two boxes stand on either side of a column gap of a table
// row that was cut for a cell wrapped below it.
bool wf_gutter_row_apart(const wf_context *ctx, const bas_rect &a, const bas_rect &b);
// Whether the gap from xl to xr between two columns of a grid, from ylo
// to yhi, is a gutter of running text down at least half of that height
// (two words a side are enough here: narrow columns of long words).
bool wf_gutter_between_columns(const wf_context *ctx, double xl, double xr, double ylo, double yhi);
// Whether one gutter (two words a side are enough) runs down from the
// upper box into the lower one, its white strip (x1 to x2) inside both
// across.
bool wf_gutter_runs_through(const wf_context *ctx, const bas_rect &up, const bas_rect &lo, double *x1, double *x2);
// Whether the two boxes stand in one column: beside the lines of a gutter
// of the page, and on one side of every gutter whose lines they reach.
bool wf_gutter_same_column(const wf_context *ctx, const bas_rect &a, const bas_rect &b);
// Whether the box stands beside the lines of a gutter of the page.
bool wf_gutter_beside(const wf_context *ctx, const bas_rect &a);
// Whether most of the page's words stand in columns of running text beside
// its gutters (found by wf_find_gutters).
bool wf_gutter_in_columns(const wf_context *ctx);
void wf_free_gutters(wf_context *ctx) noexcept;

#endif
