// The transparency check on resource owners given as "objects[N]" paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdfimport/imx_transp.h"
#include "tests/opath/opath_doc.h"
#include "tests/support/zep_ticks.h"
#include "tests/support/zep_logfile.h"

namespace {

class ImxTransparency : public core_fixture {};

struct obj {
    std::string dict;
    std::string data;  // stream data; empty: no stream
    bool stream = false;
};

// Catalog 1, pages 2, then the objects from 3 on; 3 is the owner examined.
std::string doc_of(const std::vector<obj> &objs) {
    pdf_fixture f = opath_base_doc();
    for (const auto &o : objs) {
        if (o.stream) f.add_stream(o.dict, o.data);
        else f.add(o.dict);
    }
    return f.build();
}

obj dict(const std::string &d) { return {d, "", false}; }
obj stream(const std::string &d, const std::string &data = "q Q") { return {d, data, true}; }

int check(bas_core *core, const std::string &bytes, int with_annots, int *err = nullptr) {
    opath_doc doc(core, bytes);
    EXPECT_EQ(doc.bind_result, 0);
    int result = -1;
    const int e = raised(core, [&] {
        result = zep_imx_check_resources_for_transparency(doc.doc.imx, doc, with_annots, "objects[3]", 10, 'A');
    });
    if (err) *err = e;
    else EXPECT_EQ(e, 0);
    return result;
}

struct transp_case {
    const char *what;
    std::vector<obj> objs;
    int with_annots;
    int expected;
};

TEST_F(ImxTransparency, CaseTable) {
    const std::string form_gs = "<< /Subtype /Form /BBox [0 0 1 1] /Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>";
    const transp_case cases[] = {
        {"nothing", {dict("<< /Resources << >> >>")}, 0, 0},
        {"ca 0.5", {dict("<< /Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>")}, 0, 1},
        {"CA 0.5 indirect", {dict("<< /Resources << /ExtGState << /G 4 0 R >> >> >>"), dict("<< /CA 0.5 >>")}, 0, 1},
        {"ca 1 and BM Normal", {dict("<< /Resources << /ExtGState << /G << /ca 1 /BM /Normal >> >> >> >>")}, 0, 0},
        {"BM Compatible", {dict("<< /Resources << /ExtGState << /G << /BM /Compatible >> >> >> >>")}, 0, 0},
        {"BM Multiply", {dict("<< /Resources << /ExtGState << /G << /BM /Multiply >> >> >> >>")}, 0, 1},
        {"SMask dictionary", {dict("<< /Resources << /ExtGState << /G << /SMask << /S /Alpha >> >> >> >> >>")}, 0, 1},
        {"SMask None", {dict("<< /Resources << /ExtGState << /G << /SMask /None >> >> >> >>")}, 0, 0},
        {"image with SMask stream",
         {dict("<< /Resources << /XObject << /I 4 0 R >> >> >>"), stream("<< /Subtype /Image /SMask 5 0 R >>"),
          stream("<< /Subtype /Image >>")},
         0, 1},
        {"image with SMaskInData 1",
         {dict("<< /Resources << /XObject << /I 4 0 R >> >> >>"), stream("<< /Subtype /Image /SMaskInData 1 >>")}, 0, 1},
        {"plain image", {dict("<< /Resources << /XObject << /I 4 0 R >> >> >>"), stream("<< /Subtype /Image >>")}, 0, 0},
        {"form with ca", {dict("<< /Resources << /XObject << /F 4 0 R >> >> >>"), stream(form_gs)}, 0, 1},
        {"type 3 font with ca",
         {dict("<< /Resources << /Font << /T 4 0 R >> >> >>"),
          dict("<< /Subtype /Type3 /Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>")},
         0, 1},
        {"tiling pattern with BM",
         {dict("<< /Resources << /Pattern << /P 4 0 R >> >> >>"),
          stream("<< /PatternType 1 /Resources << /ExtGState << /G << /BM /Screen >> >> >> >>")},
         0, 1},
        {"shading pattern with ca",
         {dict("<< /Resources << /Pattern << /P << /PatternType 2 /ExtGState << /ca 0.5 >> >> >> >> >>")}, 0, 1},
        {"annotation CA, annotations asked", {dict("<< /Annots [<< /CA 0.5 >>] >>")}, 1, 1},
        {"annotation CA, annotations not asked", {dict("<< /Annots [<< /CA 0.5 >>] >>")}, 0, 0},
        {"appearance stream with ca", {dict("<< /Annots [<< /AP << /N 4 0 R >> >>] >>"), stream(form_gs)}, 1, 1},
        {"appearance state with ca",
         {dict("<< /Annots [<< /AP << /N << /On 4 0 R /Off 5 0 R >> >> >>] >>"),
          stream("<< /Subtype /Form /BBox [0 0 1 1] >>"), stream(form_gs)},
         1, 1},
        // an /AP entry that leads to no object has no id: passed over, the
        // next entry still counts
        {"appearance entry without id skipped",
         {dict("<< /Annots [<< /AP << /D 99 0 R /N 4 0 R >> >>] >>"), stream(form_gs)}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(core, doc_of(c.objs), c.with_annots), c.expected);
    }
}

// One image used by two forms is examined once; the second form finds it
// in the cache.
TEST_F(ImxTransparency, SharedImageExaminedOnce) {
    const std::string bytes = doc_of({dict("<< /Resources << /XObject << /F1 4 0 R /F2 5 0 R >> >> >>"),
                                      stream("<< /Subtype /Form /Resources << /XObject << /I 6 0 R >> >> >>"),
                                      stream("<< /Subtype /Form /Resources << /XObject << /I 6 0 R >> >> >>"),
                                      stream("<< /Subtype /Image >>")});
    log_file log(core, "imx=3");
    EXPECT_EQ(check(core, bytes, 0), 0);
    const std::string text = log.text();
    const std::string hit = "Found cache entry that Form XObject with PDF object id 6 has no transparency";
    const size_t first = text.find(hit);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(hit, first + 1), std::string::npos);
}

