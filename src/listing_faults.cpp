// A fault of a listing told on standard error: "LISTING:N: " and what is wrong,
// a column's text quoted as written.

#include "listing_faults.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "decimal.hpp"
#include "messages.hpp"

namespace {

// Says a fault at a line: what is wrong, a column's text quoted as written
// (at most so many bytes of it), and what follows it.
void tell_fault(std::string_view listing, std::size_t line, std::string_view what,
                std::span<const unsigned char> text = {}, std::string_view after = {})
{
    // A quoted column longer than 80 bytes is cut to its first 80 and closed with "..." before the
    // quote, so one long path or comment cannot flood the message.
    constexpr std::size_t quoted_at_most = 80;
    std::array<char, PATH_MAX + 256> said{};
    std::size_t at = 0;
    // put copies only what still fits in `said`, so a long listing name or quoted text is cut at
    // the buffer's end instead of running past it.
    const auto put = [&](std::string_view part) {
        const std::size_t n = std::min(part.size(), said.size() - at);
        std::copy_n(part.begin(), n, said.begin() + static_cast<std::ptrdiff_t>(at));
        at += n;
    };
    put(listing);
    put(":");
    // The line number is written only while its most digits still fit; otherwise the message goes
    // on without it.
    if (at + max_decimal_digits < said.size())
        at += put_decimal(line, said.data() + at);
    put(": ");
    put(what);
    // A null span (the default) means no column is quoted, as for "path is empty" or a cut-short
    // line.
    if (text.data() != nullptr) {
        const std::string_view written(reinterpret_cast<const char*>(text.data()), text.size());
        put(" \"");
        put(written.size() > quoted_at_most ? std::string_view(written.data(), quoted_at_most) : written);
        put(written.size() > quoted_at_most ? "...\"" : "\"");
    }
    put(after);
    complain({}, std::string_view(said.data(), at));
}

// Indexed by a problem's column: 0 is the path, 1 to 5 the text fields, then track and genre.
constexpr std::array<std::string_view, listing_columns> column_names{"path", "title",   "artist", "album",
                                                                     "year", "comment", "track",  "genre"};

// Words around a number, as one text in `room`.
struct worded_number {
    std::array<char, 96> room{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view text() const { return {room.data(), size}; }
};

// Joins words around a decimal number: words_with("", 2, " columns, not 8") gives "2 columns, not
// 8".
worded_number words_with(std::string_view before, std::uint64_t number, std::string_view after)
{
    worded_number said;
    std::copy(before.begin(), before.end(), said.room.begin());
    said.size = before.size() + put_decimal(number, said.room.data() + before.size());
    std::copy(after.begin(), after.end(), said.room.begin() + static_cast<std::ptrdiff_t>(said.size));
    said.size += after.size();
    return said;
}

// What is said after a column's quoted text, for each fault of a line that
// quotes a column and says no number.
struct fault_words {
    line_fault fault;
    std::string_view said;
};
// clang-format off
constexpr std::array<fault_words, 9> said_after{{
    {line_fault::bad_escape, " holds a bad escape"},
    {line_fault::comment_with_track, " is over 28 bytes, with a track"},
    {line_fault::comment_makes_track, " has a zero byte as its 29th, which would make a track of its 30th"},
    {line_fault::track_not_number, " is not a number"},
    {line_fault::genre_not_number, " is not a number"},
    {line_fault::track_out_of_range, " is not 1 to 255"},
    {line_fault::genre_out_of_range, " is not 0 to 255"},
    {line_fault::path_too_long, " is too long"},
    {line_fault::zero_in_path, " holds a zero byte"},
}};
// clang-format on

std::string_view said_of(line_fault fault)
{
    // A fault not in the table gets no words, so its message ends at the closing quote.
    const auto* row = std::find_if(said_after.begin(), said_after.end(),
                                   [&](const fault_words& words) { return words.fault == fault; });
    return row != said_after.end() ? row->said : std::string_view{};
}

void tell_line_problem(std::string_view listing, std::size_t line, const line_problem& problem)
{
    const std::string_view name = column_names[problem.column];
    switch (problem.fault) {
    case line_fault::none:
        return;
    case line_fault::columns:
        // The column count alone is said, in the singular for one: "1 column, not 8", "3 columns,
        // not 8".
        tell_fault(listing, line,
                   words_with("", problem.columns, problem.columns == 1 ? " column, not 8" : " columns, not 8").text());
        return;
    case line_fault::too_long: {
        // field_widths counts text fields only, so column 1 (title) is field 0, matching
        // read_line's 1 + field.
        tell_fault(listing, line, name, problem.text,
                   words_with(" is over ", field_widths[problem.column - 1], " bytes").text());
        return;
    }
    case line_fault::empty_path:
        tell_fault(listing, line, "path is empty");
        return;
    // Every other fault quotes its column and adds that fault's words from said_after.
    default:
        tell_fault(listing, line, name, problem.text, said_of(problem.fault));
        return;
    }
}

}  // namespace

void tell_listing_fault(std::string_view listing, const listing_fault& fault)
{
    switch (fault.kind) {
    case fault_kind::line:
        tell_line_problem(listing, fault.line, fault.problem);
        return;
    case fault_kind::cut_short:
        tell_fault(listing, fault.line, "the listing ends inside this line: it may be cut short");
        return;
    case fault_kind::outside:
        tell_fault(listing, fault.line, "path", fault.path, " is outside this folder");
        return;
    case fault_kind::leads_out:
        tell_fault(listing, fault.line, "path", fault.path, " leads out of this folder");
        return;
    case fault_kind::named_twice:
        tell_fault(listing, fault.line, "path", fault.path,
                   words_with(" names the file of line ", fault.earlier, "").text());
        return;
    // Running out of memory belongs to no line, so it is complained of without the listing's name
    // and number.
    case fault_kind::out_of_memory:
        complain("Out of memory");
        return;
    }
}
