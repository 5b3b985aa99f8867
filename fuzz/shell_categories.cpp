// Shell command categories: any command line, or a tool call's payload holding one, gets
// no label or a shell label, and a Claude Code Bash call a shell label or its tool label.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "FuzzSupport.hpp"
#include "VellumtideCore/ClaudeCodeParser.hpp"
#include "VellumtideCore/ShellCategories.hpp"
#include "VellumtideCore/Text.hpp"

namespace {

using vt::fuzz::fail;
constexpr std::string_view kShell = "Shell · ";

void checkLabel(const std::optional<std::string>& label) {
    if (label && !label->starts_with(kShell)) fail("not a shell label: " + *label);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLabel(vt::ShellCategories::shellCategoryLabel(text));

    // The same text as a Codex call's payload, and as the command of a Claude Code Bash call.
    simdjson::dom::parser parser;
    simdjson::dom::object payload;
    if (!parser.parse(text.data(), text.size()).get(payload)) {
        if (const auto command = vt::ShellCategories::commandString(payload))
            checkLabel(vt::ShellCategories::shellCategoryLabel(std::string_view(*command)));
    }
    if (!vt::Text::isValidUtf8(text)) return 0;
    const std::string input = nlohmann::json{{"command", text}}.dump();
    simdjson::dom::object bash;
    if (parser.parse(input).get(bash)) fail("a JSON text simdjson does not read");
    const std::string label = vt::ClaudeCodeParser::toolLabel("Bash", bash);
    if (label != "tool:Bash" && !label.starts_with(kShell)) fail("a Bash call labelled " + label);
    return 0;
}
