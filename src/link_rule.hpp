// Judges the links a path followed by who stands behind them: the user who
// runs the tool, root, or the owner of the file they lead to.
//
// A link that another user could place cannot then lead into files that
// user could not write. An owner a user namespace does not map stands for
// nobody known: inside a container every such owner shows as one number,
// so another user's link to a third user's file would pass for the file's
// owner's link, or for the user's own.
#pragma once

#include <sys/types.h>

#include <span>

// Whether every user id the links stand for is the user's, root's or
// file_owner's, and a number that is one user.
[[nodiscard]] bool follows_link_rule(std::span<const uid_t> link_owners, uid_t file_owner);
