// The programs as a user runs them: usage, messages and exit statuses.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using velk_test::program_path;
using velk_test::run_program;

TEST(ProgramEntry, NoArgumentPrintsShortUsageWithStatus1) {
  for (const char* name : {"velk", "velk-console", "velk-builtin"}) {
    const auto r = run_program({program_path(name)});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_TRUE(r.out.empty()) << name;
    EXPECT_NE(r.err.find("USAGE   :  " + program_path(name) + " [options] <infile> [outfile]\n"), std::string::npos) << name;
  }
}

}  // namespace
