// The main of the test programs: GoogleTest's, and a record of each test
// that skips and why, for ctest to name them all at the end of its run
// (support/skips). Run by hand, with no ID3STAMP_SKIPPED set, it records
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Writes a skipped test's reason into ID3STAMP_SKIPPED/SUITE.NAME, the
// name ctest knows it by.
class skip_recorder : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const char* folder = std::getenv("ID3STAMP_SKIPPED");
        const ::testing::TestResult& result = *test.result();
        if (folder == nullptr || !result.Skipped())
            return;
        std::string why;
        for (int i = 0; i < result.total_part_count(); ++i) {
            if (result.GetTestPartResult(i).skipped())
                why += result.GetTestPartResult(i).message();
        }
        std::ofstream(std::string(folder) + "/" + test.test_suite_name() + "." + test.name())
            << (why.empty() ? "(no reason given)" : why) << "\n";
    }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new skip_recorder);
    return RUN_ALL_TESTS();
}
