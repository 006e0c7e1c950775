// The page's white separators, found once before words are made: white
// strips that run down through a band of lines, wider than the word gaps
// of those lines, with the next column's text starting at one x after
// them. Every later pass that asks whether a column boundary lies
// somewhere asks this one record: line cutting, zone building and
// combining, the layout grid and the zone order.
#ifndef ZEP_WORDFINDER_WF_SEPARATORS_H
#define ZEP_WORDFINDER_WF_SEPARATORS_H

#include <cstddef>

#include "core/bas_geom.h"

struct wf_context;

// Finds the separators of the page's stored lines and notes, per line,
// where it is to be cut. Replaces what an earlier page noted.
void wf_find_separators(wf_context *ctx);
void wf_free_separators(wf_context *ctx) noexcept;
// Whether line li is cut between ink ending at pright and a word starting
// at wleft (page x, upright lines only).
bool wf_sep_cut_at(const wf_context *ctx, size_t li, double pright, double wleft);
// Whether a separator stands between the two boxes: one lies before its
// strip, the other after it, both beside its lines (a page column's
// gutter, or the column gap of a table row whose cell wraps below it).
bool wf_sep_between(const wf_context *ctx, const bas_rect &a, const bas_rect &b);
// Whether the hull of the two boxes reaches across a separator's strip
// beside its lines where neither box does: a zone grown over a gutter.
bool wf_sep_joins_across(const wf_context *ctx, const bas_rect &a, const bas_rect &b);
// The lowest baseline of the separators whose strips lie between x1 and
// x2, whose column after the strip starts above y and whose lines run on
// below it: a white band across the page at y is a gap of their columns
// (a paragraph gap beside a column that ended higher, or gaps of two
// columns that meet), not a break of the page. False when none does, when
// two of them have a gap on both sides there (the row gap of a table) or
// when another separator there ends just above y (a band of columns of
// its own).
bool wf_sep_runs_below(const wf_context *ctx, double x1, double x2, double y, double *ylo);
// Whether the gap from xl to xr between two columns of a grid, from ylo
// to yhi, is a separator down at least half of that height (narrow
// columns of long words count here).
bool wf_sep_between_columns(const wf_context *ctx, double xl, double xr, double ylo, double yhi);
// Whether the two boxes stand in one column: beside the lines of a
// separator, and on one side of every separator whose lines they reach.
bool wf_sep_same_column(const wf_context *ctx, const bas_rect &a, const bas_rect &b);
// Whether the box stands beside the lines of a separator.
bool wf_sep_beside(const wf_context *ctx, const bas_rect &a);
// Whether most of the page's words stand in columns of running text
// beside its separators.
bool wf_sep_in_columns(const wf_context *ctx);

// Tables whose cells wrap onto lines below: where the column starts of
// gutters side by side over the same lines fall into rows. The table
// (from 1) whose box holds the middle of box a; 0 for none.
int wf_sep_table_of(const wf_context *ctx, const bas_rect &a);
// Its columns and rows (0 for no such table).
size_t wf_sep_table_columns(const wf_context *ctx, int t);
size_t wf_sep_table_rows(const wf_context *ctx, int t);
// The hull of the ink of one of its cells; false for an empty cell.
bool wf_sep_table_cell(const wf_context *ctx, int t, size_t row, size_t col, bas_rect *cell);

// Wide gaps of lines.
// Whether the white from pright to wleft on line li parts it: a
// separator's strip runs through it (wf_sep_cut_at), or it is a gap as
// wide as a short band's gutter that the ink of no line just above or
// below enters before wleft, with running text on one side or the lines
// beside parted at the same column start.
bool wf_sep_parts_line(const wf_context *ctx, size_t li, double pright, double wleft);

// Local gutters. Whether the two boxes stand side by side with a white
// strip between them that the lines within reach above and below them
// (text of the given size) leave white, with ink beside it on both sides.
bool wf_sep_parts_locally(const wf_context *ctx, const bas_rect &a, const bas_rect &b, double size);
// Whether a separator runs down from the upper box through the white band
// below it into the lower one, its strip inside both across, and the two
// hold one band of columns beside it (lines on both sides in each, none
// crossing it): rows of a page of columns parted only by a white band.
bool wf_sep_columns_through(const wf_context *ctx, const bas_rect &up, const bas_rect &lo);
// Whether the lower box starts with a band over blocks of its own (a
// short band's strip running on down through the blocks below it), inside
// both boxes across, below one that heads the upper box: sections stacked
// one below the other, each with its headings over its columns, whose
// rows stay apart.
bool wf_sep_sections_apart(const wf_context *ctx, const bas_rect &up, const bas_rect &lo);

// Touching ink across a column start.
// Whether line li's ink that ends at pright and the ink after it starting
// at wleft (no gap between them) are two words: the next starts at a
// column start of a separator or a table beside the line.
bool wf_sep_parts_word(const wf_context *ctx, size_t li, double pright, double wleft);
// Whether wf_sep_parts_word may answer true on line li: some ink of the
// line is parted.
bool wf_sep_line_parted(const wf_context *ctx, size_t li);

// Zone order: whether a white strip as wide as a separator's runs down
// between the two boxes over the whole height they span together, entered
// by no line's ink, and, when it is narrower than two text sizes, the
// text after it starts at one x on a few lines (size: the boxes' text
// size).
bool wf_sep_white_between(const wf_context *ctx, const bas_rect &a, const bas_rect &b, double size);

// Lines running on between boxes that meet. Whether the two boxes meet
// across (no room for a separator's strip between them) and a baseline
// inside both runs on from the left box into the right one: the last ink
// of the left box on it is followed, nothing between, by the first ink of
// the right box, less than a wide gap apart (size: the boxes' text size).
// The left box's text is read first: pieces of one line set as two zones
// (display math beside its sentence).
bool wf_sep_runs_on(const wf_context *ctx, const bas_rect &a, const bas_rect &b, double size);

#endif
