// The font record: initial values, release by the flag word (owned and
// borrowed arrays and names, file and image), the capacity rules of the
// growable arrays, and the font error block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bas_file.h"
#include "engine/zep_object.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_glrep.h"
#include "fonts/fnt_unicode.h"
#include "tests/support/zep_alloc.h"
#include "tests/support/zep_test.h"
#include "zep.h"

namespace {

// Holds one record, initialised before each test and cleaned up after it. Several tests clean it
// up themselves as well, so the fixture relies on cleanup being repeatable.
class FontRecord : public core_fixture {
protected:
    fnt_font font;
    void SetUp() override { zep_fnt_init_font(core, &font); }
    void TearDown() override { zep_fnt_cleanup_font(&font); }

    char *dup(const char *s) {
        size_t n = std::strlen(s) + 1;
        // The copy comes from the core's allocator because the record hands its names back to that
        // same core when it frees them.
        auto *p = static_cast<char *>(zep_bas_malloc_impl(core, n, "test"));
        std::memcpy(p, s, n);
        return p;
    }
};

TEST_F(FontRecord, InitialValues) {
    // the storage may hold anything before the record is initialised
    alignas(fnt_font) unsigned char raw[sizeof(fnt_font)];
    std::memset(raw, 0xA5, sizeof raw);
    // No constructor runs on this storage, so whatever init fails to write still shows the 0xA5
    // filling.
    auto *f = reinterpret_cast<fnt_font *>(raw);
    zep_fnt_init_font(core, f);
    // Turns each number into a double so that fields of different types fit one table. The
    // integers expected here are small enough to stay exact.
    auto D = [](auto v) { return static_cast<double>(v); };
    struct row {
        const char *field;
        double got;
        double want;
    } rows[] = {
        {"fonttype", D(f->fonttype), 11},
        {"charcoll", D(f->charcoll), 0},
        {"fontbbox llx", D(f->fontbbox[0]), -32767},
        {"fontbbox ury", D(f->fontbbox[3]), -32767},
        {"underline_position", D(f->underline_position), -100},
        {"underline_thickness", D(f->underline_thickness), 50},
        {"cap_height", D(f->cap_height), -32767},
        {"x_height", D(f->x_height), -32767},
        {"ascender", D(f->ascender), -32767},
        {"descender", D(f->descender), -32767},
        {"linegap", D(f->linegap), -32767},
        {"default_width", D(f->default_width), 250},
        {"weight", D(f->weight), 0},
        {"encoding", D(f->encoding), -7},
        {"codekind", D(f->codekind), -7},
        {"cmap_index", D(f->cmap_index), -1},
        {"fontmatrix a", D(f->fontmatrix.a), 1},
        {"fontmatrix d", D(f->fontmatrix.d), 1},
        {"fontmatrix e", D(f->fontmatrix.e), 0},
        {"size_scale", D(f->size_scale), 1.0},
        {"next_pua", D(f->next_pua), 0xE000},
        {"default_yadvance", D(f->default_yadvance), -1000},
        {"default_vorigin", D(f->default_vorigin), 880},
        {"descendant_id", D(f->descendant_id), -1},
        {"arrflags", D(f->arrflags), 0},
        {"glyph_count", D(f->glyph_count), 0},
        {"status1", D(f->status1), 0},
        {"pdffont", D(f->pdffont), 0},
    };
    for (const row &r : rows) EXPECT_EQ(r.got, r.want) << r.field;
    EXPECT_STREQ(f->format_name, "");
    EXPECT_EQ(f->core, core);
    EXPECT_FALSE(f->fontname || f->gid2uni || f->intervals || f->glyphnames);
    EXPECT_EQ(f->uvlists, nullptr);
    EXPECT_EQ(f->glreport, nullptr);
    for (uint8_t b : f->puabits) ASSERT_EQ(b, 0);
    // TearDown covers just the fixture's own record, so this one is released by hand.
    zep_fnt_cleanup_font(f);
}

TEST_F(FontRecord, CleanupReleasesEverythingAndCanRunTwice) {
    // The counts come first, since the arrays allocated below take their sizes from them.
    font.glyph_count = 10;
    font.cid_count = 20;
    font.fontname.reset(core, dup("Font"));
    font.psname.reset(core, dup("PS"));
    font.cmap_name.reset(core, dup("Identity-H"));
    // 0x10000 is among the bits, so the copied glyph name below is freed along with its array.
    // 0x40000 is left out, as this record has neither a file nor an image.
    zep_fnt_alloc_arrays(&font, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 |
                                    0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x10000 | 0x20000 |
                                    0x80000 | 0x200000 | 0x400000 | 0x800000 | 0x1000000);
    font.glyphnames[3] = dup("three");
    font.codenames[65] = dup("A");
    zep_fnt_new_uvlist(&font, nullptr)->count = 1;
    zep_fnt_glrep_insert_member(&font, 3, 0, "three", nullptr, 0, FNT_GR_NAME);
    // The bits stay set while the arrays are gone. The second cleanup, and the one in TearDown,
    // therefore meet set bits over null arrays and must cope with them.
    uint32_t flags = font.arrflags;
    zep_fnt_cleanup_font(&font);
    EXPECT_EQ(font.arrflags, flags);  // the flag word keeps its bits
    EXPECT_FALSE(font.fontname || font.psname || font.cmap_name || font.widths || font.gid2uni ||
                 font.pualist || font.direct || font.intervals || font.glyphnames ||
                 font.nameindex || font.codenames || font.cid2uni || font.pdfwidths ||
                 font.cidvmetrics || font.vmetrics || font.saved_code2uni);
    EXPECT_EQ(font.uvlists, nullptr);
    EXPECT_EQ(font.glreport, nullptr);
    zep_fnt_cleanup_font(&font);  // harmless: LSan and ASan see the rest
}

// Glyph names of the 0x20 array are freed singly only under 0x10000; a
// borrowed name freed by the record would be freed twice below.
TEST_F(FontRecord, OwnedAndBorrowedGlyphNames) {
    for (bool owned : {false, true}) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        f.glyph_count = 3;
        zep_fnt_alloc_arrays(&f, FNT_A_GLYPHNAMES | (owned ? FNT_A_OWN_GLYPHNAMES : 0u));
        // Kept in a local variable because cleanup drops the array, and in the borrowed round the
        // test still has to free the name.
        char *name = dup("alpha");
        f.glyphnames[1] = name;
        f.glyphnames[2] = ".notdef";  // never freed: constant unless owned
        // With the owning bit each name in the array is freed, so the literal must give way to an
        // allocated copy. Freeing the constant itself would be an error.
        if (owned) f.glyphnames[2] = dup(".notdef");
        zep_fnt_cleanup_font(&f);
        EXPECT_FALSE(f.glyphnames);
        if (!owned) zep_bas_free(core, name);
    }
}

