// What the programs say, and how they read their command line: one line a
// message on standard error, a path in it shown visibly where standard
// error is a terminal, and the options that lead the operands.
#pragma once

#include <span>
#include <string_view>

// Says `what`, then the path and `after`, as one line on standard error,
// in one write, so that the messages of runs side by side do not mix. A
// path goes out as data; where standard error is a terminal, in visible
// form (visible_text.hpp): the name of a file in a shared folder must not
// drive the terminal of whoever reads the message. A standard error whose
// reader is gone does not end the run, and where it is closed nothing is
// said.
void complain(std::string_view what, std::string_view path = {}, std::string_view after = {});

// Says "usage: " and text; returns 2, the status of a run so started.
int usage(std::string_view text);

// The options that lead argv: letters of `known`, alone or together
// ("-cl"), each setting found[i] for known[i], up to "--" or the first
// argument that is no option ("-" alone is an operand). Returns the index
// of the first operand, or -1 where an option is not known.
[[nodiscard]] int read_options(int argc, char** argv, std::string_view known, std::span<bool> found);
