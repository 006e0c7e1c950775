// The exported functions seen from a C++ client: error handler, call log.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/zep_object.h"

namespace {

// Prints the message to stderr, where the death test can match it, then raises a second error
// before the handler has returned.
void throwing_handler(ZEP *p, const char *message) {
    std::fprintf(stderr, "handler: %s\n", message);
    zep_throw(p, "C", "handler", "again");
}

TEST(EngineApiDeathTest, RaiseInsideTheErrorHandlerIsAPanic) {
    // The block runs in a child process, so the exit with code 99 ends the child and not the test
    // program.
    EXPECT_EXIT(
        {
            ZEP *p = ZEP_new2(throwing_handler, nullptr);
            ZEP_close_page(p, 3);
        },
        testing::ExitedWithCode(99), "handler: \\[8200\\] ZEP_close_page: Invalid page handle 3\n.*"
                                     "fatal exception: error raised inside the error handler: \\[1001\\] zep_throw");
}

}  // namespace