// A view of a table the record does not own (bit clear) survives cleanup.
TEST_F(FontRecord, BorrowedTableIsNotFreed) {
    static const int32_t table[256] = {0, 0x20};
    // Attaching a view sets no flag bit, and the cleared bit is what tells cleanup to drop the
    // pointer without freeing it. The table is static, so a free would fail at once.
    font.code2uni.view(table, 256);
    zep_fnt_cleanup_font(&font);
    EXPECT_FALSE(font.code2uni);
    EXPECT_EQ(table[1], 0x20);
}

// Under 0x40000 an open file is closed (the image is the file's), else the
// image is freed; without the bit neither is touched.
TEST_F(FontRecord, FileAndImageUnderOwnershipBit) {
    // image_survives says who must free the image afterwards. In the first row the record closes
    // its file and leaves the image block alone, so the test frees it. In the second there is no
    // file, and the record frees the image itself.
    struct row {
        bool own, file, image;
        bool image_survives;
    } rows[] = {
        {true, true, true, true},
        {true, false, true, false},
        {false, false, true, true},
        {false, true, false, false},
    };
    for (const row &r : rows) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        if (r.own) f.arrflags |= FNT_A_OWN_FONTIMG;
        bas_file *file = r.file ? zep_bas_fopen_membuf(core, "font.ttf", 64) : nullptr;
        f.fontfile = file;
        auto *img = r.image ? static_cast<unsigned char *>(zep_bas_malloc_impl(core, 16, "test")) : nullptr;
        f.image = img;
        f.image_length = r.image ? 16 : 0;
        zep_fnt_cleanup_font(&f);
        // Both pointers are cleared whether or not the record owned what they pointed to.
        EXPECT_EQ(f.fontfile, nullptr);
        EXPECT_EQ(f.image, nullptr);
        // The test releases exactly what the record left. A wrong decision by cleanup would thus
        // appear as a leak or a double free.
        if (r.image_survives) zep_bas_free(core, img);
        if (file && !r.own) zep_bas_fclose(file);
    }
}

