// The record: its blank state, its layout, and how one is recognised.
#include <gtest/gtest.h>

#include <string>

#include "support/test_files.hpp"
#include "tag_record.hpp"

namespace {

TEST(TagRecord, BlankIsMarkerZeroAndSpaces)
{
    tag_record r;
    // Filling every byte with 0xAA first means any byte blank_record leaves untouched shows up in
    // the comparison below.
    r.fill(0xAA);
    blank_record(r);
    EXPECT_EQ(as_string(r), std::string("TAG\0", 4) + std::string(124, ' '));
}

TEST(TagRecord, FieldsFollowTheWidthTable)
{
    // Consecutive offsets differ by 30, 30, 30, 4, 30 and 1, and the last one, 128, is the
    // record's end.
    const std::size_t offsets[] = {3, 33, 63, 93, 97, 127, 128};
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        EXPECT_EQ(field_offset(i), offsets[i]) << "field " << i;
}

TEST(TagRecord, RecognisesOnlyTheExactMarker)
{
    struct {
        std::string bytes;
        bool tag;
    } const cases[] = {
        // clang-format off
        {"TAG", true},
        {"TAGxyz", true},
        {"tag", false},
        {"TAg", false},
        {std::string("TA\0", 3), false},
        {"TA", false},
        {"", false},
        // clang-format on
    };
    for (const auto& c : cases) {
        // Inputs shorter than three bytes, including the empty one, must come back false.
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(is_tag({p, c.bytes.size()}), c.tag) << c.bytes;
    }
}

}  // namespace
