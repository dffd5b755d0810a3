// A pseudo-terminal for the tests: a program's terminal on one side, and on
// the other what is typed into it and what it shows.
#pragma once

#include <string>

// How the terminal side takes what is written to it: as a shell's terminal
// does (line mode, echoing, a line feed shown as a carriage return and a
// line feed), or raw, so that what a program writes is shown unchanged.
enum class terminal_mode { line, raw };

class pseudo_terminal {
public:
    // Opens one; a failed test where none can be had.
    explicit pseudo_terminal(terminal_mode mode = terminal_mode::line);
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;
    ~pseudo_terminal();

    // The terminal a program reads and writes (the slave side), in the
    // mode asked for; open without O_CLOEXEC, so that it can be handed to a
    // child.
    [[nodiscard]] int terminal() const { return terminal_; }
    [[nodiscard]] std::string name() const { return name_; }

    // Types these bytes, all at once, as a paste does; false if they did
    // not all go in.
    [[nodiscard]] bool type(const std::string& bytes) const;

    // What is left typed and not yet read by any program.
    [[nodiscard]] std::string unread() const;

    // What the terminal showed, read until every program has let go of it
    // (or a time bound passes): echoes, prompts, output.
    [[nodiscard]] std::string shown_until_closed() const;

    // Lets go of the terminal side, so that only programs hold it.
    void close_terminal();

private:
    int keyboard_ = -1;  // the master side
    int terminal_ = -1;
    std::string name_;
};