TEST_F(FontRecord, AllocArraysCapacityRules) {
    // A count above zero decides the size, even against a larger capacity: 5 and 40 give 5. With
    // count 0 a given capacity is used, as 30 gives 30. With both 0 a default applies: 50, 100 or
    // 1000, depending on the array.
    struct row {
        uint32_t bit;
        int32_t count, capacity;
        int32_t want;
    } rows[] = {
        {FNT_A_PUALIST, 0, 0, 50},       {FNT_A_PUALIST, 7, 0, 7},
        {FNT_A_PUALIST, 0, 30, 30},      {FNT_A_INTERVALS, 0, 0, 100},
        {FNT_A_INTERVALS, 5, 40, 5},     {FNT_A_PDFWIDTHS, 0, 0, 1000},
        {FNT_A_PDFWIDTHS, 0, 1200, 1200}, {FNT_A_CIDVMETRICS, 0, 0, 1000},
    };
    for (const row &r : rows) {
        fnt_font f;
        zep_fnt_init_font(core, &f);
        // Point at the count and capacity fields that belong to the row's bit, so one loop body
        // serves the four arrays. A row with a new bit needs a case in both switches, or it would
        // be tested as FNT_A_CIDVMETRICS.
        int32_t *count = nullptr, *cap = nullptr;
        size_t size = 0;
        switch (r.bit) {
        case FNT_A_PUALIST: count = &f.pua_count, cap = &f.pua_capacity; break;
        case FNT_A_INTERVALS: count = &f.interval_count, cap = &f.interval_capacity; break;
        case FNT_A_PDFWIDTHS: count = &f.pdfwidth_count, cap = &f.pdfwidth_capacity; break;
        default: count = &f.cidvm_count, cap = &f.cidvm_capacity; break;
        }
        *count = r.count;
        *cap = r.capacity;
        zep_fnt_alloc_arrays(&f, r.bit);
        switch (r.bit) {
        case FNT_A_PUALIST: size = f.pualist.size(); break;
        case FNT_A_INTERVALS: size = f.intervals.size(); break;
        case FNT_A_PDFWIDTHS: size = f.pdfwidths.size(); break;
        default: size = f.cidvmetrics.size(); break;
        }
        // The allocation writes the size it chose back into the capacity field, and the array must
        // have just that many elements.
        EXPECT_EQ(*cap, r.want) << r.bit << " " << r.count << " " << r.capacity;
        EXPECT_EQ(size, static_cast<size_t>(r.want));
        EXPECT_TRUE(f.arrflags & r.bit);
    }
}

// Growable arrays keep their content when resized; new room is zero.
TEST_F(FontRecord, ReallocKeepsContent) {
    // Count and capacity are both 0 here, so the array gets the default 1000 entries and 999 is
    // its last index.
    zep_fnt_alloc_arrays(&font, FNT_A_PDFWIDTHS);
    font.pdfwidths[999] = 777;
    // The new size is requested through the capacity field, which has to be raised before the
    // call.
    font.pdfwidth_capacity = 3000;
    zep_fnt_realloc_arrays(&font, FNT_A_PDFWIDTHS);
    EXPECT_EQ(font.pdfwidths[999], 777);
    EXPECT_EQ(font.pdfwidths[2999], 0);
    font.cid_count = 4;
    zep_fnt_alloc_arrays(&font, FNT_A_CID2GID);
    font.cid2gid[3] = 9;
    // This array has no capacity of its own and follows cid_count, so growing it means changing
    // the count first.
    font.cid_count = 8;
    zep_fnt_realloc_arrays(&font, FNT_A_CID2GID);
    EXPECT_EQ(font.cid2gid.size(), 8u);
    EXPECT_EQ(font.cid2gid[3], 9);
    EXPECT_EQ(font.cid2gid[7], 0);
}

TEST_F(FontRecord, PurgeResetsForReuse) {
    font.glyph_count = 4;
    // The owning bit is set here but is not passed to the purge below. The purge must find it in
    // arrflags to know that the name is to be freed.
    zep_fnt_alloc_arrays(&font, FNT_A_GID2UNI | FNT_A_INTERVALS | FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES);
    font.gid2uni[1] = 0x41;
    font.real_unicode_count = 1;
    font.next_pua = 0xE123;
    font.puabits[0] = 1;
    font.interval_count = 3;
    font.max_unicode = 0x5000;
    font.glyphnames[2] = dup("b");
    zep_fnt_purge_arrays(&font, FNT_A_GID2UNI | FNT_A_INTERVALS | FNT_A_GLYPHNAMES);
    // The array can still be read after the purge: its content is reset to zero but its storage
    // stays, ready for the next use.
    EXPECT_EQ(font.gid2uni[1], 0);
    EXPECT_EQ(font.real_unicode_count, 0);
    // The private-use counter goes back to its initial value together with the bits in puabits, so
    // a reused record hands out the same values as a new one.
    EXPECT_EQ(font.next_pua, 0xE000);
    EXPECT_EQ(font.puabits[0], 0);
    EXPECT_EQ(font.interval_count, 0);
    EXPECT_EQ(font.max_unicode, 0);
    EXPECT_EQ(font.glyphnames[2], nullptr);  // freed (LSan would see a leak otherwise)
}

