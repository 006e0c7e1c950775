// Memfiles of a handle: the built-in lists and the lock of an open file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "engine/zep_object.h"
#include "tests/support/zep_test.h"

namespace {

// Checks the lists built into a new handle as memfiles, and how an open file locks its memfile
// against deletion. memfile_text reads the data up to its terminating zero and gives an empty
// string when there is none.
std::string memfile_text(ZEP *p, const char *name) {
    const auto *d = static_cast<const char *>(zep_bas_get_memfile_data(p->core, name));
    return d ? std::string(d) : std::string();
}

TEST(HandleMemfiles, BuiltinListsKeepTheirBlanks) {
    ZEP *p = ZEP_new();
    const std::string ar = memfile_text(p, "__arabicxt__builtin__.gl");
    EXPECT_EQ(ar.substr(0, 17), "A x0621\nAE xFECD\n");
    // The double blank is part of the list's text, as are the blanks at line ends in the TeX list
    // below.
    EXPECT_NE(ar.find("\ncent  xFFFD\n"), std::string::npos);
    EXPECT_NE(ar.find("\ndegree  xFFFD\n"), std::string::npos);
    EXPECT_EQ(ar.substr(ar.size() - 12), "\nzero x0660\n");
    const std::string tex = memfile_text(p, "__tex__builtin__.gl");
    EXPECT_NE(tex.find("\nAB 0x0066 0x0066\n"), std::string::npos);
    EXPECT_NE(tex.find("\nGO 0xFFFD \nGP"), std::string::npos);
    EXPECT_NE(tex.find("\nGV 0xFFFD \nGW"), std::string::npos);
    EXPECT_EQ(memfile_text(p, "__wingdings_gid__builtin__.cl").substr(0, 14), "0x0078 0x2022\n");
    ZEP_delete(p);
}

TEST(HandleMemfiles, LockedWhileOpen) {
    // The array has a terminating zero, so sizeof pdf - 1 gives the 9 bytes of the text.
    static const char pdf[] = "%PDF-1.4\n";
    ZEP *p = ZEP_new();
    ZEP_create_memfile(p, "in.pdf", 0, pdf, sizeof pdf - 1, "");
    // The open file raises the lock count to 1. Deleting then returns -1 and leaves the memfile in
    // place; after the close the same call returns 1.
    bas_file *f = zep_bas_fopen(p->core, "in.pdf", "PDF ", pdf, sizeof pdf - 1, BAS_FILE_READ);
    EXPECT_EQ(ZEP_info_memfile(p, "in.pdf", 0, "lockcount"), 1);
    EXPECT_EQ(ZEP_delete_memfile(p, "in.pdf", 0), -1);
    zep_bas_fclose(f);
    EXPECT_EQ(ZEP_delete_memfile(p, "in.pdf", 0), 1);
    ZEP_delete(p);
}

}  // namespace
