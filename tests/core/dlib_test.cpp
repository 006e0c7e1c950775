// Libraries loaded on first use: all names or nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bas_dlib.h"

namespace {

using strlen_fn = size_t (*)(const char *);
using strcmp_fn = int (*)(const char *, const char *);

TEST(DlibLoad, AllNamesOrNothing) {
    struct row {
        const char *what, *soname, *second;
        bool loads;
    } rows[] = {
        {"library and names there", "libc.so.6", "strcmp", true},
        {"a name missing", "libc.so.6", "zep_no_such_function", false},
        {"library missing", "libzep_no_such_library.so.1", "strcmp", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Names and out pointers pair by position: strlen fills len, and r.second fills cmp.
        const char *const names[] = {"strlen", r.second};
        strlen_fn len = nullptr;
        strcmp_fn cmp = nullptr;
        // In the second row the library and strlen exist, yet one missing name is enough for the
        // whole call to report failure.
        EXPECT_EQ(zep_bas_dlib_load(r.soname, names, &len, &cmp), r.loads);
        // The pointers are examined after a reported success; a failing row has nothing further to
        // check.
        if (!r.loads) continue;
        ASSERT_NE(len, nullptr);
        ASSERT_NE(cmp, nullptr);
        EXPECT_EQ(len("four"), 4u);
        EXPECT_LT(cmp("a", "b"), 0);
    }
}

}  // namespace