// An out-of-memory error while arrays are created leaves nothing behind:
// what was allocated is owned by the record and released with it.
TEST(FontRecordMemory, AllocationFailureLeaksNothing) {
    // One round for each of the six arrays requested below, with the failure moved on by one
    // allocation each time. Every round has a counter, a core and a record of its own.
    for (size_t k = 1; k <= 6; ++k) {
        counting_alloc ca("zep_fnt_alloc_arrays");
        ca.fail_at = k;
        test_core tc(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &ca);
        fnt_font f;
        zep_fnt_init_font(tc, &f);
        f.glyph_count = 100;
        // raised() catches the error and returns its number, so the half-filled record is still
        // there to be cleaned up.
        int err = raised(tc, [&] {
            zep_fnt_alloc_arrays(&f, FNT_A_WIDTHS | FNT_A_GID2UNI | FNT_A_PUALIST | FNT_A_DIRECT |
                                         FNT_A_INTERVALS | FNT_A_GLYPHNAMES);
        });
        EXPECT_EQ(err, 1000) << k;
        zep_fnt_cleanup_font(&f);
        EXPECT_TRUE(ca.live.empty()) << k;
    }
}

// A filled record for the clone tests: owned and borrowed arrays and names,
// Unicode lists, a glyph report with names, an owned file.
void fill(bas_core *core, fnt_font &f, const int32_t *borrowed) {
    // Expects a record that has not been set up yet and initialises it itself. The caller must
    // clean it up, and must keep the borrowed table alive for as long as the record or a clone
    // refers to it.
    zep_fnt_init_font(core, &f);
    f.glyph_count = 4;
    f.fontname.assign(core, "Src");
    zep_fnt_alloc_arrays(&f, FNT_A_GID2UNI | FNT_A_INTERVALS | FNT_A_GLYPHNAMES | FNT_A_OWN_GLYPHNAMES |
                                 FNT_A_CODENAMES | FNT_A_GLREPORT | FNT_A_CODE2GID | FNT_A_OWN_FONTIMG);
    f.code2uni.view(borrowed, 256);
    f.gid2uni[2] = 0x42;
    // Allocated, because FNT_A_OWN_GLYPHNAMES makes the record free it. The code name below is a
    // literal and is set without an owning bit.
    f.glyphnames[2] = zep_bas_strdup(core, "B", "test");
    f.codenames[66] = "B";  // borrowed name
    zep_fnt_insert_unicode(&f, 0x4E00, 3, 1);
    zep_fnt_new_uvlist(&f, nullptr)->count = 1;
    // Two inserts for glyph 2 with different kinds. They end up in one node of the report that
    // carries both the name and the gidname.
    zep_fnt_glrep_insert_member(&f, 2, 0, "B", nullptr, 0, FNT_GR_NAME);
    zep_fnt_glrep_insert_member(&f, 2, 0, "B", nullptr, 0, FNT_GR_GIDNAME);
    // FNT_A_OWN_FONTIMG was set above, so cleaning up this record closes the file.
    f.fontfile = zep_bas_fopen_membuf(core, "src.ttf", 64);
}

