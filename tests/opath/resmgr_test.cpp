// The resource manager's stores and the page resource manager.
#include <gtest/gtest.h>

#include <vector>

#include "opath/opx_resmgr.h"
#include "pdfimport/imx_nav.h"
#include "tests/support/zep_test.h"

namespace {

// Gives each test an empty store. The tests reach it through the rows of zep_opath_res_mgrs, one
// row of functions per resource kind, each taking this same manager. Records returned by add and
// get_by_id belong to the manager: they are not freed by the tests, and no pointer to one may be
// used after its pop or after TearDown.
class OpathResMgr : public core_fixture {
  protected:
    opath_resmgr_s *mgr = nullptr;
    void SetUp() override { mgr = zep_opath_resmgr_new(core); }
    void TearDown() override { zep_opath_resmgr_delete(mgr); }
};

// Two locations are equal only if both id and offset agree, so the tests can make distinct
// locations within one object, such as (10, 5) and (10, 6).
imx_fileloc loc(int64_t id, int64_t offs) {
    imx_fileloc l{};
    zep_imx_src_make_type1_loc(&l, id, offs);
    return l;
}

TEST_F(OpathResMgr, StoreOperationsPerKind) {
    // each row: a sequence on one kind and what count / lookups answer
    for (int kind = 0; kind < OPATH_RES_KINDS; ++kind) {
        const opath_res_mgr_row &r = zep_opath_res_mgrs[kind];
        SCOPED_TRACE(kind);
        EXPECT_EQ(r.hook, nullptr);
        EXPECT_EQ(r.count(mgr), 0);
        imx_fileloc a = loc(10 + kind, 5), b = loc(10 + kind, 6);
        // The last argument is the answer for a location that is not found. The later lookup of b
        // passes 7 and gets 2, which shows that a hit does not return it.
        EXPECT_EQ(r.get_by_loc(mgr, &a, -1), -1);
        int visits = 0;
        // The lambda captures nothing, so the counter travels through the user pointer.
        auto count_visit = [](bas_core *, void *, void *u) { ++*static_cast<int *>(u); };
        r.foreach (mgr, count_visit, &visits);
        EXPECT_EQ(visits, 0);

        // two location-less records: ids 0, 1, never found or visited
        int id = -7;
        void *q0 = r.add(mgr, nullptr, &id);
        EXPECT_EQ(id, 0);
        // The location is read by casting the record itself, for every kind, so it has to stay the
        // first member of each record type. A type of 0 marks a record without a location.
        EXPECT_EQ(static_cast<imx_fileloc *>(q0)->fl_type, 0);
        r.add(mgr, nullptr, &id);
        EXPECT_EQ(id, 1);
        r.foreach (mgr, count_visit, &visits);
        EXPECT_EQ(visits, 0);
        EXPECT_EQ(r.count(mgr), 2);

        // add A, pop, add B: B gets A's id and A is gone
        r.add(mgr, &a, &id);
        EXPECT_EQ(id, 2);
        // Ids are positions in the order of adding: after ids 0 and 1, A takes 2, the pop gives 2
        // back, and B receives it. The pop must also take A out of the lookup by location, or A
        // would lead to B's record.
        r.pop(mgr);
        void *rb = r.add(mgr, &b, &id);
        EXPECT_EQ(id, 2);
        EXPECT_EQ(r.get_by_loc(mgr, &a, -1), -1);
        EXPECT_EQ(r.get_by_loc(mgr, &b, 7), 2);
        EXPECT_EQ(r.get_by_id(mgr, 2), rb);
        EXPECT_EQ(r.get_by_id(mgr, 0), q0);
        EXPECT_TRUE(zep_imx_src_equ_loc(static_cast<imx_fileloc *>(rb), &b));
        // The counter was still 0 after the two records without location, so the 1 comes from B
        // alone.
        r.foreach (mgr, count_visit, &visits);
        EXPECT_EQ(visits, 1);

        // pop the map record, then a queue record
        r.pop(mgr);
        EXPECT_EQ(r.get_by_loc(mgr, &b, -1), -1);
        // Pop removes the newest record whichever way it is stored: first B with id 2, then the
        // location-less record with id 1, leaving only id 0 at its old address.
        r.pop(mgr);
        EXPECT_EQ(r.count(mgr), 1);
        EXPECT_EQ(r.get_by_id(mgr, 0), q0);
    }
}

TEST_F(OpathResMgr, CallerErrorsRaise1926) {
    const opath_res_mgr_row &r = zep_opath_res_mgrs[OPATH_RES_EG];
    imx_fileloc a = loc(3, 0);
    int id = 0;
    r.add(mgr, &a, &id);
    std::string msg;
    // The refused add must leave the store as it was, so the count below is still 1.
    EXPECT_EQ(raised(core, [&] { r.add(mgr, &a, &id); }, &msg), 1926) << "never two records for one location";
    EXPECT_NE(msg.find("zq_opathrmgrcpp"), std::string::npos) << msg;
    EXPECT_EQ(r.count(mgr), 1);
    // With one record the only valid id is 0, and 1 is already past the end.
    EXPECT_EQ(raised(core, [&] { r.get_by_id(mgr, 1); }), 1926);
    r.pop(mgr);
    EXPECT_EQ(raised(core, [&] { r.pop(mgr); }), 1926);
}

TEST_F(OpathResMgr, RecordsKeepTheirAddressesOver100000Adds) {
    const opath_res_mgr_row &cs = zep_opath_res_mgrs[OPATH_RES_CS];
    const opath_res_mgr_row &tm = zep_opath_res_mgrs[OPATH_RES_TM];
    int id = 0;
    imx_fileloc first = loc(1, 1);
    auto *m0 = static_cast<opath_colorspace_hl_s *>(cs.add(mgr, &first, &id));
    auto *q0 = static_cast<opath_colorspace_hl_s *>(cs.add(mgr, nullptr, &id));
    // The marks show that the records keep their contents as well as their addresses while the
    // store grows around them.
    m0->base_id = 41;
    q0->base_id = 42;
    // Round i receives id 2 + i, for 100002 records in all. Rounds divisible by 3 add no location,
    // so both ways of storing a record grow in turn while sharing one run of ids.
    for (int i = 0; i < 100000; ++i) {
        imx_fileloc l = loc(2 + i, i);
        if (i % 3 == 0)
            cs.add(mgr, nullptr, &id);
        else
            cs.add(mgr, &l, &id);
    }
    EXPECT_EQ(cs.count(mgr), 100002);
    EXPECT_EQ(cs.get_by_id(mgr, 0), m0);
    EXPECT_EQ(cs.get_by_id(mgr, 1), q0);
    EXPECT_EQ(m0->base_id, 41);
    EXPECT_EQ(q0->base_id, 42);
    // 99998 is not divisible by 3, so that round stored a location, under id 2 + 99998 = 100000.
    // The location is built anew here, so the lookup has to compare values and not pointers.
    imx_fileloc l = loc(2 + 99998, 99998);
    EXPECT_EQ(cs.get_by_loc(mgr, &l, -1), 100000);
    // defaults of a fresh record, and a template's slot released with it
    auto *t = static_cast<opath_template_s *>(tm.add(mgr, &first, &id));
    EXPECT_EQ(t->slot.pgmgr, nullptr);
    EXPECT_EQ(t->slot.collected, 0);
    t->slot.pgmgr = zep_opath_pg_resmgr_new(core);  // freed by the store (sanitizer checks)
    EXPECT_EQ(zep_opath_cs_kind(q0), OPATH_CS_UNKNOWN);
}

TEST_F(OpathResMgr, PageResourceLists) {
    opath_pg_resmgr *p = zep_opath_pg_resmgr_new(core);
    // The caller asks find before add: the second 5 is skipped and the list becomes 5, 2, 7.
    for (int id : {5, 2, 5, 7})
        if (!zep_opath_pg_rsrc_find(p, OPATH_RES_SH, id)) zep_opath_pg_rsrc_add(p, OPATH_RES_SH, id);
    ASSERT_EQ(zep_opath_pg_rsrc_size(p, OPATH_RES_SH), 3);
    EXPECT_EQ(zep_opath_pg_rsrc_size(p, OPATH_RES_CS), 0);
    std::vector<int> got;
    for (int i = 0; i < 3; ++i) got.push_back(zep_opath_pg_rsrc_get_res_id(p, OPATH_RES_SH, i));
    EXPECT_EQ(got, (std::vector<int>{5, 2, 7}));

    opath_pg_resmgr *d = zep_opath_pg_resmgr_new(core);
    zep_opath_pg_rsrc_add(d, OPATH_RES_SH, 2);
    // Copying merges into the target: its own 2 stays first, the source's 5 and 7 follow in their
    // order, and the shared 2 is not repeated. A null source changes nothing.
    zep_opath_pg_rsrc_copy(d, p);
    zep_opath_pg_rsrc_copy(d, nullptr);
    got.clear();
    for (int i = 0; i < zep_opath_pg_rsrc_size(d, OPATH_RES_SH); ++i)
        got.push_back(zep_opath_pg_rsrc_get_res_id(d, OPATH_RES_SH, i));
    EXPECT_EQ(got, (std::vector<int>{2, 5, 7}));

    // A null list behaves as an empty one: nothing is found, the size is 0 and the id asked for is
    // -1.
    EXPECT_EQ(zep_opath_pg_rsrc_find(nullptr, 0, 5), 0);
    EXPECT_EQ(zep_opath_pg_rsrc_size(nullptr, 0), 0);
    EXPECT_EQ(zep_opath_pg_rsrc_get_res_id(nullptr, 0, 0), -1);
    zep_opath_pg_resmgr_delete(d);
    zep_opath_pg_resmgr_delete(p);
    zep_opath_pg_resmgr_delete(nullptr);
    zep_opath_resmgr_delete(nullptr);
}

// A long list is searched through an index: every id once, in order of
// first use, across the length where the index is built, and in a copy.
TEST_F(OpathResMgr, LongPageResourceListsKeepOrderAndIds) {
    opath_pg_resmgr *p = zep_opath_pg_resmgr_new(core);
    std::vector<int> want;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 300; ++i) {
            // 37 and 300 share no factor, so the first round adds all 300 ids out of numeric order
            // (0, 37, 74, and 33 at i = 9), and the two later rounds must find every one of them.
            const int id = (i * 37) % 300;  // each id of 0..299 once a round
            if (!zep_opath_pg_rsrc_find(p, OPATH_RES_FN, id)) {
                zep_opath_pg_rsrc_add(p, OPATH_RES_FN, id);
                want.push_back(id);
            }
        }
    zep_opath_pg_rsrc_add(p, OPATH_RES_IM, 9);
    opath_pg_resmgr *d = zep_opath_pg_resmgr_new(core);
    // 299 is also in the source and 1000 is not, so the copy adds 299 ids to these two, which
    // makes 301.
    for (int id : {299, 1000}) zep_opath_pg_rsrc_add(d, OPATH_RES_FN, id);
    zep_opath_pg_rsrc_copy(d, p);
    std::vector<int> got, copied;
    for (int i = 0; i < zep_opath_pg_rsrc_size(p, OPATH_RES_FN); ++i)
        got.push_back(zep_opath_pg_rsrc_get_res_id(p, OPATH_RES_FN, i));
    for (int i = 0; i < zep_opath_pg_rsrc_size(d, OPATH_RES_FN); ++i)
        copied.push_back(zep_opath_pg_rsrc_get_res_id(d, OPATH_RES_FN, i));
    EXPECT_EQ(got, want);
    ASSERT_EQ(copied.size(), 301u);
    EXPECT_EQ(copied[0], 299);
    EXPECT_EQ(copied[1], 1000);
    std::vector<int> rest;  // the source's order, without the id already there
    for (int id : want)
        if (id != 299) rest.push_back(id);
    EXPECT_EQ(std::vector<int>(copied.begin() + 2, copied.end()), rest);
    EXPECT_EQ(zep_opath_pg_rsrc_find(p, OPATH_RES_FN, 300), 0);
    EXPECT_EQ(zep_opath_pg_rsrc_find(d, OPATH_RES_FN, 1000), 1);
    // The copy takes over the lists of all kinds, so the single image id arrives as well.
    EXPECT_EQ(zep_opath_pg_rsrc_size(d, OPATH_RES_IM), 1);
    zep_opath_pg_resmgr_delete(d);
    zep_opath_pg_resmgr_delete(p);
}

}  // namespace
