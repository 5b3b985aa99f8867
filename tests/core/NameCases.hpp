// Names from the logs and the file system that the windows must show as they are, and
// how a text that names one shows it.
#pragma once

#include <string>
#include <vector>

namespace vt::test {

struct NameAsWritten {
    std::string name;     // as the logs or the file system hold it
    std::string shown;    // as a text naming it shows it
    std::string oneLine;  // as a session's name, which reads on one line, shows it
};

// Markup, an override that would turn the rest of the sentence around, runs of spaces, a
// no-break space, a line break, a tab, and right-to-left letters that must read as their
// scripts do.
inline std::vector<NameAsWritten> namesAsWritten() {
    return {
        {"<b>x</b>", "<b>x</b>", "<b>x</b>"},
        {"<img src=x>", "<img src=x>", "<img src=x>"},
        {"rtl-\u202Egnp.exe", "rtl-<U+202E>gnp.exe", "rtl-<U+202E>gnp.exe"},
        {"two  spaces", "two  spaces", "two spaces"},
        {"no\u00A0break", "no\u00A0break", "no break"},
        {"line\nbreak", "line<U+000A>break", "line break"},
        {"a\ttab", "a<U+0009>tab", "a tab"},
        {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD/\u0645\u0644\u0641",
         "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD/\u0645\u0644\u0641",
         "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD/\u0645\u0644\u0641"},
    };
}

}  // namespace vt::test
