// A fault of a listing told on standard error: "LISTING:N: " and what is
// wrong, a column's text quoted as written.
#pragma once

#include <string_view>

#include "listing_check.hpp"

// Tells the fault of the listing named `listing`. All of it goes out as
// data, shown visibly at a terminal: the listing's name and text are
// whoever wrote them.
void tell_listing_fault(std::string_view listing, const listing_fault& fault);
