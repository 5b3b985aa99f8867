// What both log readers read alike out of a log's items: the size an item adds to the
// model's context, the opening text of a message, and the project a working directory
// names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace vt::LogItems {

// Size estimates in UTF-16 code units: a text's length, a number's digits, otherwise the
// compact JSON form; 8 for a missing value.
int64_t approxLen(std::optional<simdjson::dom::element> value);
int64_t jsonLen(simdjson::dom::object object);
// The opening text (at most kFirstMessageCharacters user-perceived characters) of a
// message content value.
std::optional<std::string> firstText(std::optional<simdjson::dom::element> content);
// The project of a working directory: its last component, a trailing "/" ignored; "?"
// when there is none.
std::string projectName(std::string_view cwd);

}  // namespace vt::LogItems