// The clone owns copies of everything the source owned: the source goes
// first and the clone still reads its values (ASan would see the source's
// freed blocks), and each is released once.
TEST_F(FontRecord, CloneIsARecordOfItsOwn) {
    static const int32_t borrowed[256] = {0, 0x21};
    fnt_font src;
    fill(core, src, borrowed);
    fnt_font copy;
    // The target has not been through zep_fnt_init_font; the clone has to set up the whole record.
    zep_fnt_clone_font(&copy, &src);
    EXPECT_NE(copy.gid2uni.get(), src.gid2uni.get());
    EXPECT_EQ(copy.code2uni.get(), borrowed);  // a view stays a view
    EXPECT_EQ(copy.fontfile, src.fontfile);    // borrowed from the source
    // If the clone kept this bit, both records would close the same file.
    EXPECT_FALSE(copy.arrflags & FNT_A_OWN_FONTIMG);
    zep_fnt_cleanup_font(&src);
    EXPECT_STREQ(copy.fontname.get(), "Src");
    EXPECT_EQ(copy.gid2uni[2], 0x42);
    EXPECT_STREQ(copy.glyphnames[2], "B");
    EXPECT_STREQ(copy.codenames[66], "B");
    zep_fnt_prepare_unicodetab(&copy);
    // The single character inserted by fill(), 0x4E00, makes up one interval in the clone too.
    EXPECT_EQ(copy.interval_count, 1);
    EXPECT_EQ(zep_bas_vtr_size(copy.uvlists), 1);
    bas_glyph2report_node *n = nullptr;
    ASSERT_EQ(zep_bas_glyph2report_find(copy.glreport, &n, 2), 1);
    EXPECT_STREQ(n->value.name, "B");
    EXPECT_STREQ(n->value.gidname, "B");
    copy.fontfile = nullptr;  // closed with the source
    zep_fnt_cleanup_font(&copy);
    EXPECT_EQ(borrowed[1], 0x21);
}

TEST(FontRecordMemory, CloneFailureLeaksNothing) {
    static const int32_t borrowed[256] = {};
    int failures = 0;
    // Twelve may be more allocations than the clone makes. A round whose failing allocation is
    // never reached ends with 0 and is accepted.
    for (size_t k = 1; k <= 12; ++k) {
        counting_alloc ca("zep_fnt_clone_font");
        ca.fail_at = k;
        test_core tc(nullptr, counting_alloc::alloc, counting_alloc::realloc, counting_alloc::free, &ca);
        fnt_font src, copy;
        // Runs outside raised() and has to succeed. The counter is set up for zep_fnt_clone_font,
        // so the failure is aimed at the clone and not at this setup.
        fill(tc, src, borrowed);
        int err = raised(tc, [&] { zep_fnt_clone_font(&copy, &src); });
        copy.fontfile = nullptr;
        // Cleanup runs on the target after a failed clone as well, so the clone must bring it into
        // a releasable state before its first allocation can fail.
        zep_fnt_cleanup_font(&copy);
        zep_fnt_cleanup_font(&src);
        EXPECT_TRUE(err == 0 || err == 1000) << k;
        failures += err == 1000;
        EXPECT_TRUE(ca.live.empty()) << k;
    }
    // Keeps the test from passing emptily: at least four rounds must really have hit a failure
    // inside the clone.
    EXPECT_GE(failures, 4);
}

TEST(FontErrors, BlockRegisteredByTheHandle) {
    ZEP *p = ZEP_new();
    ASSERT_NE(p, nullptr);
    bas_core *c = p->core;
    // The test makes no call of its own to register the font errors, so finding the entry shows
    // that ZEP_new has done it.
    const bas_error_info *info = zep_bas_get_error_info(c, FNT_E_ENCODING_ENTRY_UNKNOWN);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->errmsg, "Encoding entry '$1' unknown");
    ZEP_delete(p);
}

TEST(FontErrors, RowsAscendAndParametersFit) {
    // The row count is pinned, so adding or removing an error means changing this number too.
    EXPECT_EQ(fnt_errors.size, 51);
    test_core c;
    zep_fnt_register_errtab(c);
    int last = 0;
    for (int i = 0; i < fnt_errors.size; ++i) {
        const bas_error_info &r = fnt_errors.ei[i];
        // Strictly greater, starting from 0, so the numbers are positive and none occurs twice.
        EXPECT_GT(r.errnum, last);
        last = r.errnum;
        // Looks at each '$' and reads the one digit after it. A message using $2 needs nparms of
        // at least 2, or a placeholder would have no argument.
        for (const char *q = std::strchr(r.errmsg, '$'); q; q = std::strchr(q + 1, '$'))
            EXPECT_LE(q[1] - '0', r.nparms) << r.errnum;
    }
    std::string msg;
    // Raises an error with two numbers to check the whole way from arguments to text: 70000
    // replaces the first placeholder and 65535 the second.
    EXPECT_EQ(raised(c, [&] { zep_bas_raise(c, FNT_E_GLYPH_ID_ILLEGAL, 70000, 65535); }, &msg), 7067);
    EXPECT_EQ(msg, "Glyph ID '70000' illegal (< 0 or > 65535)");
}

}  // namespace
