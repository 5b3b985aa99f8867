// vellumtide-plutil: prints one value of the JSON document on standard input.
//
//     vellumtide-plutil -extract KEYPATH raw -o - -
//
// KEYPATH names nested object members joined by dots ("model.display_name"). A string is
// printed as its text, a number in its shortest exact form, a boolean as true or false,
// each followed by a line feed. When the document is not JSON, or the path leads nowhere
// or to null, an object or an array, nothing is printed and the exit status is 1. The
// Claude status-line hook runs this to read figures from Claude Code's status document.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace {

constexpr int kAbsent = 1;
constexpr int kUsage = 2;

// The element at a dotted path of object members, if there is one.
simdjson::simdjson_result<simdjson::dom::element> find(simdjson::dom::element element, std::string_view path) {
    for (;;) {
        const std::size_t dot = path.find('.');
        simdjson::dom::object object;
        if (auto error = element.get(object)) return error;
        if (auto error = object[path.substr(0, dot)].get(element)) return error;
        if (dot == std::string_view::npos) return element;
        path.remove_prefix(dot + 1);
    }
}

// The raw text of a scalar; false for null, objects and arrays.
bool rawText(simdjson::dom::element element, std::string& out) {
    switch (element.type()) {
    case simdjson::dom::element_type::STRING:
        out = std::string(element.get_string().value());
        return true;
    case simdjson::dom::element_type::INT64:
        out = std::to_string(element.get_int64().value());
        return true;
    case simdjson::dom::element_type::UINT64:
        out = std::to_string(element.get_uint64().value());
        return true;
    case simdjson::dom::element_type::DOUBLE: {
        char buffer[64];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, element.get_double().value()).ptr;
        out.assign(buffer, end);
        return true;
    }
    case simdjson::dom::element_type::BOOL:
        out = element.get_bool().value() ? "true" : "false";
        return true;
    default:
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool usage = argc == 7 && std::string_view(argv[1]) == "-extract" && std::string_view(argv[3]) == "raw" &&
                       std::string_view(argv[4]) == "-o" && std::string_view(argv[5]) == "-" &&
                       std::string_view(argv[6]) == "-";
    if (!usage) {
        std::cerr << "usage: vellumtide-plutil -extract KEYPATH raw -o - -\n";
        return kUsage;
    }
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};

    simdjson::dom::parser parser;
    simdjson::dom::element document, value;
    std::string text;
    if (parser.parse(input.data(), input.size(), true).get(document) || find(document, argv[2]).get(value) ||
        !rawText(value, text))
        return kAbsent;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return std::fflush(stdout) == 0 ? 0 : kAbsent;
}
