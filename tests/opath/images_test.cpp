// Image resources: the image parser over scripted image dictionaries, JPEG
// 2000 colour from the colr box of files opj_compress makes, masks listed
// with their images, merged images with stand-in callbacks of the image
// module, and the image attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "opath/opx_img.h"
#include "opath/opx_opathctx.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_nav.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"
#include "tests/support/zep_ticks.h"

namespace {

std::string stream_obj(const std::string &dict_entries, const std::string &data) {
    // The length is counted from the string, so binary data with zero bytes passes whole. The
    // newline before endstream is not part of it.
    return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// One page drawing the images Im0, Im1, ... (objects 20, 21, ...) in that
// order, with inline images after them; further objects by the caller.
struct img_doc {
    pdf_fixture f;
    // These strings only collect text. build() puts them into the page, so images and resources
    // have to be added before it is called.
    std::string content, xobjects, resources;
    int next = 20;
    img_doc() { f.put(1, "<< /Type /Catalog /Pages 2 0 R >>"); }
    // The object number fixes the name: the third call writes object 22 and draws it as /Im2.
    // Further objects of a test need numbers above the range used here, which is why they start at
    // 30, 40 or 100.
    int image(const std::string &entries, const std::string &data = "xx") {
        const int id = next++;
        const std::string name = "Im" + std::to_string(id - 20);
        f.put(id, stream_obj("/Type /XObject /Subtype /Image " + entries, data));
        xobjects += "/" + name + " " + std::to_string(id) + " 0 R ";
        content += "q /" + name + " Do Q\n";
        return id;
    }
    // The entries and data go into the content as they are, so the caller writes the abbreviated
    // keys and any end marker of the filter, such as the ">" of hex data.
    void inline_image(const std::string &entries, const std::string &data) {
        content += "BI " + entries + " ID " + data + " EI\n";
    }
    std::string build() {
        f.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << " + resources +
                     " /XObject << " + xobjects + ">> >> >>");
        f.put(4, stream_obj("", content));
        f.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        f.set_trailer("/Root 1 0 R");
        return f.build();
    }
};

// Indexed by the value of zep_opath_cs_kind, so the order must match its numbering: 6 prints
// DeviceRGB, 9 Lab, and 12 the "?".
const char *const cs_names[] = {"CalCMYK", "CalGray", "CalRGB",  "DeviceCMYK", "DeviceGray", "DeviceN", "DeviceRGB",
                                "ICCBased", "Indexed", "Lab",    "Pattern",    "Separation", "?"};

opath_rctx *rctx_of(imx_opath *ctx) { return static_cast<opath_rctx *>(zep_opath_get_rctx(ctx)); }

opath_image_hl_s *image(opath_rctx *r, int id) {
    return static_cast<opath_image_hl_s *>(zep_opath_res_mgrs[OPATH_RES_IM].get_by_id(r->mgr, id));
}

// "@20 5x4 bpc8 DCTDecode DeviceRGB stencil mask=1 dp7 jpx1": the record;
// dpN: the decode parameters' /Columns.
std::string describe(opath_rctx *r, int id) {
    // The id must belong to a registered image, since the record is read without a check.
    const opath_image_hl_s *im = image(r, id);
    std::ostringstream s;
    if (im->loc.fl_type && !(im->flags & OPATH_IMGF_INLINE)) s << "@" << im->loc.fl_id << " ";
    if (im->flags & OPATH_IMGF_INLINE) s << "inline ";
    s << im->width << "x" << im->height << " bpc" << im->bpc;
    if (im->filter) s << " " << im->filter;
    // A negative cs_id means that the image has no colour space, and nothing is printed for it.
    // The same holds for mask_id below.
    if (im->cs_id >= 0) {
        auto *cs = static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].get_by_id(r->mgr, im->cs_id));
        s << " " << cs_names[zep_opath_cs_kind(cs)];
    }
    if (im->flags & OPATH_IMGF_STENCIL) s << " stencil";
    if (im->mask_id >= 0) s << " mask=" << im->mask_id;
    if (im->dp_loc.fl_type) {
        // This moves the source that the page parser reads from too, so records are described only
        // after the page has been collected. Parameters without /Columns print as dp-1.
        zep_imx_src_set_loc(r->imx, &im->dp_loc);
        s << " dp" << (zep_imx_src_search_dict(r->imx, "Columns") ? zep_imx_src_eat_int(r->imx) : -1);
    }
    if (im->jpx_kind) s << " jpx" << im->jpx_kind;
    return s.str();
}