// Owners that name themselves or fan out end quickly: each is examined once
// per check, and a finding at the end of a chain is still made. Two names
// for the next level over 40 levels are 2^40 walks without that; a form
// naming itself used to run to the path limit, quadratically.
TEST_F(ImxTransparency, CyclesAndFanOutEndQuickly) {
    const std::string self = doc_of({dict("<< /Resources << /XObject << /F 4 0 R >> >> >>"),
                                     stream("<< /Subtype /Form /Resources << /XObject << /F 4 0 R >> >> >>")});
    for (const bool transparent_end : {false, true}) {
        std::vector<obj> objs{dict("<< /Resources << /Font << /A 4 0 R /B 4 0 R >> >> >>")};
        const int levels = 40;
        for (int i = 0; i < levels; ++i) {
            const int next = 5 + i;
            const std::string res = i + 1 < levels
                ? "/Font << /A " + std::to_string(next) + " 0 R /B " + std::to_string(next) + " 0 R >>"
                : (transparent_end ? "/ExtGState << /G << /CA 0.5 >> >>" : "");
            objs.push_back(dict("<< /Subtype /Type3 /Resources << " + res + " >> >>"));
        }
        // about 200 tokens read per level
        work_ticks ticks(core);
        EXPECT_EQ(check(core, doc_of(objs), 0), transparent_end ? 1 : 0);
        EXPECT_EQ(check(core, self, 0), 0);
        EXPECT_LT(ticks.count(), 20000u);
    }
}

