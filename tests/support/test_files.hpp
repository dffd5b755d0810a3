// Helpers shared by the tests: a scratch folder, whole-file reads and
// writes, the tests' one builder of a record's bytes (from field_widths),
// and a record's bytes as a string to compare with it.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tag_record.hpp"

class scratch_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/id3stamp-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    [[nodiscard]] std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

private:
    std::string dir_;
};

inline void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field's width, from field_widths.
[[nodiscard]] constexpr std::size_t width_of(std::size_t field)
{
    return field_offset(field + 1) - field_offset(field);
}

// The 128 bytes of a record: the marker, each text field cut to its width
// in field_widths and padded with `pad` (id3stamp pads with spaces, other
// programs with zero bytes), and the genre byte.
inline std::string padded_record(const std::array<std::string, text_fields>& text, unsigned char genre, char pad = ' ')
{
    std::string r = "TAG";
    for (std::size_t field = 0; field < text_fields; ++field) {
        r += text[field].substr(0, width_of(field));
        r.resize(field_offset(field + 1), pad);
    }
    return r + static_cast<char>(genre);
}

struct fields {
    std::string title, artist, album, year, comment;
    unsigned char genre;
};

// The record id3stamp writes of these fields: padded with spaces, and with
// a zero byte first in a title it is given no byte of.
inline std::string record_of(const fields& f)
{
    std::string r = padded_record({f.title, f.artist, f.album, f.year, f.comment}, f.genre);
    if (f.title.empty())
        r[marker_size] = '\0';
    return r;
}

// The input of a record with this title and genre line, and the record it
// must give: the command tests' usual fields.
inline std::string input_of(std::string_view title, std::string_view genre = "17")
{
    return std::string(title) + "\nBand\nDisc\n1999\nNice\n" + std::string(genre) + "\n";
}

inline std::string record_for(std::string_view title, unsigned char genre = 17)
{
    return record_of({std::string(title), "Band", "Disc", "1999", "Nice", genre});
}

// A record (or any array of bytes) as a string, to compare with record_of.
template <std::size_t N>
std::string as_string(const std::array<unsigned char, N>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), N};
}