// The page's images in list order, each described.
std::vector<std::string> page_images(bas_core *core, opath_doc &d) {
    opath_rctx *r = rctx_of(d);
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(raised(core, [&] { opath_collect_pg_hlres(r, 0); }), 0);
    std::vector<std::string> out;
    // The one page is number 0 for the collection above but 1 for its slot. Without a slot the
    // list stays empty.
    const opath_res_slot *slot = zep_opath_pg_slot(r, 1);
    for (int i = 0; slot && i < zep_opath_pg_rsrc_size(slot->pgmgr, OPATH_RES_IM); ++i)
        out.push_back(std::to_string(zep_opath_pg_rsrc_get_res_id(slot->pgmgr, OPATH_RES_IM, i)) + ":" +
                      describe(r, zep_opath_pg_rsrc_get_res_id(slot->pgmgr, OPATH_RES_IM, i)));
    return out;
}

class ImageResources : public core_fixture {};

TEST_F(ImageResources, ParserCases) {
    const std::string wh = "/Width 5 /Height 4 ";
    // In the row of short /DecodeParms arrays, the filter that counts has no parameters of its
    // own, so no "dp" is expected. The /X dictionary with /Columns 5 would show up as dp5 if the
    // walk ran past the "]" and took it for parameters.
    struct row {
        const char *name;
        // The entries become objects 20, 21 and so on. The last filter of a chain is the one
        // listed: [/ASCII85Decode /DCT] gives DCTDecode with the second parameter entry, dp7,
        // while a chain ending in /AHx gives no filter name.
        std::vector<std::string> images;  // entries of each image, drawn in order
        // A rejected image uses up no id. Of the seven images with bit depths, objects 20, 21, 24
        // and 25 are dropped, so 22, 23 and 26 get the ids 0, 1 and 2.
        std::vector<std::string> expected;
        // Extra objects by number. In the mask row /SMask wins over /Mask in either order: objects
        // 20 and 21 both show mask=1, which is object 30, and object 31 is never listed. A /Mask
        // array of colour ranges gives no mask id.
        std::vector<std::pair<int, std::string>> objects = {};
    } rows[] = {
        {"width 0 gets no id, the next image takes it",
         {"/Width 0 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceRGB", wh + "/BitsPerComponent 8 /ColorSpace /DeviceGray"},
         {"0:@21 5x4 bpc8 DeviceGray"}},
        {"bit depths against filters",
         {wh + "/BitsPerComponent 8 /Filter /CCITTFaxDecode", wh + "/BitsPerComponent 1 /Filter /DCTDecode",
          wh + "/BitsPerComponent 4 /Filter /FlateDecode", wh + "/BitsPerComponent 1 /Filter /CCF",
          wh + "/BitsPerComponent 3", wh, wh + "/BitsPerComponent 16 /Filter /Fl"},
         {"0:@22 5x4 bpc4 FlateDecode", "1:@23 5x4 bpc1 CCITTFaxDecode", "2:@26 5x4 bpc16 FlateDecode"}},
        {"image masks",
         {wh + "/ImageMask true", wh + "/ImageMask true /BitsPerComponent 8", wh + "/IM true /BPC 1 /I true"},
         {"0:@20 5x4 bpc1 DeviceGray stencil", "1:@22 5x4 bpc1 DeviceGray stencil"}},
        {"filter arrays pick the image filter and its parameters",
         {wh + "/BitsPerComponent 8 /Filter [/ASCII85Decode /DCT] /DecodeParms [null << /Columns 7 >>]",
          wh + "/BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode] /DecodeParms [null 30 0 R]",
          wh + "/BitsPerComponent 8 /Filter [/FlateDecode /DCTDecode /AHx] /DecodeParms [null 30 0 R null]",
          wh + "/BitsPerComponent 8 /Filter /JBIG2Decode"},
         {"0:@20 5x4 bpc8 DCTDecode dp7", "1:@21 5x4 bpc8 DCTDecode dp9", "2:@22 5x4 bpc8"},
         {{30, "<< /Columns 9 >>"}}},
        // a /DecodeParms array shorter than the filter chain ends at its
        // "]": the walk goes on with the keys behind it
        {"short DecodeParms array",
         {"/Filter [/FlateDecode /DCTDecode] /DecodeParms [<< /Columns 3 >>] /Width 5 /Height 4 /BitsPerComponent 8",
          "/Filter [/FlateDecode /DCTDecode] /DecodeParms [] /Width 6 /Height 4 /BitsPerComponent 8",
          "/Filter [/Fl /Fl /Fl /DCT] /DecodeParms [<< /Columns 3 >>] /X << /Columns 5 >> /W 7 /H 4 /BPC 8"},
         {"0:@20 5x4 bpc8 DCTDecode", "1:@21 6x4 bpc8 DCTDecode", "2:@22 7x4 bpc8 DCTDecode"}},
        {"SMask before Mask, Mask stream before SMask",
         {wh + "/BitsPerComponent 8 /SMask 30 0 R /Mask 31 0 R", wh + "/BitsPerComponent 8 /Mask 31 0 R /SMask 30 0 R",
          wh + "/BitsPerComponent 8 /Mask [0 1 0 1 0 1]"},
         {"0:@20 5x4 bpc8 mask=1", "1:@30 5x4 bpc8 DeviceGray", "2:@21 5x4 bpc8 mask=1", "3:@22 5x4 bpc8"},
         {{30, stream_obj("/Subtype /Image /Width 5 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x")},
          {31, stream_obj("/Subtype /Image /Width 5 /Height 4 /ImageMask true", "x")}}},
        {"broken dictionary and missing bit depth",
         {wh + "/BitsPerComponent /Eight", wh + "/ColorSpace /NoSuchSpace", wh + "/BitsPerComponent 8"},
         {"0:@22 5x4 bpc8"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new document for each row lets the ids start at 0 again.
        img_doc doc;
        for (const std::string &e : r.images) doc.image(e);
        for (const auto &o : r.objects) doc.f.put(o.first, o.second);
        opath_doc d(core, doc.build());
        ASSERT_EQ(d.bind_result, 0);
        // Comparing whole lists also catches surplus images and a wrong order. As page_images
        // expects no error from the walk, a broken entry such as /BitsPerComponent /Eight must
        // cost only its own image.
        EXPECT_EQ(page_images(core, d), r.expected);
    }
}

TEST_F(ImageResources, InlineImagesAndNamedColourSpaces) {
    img_doc doc;
    // The 24 hex digits are 12 bytes, which is 2 x 2 pixels of three components. The short names
    // /RGB and /AHx are understood in inline images.
    doc.inline_image("/W 2 /H 2 /BPC 8 /CS /RGB /F /AHx", "000000000000000000000000>");
    // /Cs1 is no built-in name and has to be found in the page's /ColorSpace resources, set below.
    // Its profile has one component, so two bytes fill the 2x1 image.
    doc.inline_image("/W 2 /H 1 /BPC 8 /CS /Cs1", "\x01\x02");
    // Zero width is rejected for inline images as well, hence two results from three images.
    doc.inline_image("/W 0 /H 1 /BPC 8 /CS /G", "\x01\x02");
    doc.resources = "/ColorSpace << /Cs1 [/ICCBased 30 0 R] >>";
    doc.f.put(30, stream_obj("/N 1", "icc"));
    opath_doc d(core, doc.build());
    ASSERT_EQ(d.bind_result, 0);
    const std::vector<std::string> imgs = page_images(core, d);
    // ASSERT, because the lines below index the vector.
    ASSERT_EQ(imgs.size(), 2u);
    EXPECT_EQ(imgs[0], "0:inline 2x2 bpc8 DeviceRGB") << "no filter name after an ASCII filter";
    EXPECT_EQ(imgs[1], "1:inline 2x1 bpc8 ICCBased");
}

// A chain of 10,000 soft masks: one level is listed, in well under a second.
TEST_F(ImageResources, MaskChainIsFollowedOneLevel) {
    img_doc doc;
    const int n = 10000;
    doc.image("/Width 5 /Height 4 /BitsPerComponent 8 /SMask 100 0 R");
    // Object 100 + i names 101 + i as its soft mask, up to object 10099, which has none.
    for (int i = 0; i < n; ++i)
        doc.f.put(100 + i, stream_obj("/Subtype /Image /Width 5 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray" +
                                          (i + 1 < n ? " /SMask " + std::to_string(101 + i) + " 0 R" : std::string()),
                                      "x"));
    opath_doc d(core, doc.build());
    // a few hundred tokens read; the whole chain is ten thousand objects
    work_ticks ticks(core);
    const std::vector<std::string> imgs = page_images(core, d);
    EXPECT_LT(ticks.count(), 2000u);
    EXPECT_EQ(imgs, (std::vector<std::string>{"0:@20 5x4 bpc8 mask=1", "1:@100 5x4 bpc8 DeviceGray"}));
    opath_rctx *r = rctx_of(d);
    // The document-wide count shows that the deeper masks were not registered behind the page's
    // back, which the page list alone would not tell.
    EXPECT_EQ(zep_opath_res_mgrs[OPATH_RES_IM].count(r->mgr), 2);
    EXPECT_EQ(image(r, 1)->type, OPATH_IMG_MASK);
    EXPECT_EQ(image(r, 1)->mask_id, -1) << "the mask's own mask is not registered";
    opath_pso_out out;
    EXPECT_EQ(zep_opath_im_attribute(image(r, 1), d.doc.imx, "mergetype", &out), 1);
    // 0 is the answer for an image that is neither merged nor used up by a merge; the merged image
    // test below gets 1 and 2 for those.
    EXPECT_EQ(out.number, 0);
}

// ---------------------------------------------------------------------------
// JPEG 2000

struct jp2_files {
    temp_dir dir;
    std::string rgb, gray, raw;
    bool ok = false;
    jp2_files() {
        std::string ppm = "P6\n4 3\n255\n", pgm = "P5\n4 3\n255\n";
        for (int i = 0; i < 12; ++i) {
            // The samples stay within a byte: i * 20 ends at 220 and 200 - i at 189. The string of
            // three chars may hold a zero byte, as it does for i = 0.
            ppm += std::string{static_cast<char>(i * 20), static_cast<char>(100), static_cast<char>(200 - i)};
            pgm += static_cast<char>(i * 20);
        }
        dir.put("c.ppm", ppm);
        dir.put("g.pgm", pgm);
        // The commands are joined by &&, so one failure makes the whole status non-zero. -n 2 asks
        // for two resolutions, which a picture of 4x3 pixels can hold.
        const std::string cmd = "cd " + dir.path +
                                " && opj_compress -n 2 -i c.ppm -o c.jp2 >/dev/null 2>&1 && opj_compress -n 2 -i g.pgm -o g.jp2 "
                                ">/dev/null 2>&1 && opj_compress -n 2 -i c.ppm -o c.j2k >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
        rgb = read(dir.path + "/c.jp2");
        gray = read(dir.path + "/g.jp2");
        // A .j2k file is the bare codestream without the boxes of a .jp2 file, so it has no colr
        // box to take a colour space from.
        raw = read(dir.path + "/c.j2k");
        // A file that cannot be opened reads as an empty string, so this also covers a command
        // that reports success but leaves no output.
        ok = ok && !rgb.empty() && !gray.empty() && !raw.empty();
    }
    static std::string read(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The first colr box rewritten: METH and, for METH 1, EnumCS.
std::string edit_colr(std::string jp2, int meth, uint32_t enumcs) {
    // Offsets count from the box type: four bytes "colr", METH at +4, two more one-byte fields,
    // then EnumCS at +7. Bytes are overwritten in place, so the box lengths stay right.
    const size_t at = jp2.find("colr");
    if (at == std::string::npos) return jp2;
    jp2[at + 4] = static_cast<char>(meth);
    // EnumCS is stored with the high byte first: 17 becomes 0, 0, 0, 17.
    for (int i = 0; i < 4; ++i) jp2[at + 7 + static_cast<size_t>(i)] = static_cast<char>(enumcs >> (24 - 8 * i));
    return jp2;
}

TEST_F(ImageResources, Jpeg2000ColourFromTheHeader) {
    jp2_files files;
    if (!files.ok) GTEST_SKIP() << "opj_compress (libopenjp2-tools) is not available";
    const std::string jpx = "/Width 4 /Height 3 /Filter /JPXDecode ";
    // Expected colour by header: EnumCS 16 gives DeviceRGB, 17 DeviceGray, 12 DeviceCMYK, 14 Lab,
    // and 99 no space at all. With METH 2 or 3 the colour file still gives DeviceRGB and the grey
    // one DeviceGray. A /ColorSpace in the dictionary wins over the box, and bpc8 is expected even
    // where the dictionary says 3.
    struct row {
        std::string entries;
        std::string data;
        // Empty for an image that must not be listed. The others start with their id, which
        // continues after the three images in device spaces.
        std::string expected;
    } rows[] = {
        {jpx, edit_colr(files.rgb, 1, 16), "3:@20 4x3 bpc8 JPXDecode DeviceRGB jpx1"},
        {jpx + "/BitsPerComponent 3", edit_colr(files.gray, 1, 17), "4:@21 4x3 bpc8 JPXDecode DeviceGray jpx1"},
        {jpx, edit_colr(files.rgb, 1, 12), "5:@22 4x3 bpc8 JPXDecode DeviceCMYK jpx1"},
        {jpx, edit_colr(files.rgb, 1, 14), "6:@23 4x3 bpc8 JPXDecode Lab jpx1"},
        {jpx, edit_colr(files.rgb, 1, 14), "7:@24 4x3 bpc8 JPXDecode Lab jpx1"},
        {jpx, edit_colr(files.rgb, 2, 0), "8:@25 4x3 bpc8 JPXDecode DeviceRGB jpx1"},
        {jpx, edit_colr(files.gray, 3, 0), "9:@26 4x3 bpc8 JPXDecode DeviceGray jpx1"},
        {jpx, edit_colr(files.rgb, 1, 99), "10:@27 4x3 bpc8 JPXDecode jpx1"},
        {jpx + "/ColorSpace /DeviceCMYK", files.rgb, "11:@28 4x3 bpc8 JPXDecode DeviceCMYK jpx1"},
        {jpx, files.raw, "12:@29 4x3 bpc8 JPXDecode DeviceRGB jpx3"},
        {jpx, "not a JPEG 2000 file", ""},
    };
    // images in the device spaces first, so that those get the ids 0 to 2
    img_doc doc;
    // Assigned and not appended, so this must come before the doc.image calls, which add to both
    // strings. Objects 40 to 42 lie clear of the rows' objects 20 to 30.
    doc.xobjects = "/D0 40 0 R /D1 41 0 R /D2 42 0 R ";
    doc.content = "/D0 Do /D1 Do /D2 Do\n";
    const char *const spaces[] = {"DeviceRGB", "DeviceGray", "DeviceCMYK"};
    for (int i = 0; i < 3; ++i)
        doc.f.put(40 + i, stream_obj(std::string("/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /") +
                                         spaces[i],
                                     "x"));
    for (const row &r : rows) doc.image(r.entries, r.data);
    opath_doc d(core, doc.build());
    std::vector<std::string> want = {"0:@40 1x1 bpc8 DeviceRGB", "1:@41 1x1 bpc8 DeviceGray",
                                     "2:@42 1x1 bpc8 DeviceCMYK"};
    for (const row &r : rows)
        if (!r.expected.empty()) want.push_back(r.expected);
    EXPECT_EQ(page_images(core, d), want);
    opath_rctx *r = rctx_of(d);
    // Ids 6 and 7 are objects 23 and 24, the two images with EnumCS 14.
    EXPECT_EQ(image(r, 6)->cs_id, image(r, 7)->cs_id) << "one Lab placeholder per document";
}

// ---------------------------------------------------------------------------
// Merged images

struct fake_tree {
    int value;
};
int trees_deleted = 0;
// Zero means equal, as for qsort. Only the value counts, so two separately allocated trees can be
// the same image.
int fake_compare(const void *a, const void *b) {
    return static_cast<const fake_tree *>(a)->value - static_cast<const fake_tree *>(b)->value;
}
// Frees with delete, so a tree handed to the registration has to come from new.
void fake_delete(bas_core *, void *tree) {
    ++trees_deleted;
    delete static_cast<fake_tree *>(tree);
}
// The limit comes through the user pointer: with 4, the 2x2 image is small (4 <= 4) and the 40x30
// one (1200) is not.
int fake_small(void *user, int w, int h) { return w * h <= *static_cast<int *>(user); }

TEST_F(ImageResources, MergedImagesAndSmallImages) {
    img_doc doc;
    doc.image("/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB");
    doc.image("/Width 40 /Height 30 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode /Interpolate true");
    opath_doc d(core, doc.build());
    opath_rctx *r = rctx_of(d);
    // The callback reads the limit through its address, so the variable has to live as long as
    // images are being collected.
    int limit = 4;
    const opath_img_callbacks cb = {fake_compare, fake_delete, fake_small, nullptr};
    // Registered before the page is collected, because small images are left out during that walk.
    zep_imx_opath_register_img_callbacks(d, &cb, &limit);
    EXPECT_EQ(page_images(core, d), (std::vector<std::string>{"0:@21 40x30 bpc8 DCTDecode DeviceRGB"}))
        << "the 2x2 image is small";
    trees_deleted = 0;
    // The height comes first, then the width, as the values read back below show: 60 high and 40
    // wide.
    opath_ip_img pl{60, 40, new fake_tree{7}, 0, image(r, 0)->cs_id, 8, 3, 0};
    const int first = zep_imx_opath_register_img(d, &pl);
    EXPECT_EQ(first, 1);
    // A registration takes over the tree: a new one is kept and a duplicate's is deleted. Each
    // call therefore needs a fresh tree, as pl.tree may point to freed memory afterwards.
    pl.tree = new fake_tree{7};
    EXPECT_EQ(zep_imx_opath_register_img(d, &pl), first) << "equal trees: the earlier id";
    EXPECT_EQ(trees_deleted, 1) << "the duplicate's tree goes to the delete callback";
    pl.tree = new fake_tree{8};
    EXPECT_EQ(zep_imx_opath_register_img(d, &pl), 2);
    pl.tree = new fake_tree{7};
    // The tree is equal to the first one again, so only the width of 41 instead of 40 can lead to
    // a new id.
    pl.width = 41;
    EXPECT_EQ(zep_imx_opath_register_img(d, &pl), 3) << "another size";
    // The image from the page and three merged ones; the duplicate added no record.
    EXPECT_EQ(zep_opath_res_mgrs[OPATH_RES_IM].count(r->mgr), 4);

    const opath_image_hl_s *m = image(r, first);
    EXPECT_EQ(m->loc.fl_id, 21) << "a merged image stands at its source image";
    EXPECT_STREQ(m->filter, "DCTDecode");
    // The flag comes from the /Interpolate of the source image. Comparing for equality also rules
    // out the stencil and inline flags.
    EXPECT_EQ(m->flags, OPATH_IMGF_INTERPOLATE);
    EXPECT_EQ(m->components, 3);
    // Marks image 0 as used up by a merge, which turns its "mergetype" into 2, so this has to
    // precede the attribute checks.
    zep_imx_opath_add_imgtype(d, 0, OPATH_IMG_CONSUMED);
    opath_ip_img back{};
    zep_imx_opath_get_ip_img(d, first, &back);
    EXPECT_EQ(back.height, 60);
    EXPECT_EQ(back.width, 40);
    // The tree read back still holds 7, so deleting the duplicate's tree did not touch the one
    // that was kept.
    EXPECT_EQ(static_cast<fake_tree *>(back.tree)->value, 7);
    struct attr {
        int id;
        const char *text;
        int type;
        // Booleans are compared here as 1 or 0. Short keys such as "W" and "I" answer like the
        // long ones.
        double number;
    } attrs[] = {
        {first, "mergetype", OPATH_NUMBER, 1}, {0, "mergetype", OPATH_NUMBER, 2}, {first, "W", OPATH_NUMBER, 40},
        {0, "Height", OPATH_NUMBER, 30},       {0, "bpc", OPATH_NUMBER, 8},       {0, "I", OPATH_BOOLEAN, 1},
        {0, "stencilmask", OPATH_BOOLEAN, 0},  {0, "inline", OPATH_BOOLEAN, 0},   {0, "filterinfo/supported", OPATH_BOOLEAN, 1},
        {0, "filterinfo", OPATH_DICT, 0},
    };
    for (const attr &a : attrs) {
        // A fresh result for each attribute, so that no value of the one before can pass for an
        // answer.
        opath_pso_out out;
        EXPECT_EQ(zep_opath_im_attribute(image(r, a.id), d.doc.imx, a.text, &out), 1) << a.text;
        EXPECT_EQ(out.type, a.type) << a.text;
        EXPECT_EQ(out.number, a.number) << a.text;
    }
    opath_pso_out out;
    EXPECT_EQ(zep_opath_im_attribute(image(r, 0), d.doc.imx, "filterinfo/name", &out), 1);
    EXPECT_STREQ(out.text, "DCTDecode");
    out = opath_pso_out{};
    EXPECT_EQ(zep_opath_im_attribute(image(r, 0), d.doc.imx, "CS", &out), 1);
    // "CS" is answered by the token found in the image dictionary, here a name, and not by a
    // number or text.
    EXPECT_EQ(out.token, IMX_TK_NAME);
    out = opath_pso_out{};
    EXPECT_EQ(zep_opath_im_attribute(image(r, 0), d.doc.imx, "DP", &out), 1);
    EXPECT_EQ(out.token, -1) << "no DecodeParms: no value";
    // A return of 0 means that the key is not handled here, and it is then resolved as an ordinary
    // key of the image dictionary. "CS" is handled while "ColorSpace" is not.
    EXPECT_EQ(zep_opath_im_attribute(image(r, 0), d.doc.imx, "ColorSpace", &out), 0);
    EXPECT_EQ(zep_opath_im_attribute(image(r, 0), d.doc.imx, "Subtype", &out), 0);
}

}  // namespace
