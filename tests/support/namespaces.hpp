// Private namespaces, in which the tests mount file systems, set a host
// name or become root of a user namespace, so that nothing they do reaches
// the machine: the one place that makes them, and that says why they
// cannot be made. Also the tests' way to run checks in a child process,
// which may close its standard streams or change its limits.
#pragma once

#include <functional>
#include <string>

// Puts the calling process (a child made for it) in new namespaces of these
// kinds (CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWUSER, ...). In a user
// namespace its user and group are root; in a mount namespace every mount
// is made private, so that what is mounted there shows nowhere else.
// Returns why not, or "" once in them.
[[nodiscard]] std::string enter_namespaces(int kinds);

// Why this process cannot have namespaces of these kinds: "" when it can.
// Tried in a child, so that this process stays where it is.
[[nodiscard]] std::string why_no_namespaces(int kinds);

// Runs body in a child, in new namespaces of these kinds (none: 0), and
// returns what body returned: "" when all held, else what did not (a
// child's failed EXPECT would not be seen), or why the child could not run
// it.
[[nodiscard]] std::string in_namespaces(int kinds, const std::function<std::string()>& body);

// Whether this process's user namespace maps every user id, as the initial
// one does ("0 0 4294967295"); inside another, the tool trusts the number
// that unmapped owners show as (nobody's, 65534) as no one.
[[nodiscard]] bool maps_every_user_id();