// Many forms in one resource dictionary, the last one transparent: the
// entries and each form's resources are read in one pass, not from the
// dictionary's start per entry (5,000 took seven seconds and 20,000 two
// minutes that way in an optimized build).
TEST_F(ImxTransparency, ManyFormsReadInOnePass) {
    enum { N = 5000 };
    std::string names;
    std::vector<obj> objs{dict("")};
    for (int i = 0; i < N; ++i) {
        names += "/F" + std::to_string(i) + " " + std::to_string(4 + i) + " 0 R ";
        objs.push_back(stream("<< /Subtype /Form /Resources << /ExtGState << /G << /ca " +
                              std::string(i + 1 < N ? "1" : "0.5") + " >> >> /Font << >> >> >>"));
    }
    objs[0] = dict("<< /Resources << /XObject << " + names + ">> >> >>");
    const std::string bytes = doc_of(objs);
    uint64_t work = 0;
    {
        work_ticks ticks(core);
        EXPECT_EQ(check(core, bytes, 0), 1);
        work = ticks.count();
    }
    // 442 tokens and objects read per form, as many for half as many forms;
    // the dictionary read from its start per entry adds thousands each
    EXPECT_LT(work, 1000u * N) << work;
}

// A chain of distinct forms deeper than the path allows ends at the limit.
TEST_F(ImxTransparency, DeepChainEndsAtPathLimit) {
    std::vector<obj> objs{dict("<< /Resources << /XObject << /F 4 0 R >> >> >>")};
    for (int i = 0; i < 300; ++i)
        objs.push_back(stream("<< /Subtype /Form /Resources << /XObject << /F " + std::to_string(5 + i) +
                              " 0 R >> >> >>"));
    log_file log(core, "imx=3");
    EXPECT_EQ(check(core, doc_of(objs), 0), 0);
    EXPECT_NE(log.text().find("potential endless recursion"), std::string::npos);
}

// The cache is sized by the cross-reference size, but object numbers come
// from queries: one outside the table is never cached, and nothing outside
// the array is touched.
TEST_F(ImxTransparency, CacheIndexChecked) {
    zep_bas_detail::transp_cache cache(core, 5);
    cache.set(4, 2);
    cache.set(1, 1);
    for (int64_t n : {int64_t{5}, int64_t{8}, int64_t{1000}, int64_t{-1}, INT64_MAX}) {
        cache.set(n, 2);
        EXPECT_EQ(cache.get(n), 0) << n;
    }
    EXPECT_EQ(cache.get(4), 2);
    EXPECT_EQ(cache.get(1), 1);
    EXPECT_EQ(cache.get(0), 0);
}

// A parsing error is a warning and the answer 0.
TEST_F(ImxTransparency, ParsingErrorGivesWarningAndZero) {
    pdf_fixture f = opath_base_doc();
    f.add("<< /Resources << /ExtGState 4 0 R >> >>");
    f.add("<< /Bad [1 2 >> /G << /ca 0.5 >> >>");
    log_file log(core, "warning=1 imx=1");
    int err = -1;
    EXPECT_EQ(check(core, f.build(), 0, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_NE(log.text().find("assuming that no transparency is present"), std::string::npos) << log.text();
}

// Until the document pseudo objects exist, "pages[%d]" reaches the caller
// as the engine's error.
// Pages reached through the "pages[N]" pseudo objects.
TEST_F(ImxTransparency, PagesOfTheDocument) {
    pdf_fixture f;
    f.add("<< /Type /Catalog /Pages 2 0 R >>");
    f.add("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /ExtGState << /G << /ca 0.5 >> >> >> >>");
    f.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> >>");
    f.set_trailer("/Root 1 0 R");
    opath_doc doc(core, f.build());
    ASSERT_EQ(doc.bind_result, 0);
    int first = -1, second = -1;
    EXPECT_EQ(raised(core, [&] {
                  first = zep_imx_pg_has_transparency(doc.doc.imx, doc, 0, 0);
                  second = zep_imx_pg_has_transparency(doc.doc.imx, doc, 1, 0);
              }),
              0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

}  // namespace
