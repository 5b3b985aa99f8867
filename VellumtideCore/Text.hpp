// Locale-independent text helpers shared by the core: Unicode lower-casing, counting
// user-perceived characters, and fixed-point number texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt::Text {

// Unicode simple lower-casing, the same in every locale; bytes that are not valid UTF-8
// are kept as they are.
std::string lowercased(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters); a byte that is
// not valid UTF-8 counts as one character.
std::size_t graphemeCount(std::string_view text);

// The number with `decimals` digits after the point, rounded as printf's "%.Nf" rounds,
// with "." as the point whatever the process locale.
std::string fixed(double value, int decimals);

}  // namespace vt::Text
