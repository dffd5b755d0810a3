// Feeds arbitrary bytes to the field reader, whole and in pieces of random
// sizes, and checks both against a plain line-by-line reading of the same
// rules: the same answer, record and consumption, never past the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "field_reader.hpp"
#include "support/chopped_input.hpp"
#include "tag_record.hpp"

namespace {

struct outcome {
    tag_record record;
    std::size_t consumed;
    input_status status;
};

// Only a complete record is written, so the contents of others do not matter.
bool operator==(const outcome& a, const outcome& b)
{
    return a.consumed == b.consumed && a.status == b.status &&
           (a.status != input_status::complete || a.record == b.record);
}

// The white space of "%d", line feed included.
constexpr std::string_view c_space = " \t\n\v\f\r";

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The rules, read straight: find each line feed, drop CRs, cut, pad.
outcome reference(std::string_view in)
{
    outcome out{};
    blank_record(out.record);
    std::size_t pos = 0;
    bool unended = false;
    for (std::size_t f = 0; f < text_fields; ++f) {
        std::size_t lf = in.find('\n', pos);
        if (lf == std::string_view::npos) {
            if (f != text_fields - 1 || pos == in.size())
                return {out.record, in.size(), input_status::incomplete};
            lf = in.size();
            unended = true;
        }
        std::string line;
        for (char c : in.substr(pos, lf - pos))
            if (c != '\r')
                line += c;
        line.resize(std::min(line.size(), field_widths[f]));
        std::memcpy(out.record.data() + field_offset(f), line.data(), line.size());
        pos = std::min(lf + 1, in.size());
    }
    // Without a sixth line, even an empty one, the record is incomplete.
    if (unended || pos == in.size())
        return {out.record, in.size(), input_status::incomplete};
    out.record[genre_offset] = 0xFF;
    out.status = input_status::complete;
    out.consumed = in.size();
    // After a blank line, what is not a number starts the next record: all
    // of its line is left. White space up to the end is all taken. On the
    // sixth line itself, what is not a number is refused, but for a lone
    // "-", white space around it.
    const std::size_t blanks = pos;
    pos = std::min(in.find_first_not_of(c_space, pos), in.size());
    const std::size_t last_lf = in.substr(blanks, pos - blanks).rfind('\n');
    const std::size_t lf = in.find('\n', pos);
    out.consumed = lf == std::string_view::npos ? in.size() : lf + 1;
    const std::size_t text = pos;
    bool negative = false;
    if (pos < in.size() && (in[pos] == '+' || in[pos] == '-'))
        negative = in[pos++] == '-';
    if (pos < in.size() && in[pos] >= '0' && in[pos] <= '9') {
        unsigned value = 0;
        for (; pos < in.size() && in[pos] >= '0' && in[pos] <= '9'; ++pos)
            value = (value * 10 + static_cast<unsigned>(in[pos] - '0')) % 256;
        out.record[genre_offset] = static_cast<unsigned char>(negative ? 256 - value : value);
    } else if (last_lf != std::string_view::npos && text < in.size()) {
        out.consumed = blanks + last_lf + 1;
    } else if (text < in.size()) {
        const std::string_view rest = in.substr(pos, out.consumed - pos);
        const bool lone_minus = negative && rest.find_first_not_of(c_space) == std::string_view::npos;
        out.status = lone_minus ? input_status::complete : input_status::not_a_genre;
    }
    return out;
}

// The input whole when the seed is 0, else in pieces of pseudo-random
// sizes from 1 to 64 bytes.
outcome in_pieces(std::string_view in, std::uint32_t seed)
{
    chopped_input source{.input = in, .piece = seed != 0 ? 64u : 0u, .seed = seed};
    const chopped_reading read = read_chopped(source);
    check(read.consumed <= source.pos);
    return {read.record, read.consumed, read.status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint32_t seed = data[0];
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

    const outcome expected = reference(in);
    const outcome whole = in_pieces(in, 0);
    const outcome pieces = in_pieces(in, seed | 1u);
    check(std::memcmp(whole.record.data(), "TAG", 3) == 0);
    check(whole.consumed <= in.size());
    check(whole == expected);
    check(pieces == expected);
    return 0;
}
