// Text from hosts and names on a terminal: control characters are shown as escapes, so that
// a name or a server's reply cannot move the cursor, retitle the window or forge a line.
#pragma once

#include <cstdio>
#include <string>

namespace kwcli {

// One line: every control character (newline too), DEL, C1 controls and bytes that are not
// UTF-8 become \t, \n, \r, \\ or \xNN (\u0080 to \u009f for C1 controls written in UTF-8).
std::string terminalLine(const std::string& text);
// A message of several lines: line breaks stay and the lines after the first are indented,
// so that a break inside a name cannot start a line of its own; trailing breaks are dropped.
std::string terminalMessage(const std::string& text);
// Whether text[i] begins a C1 control (U+0080 to U+009F) written in UTF-8.
inline bool isC1Control(const std::string& text, size_t i) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xC2 &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
}
// "kelpwire-cli: " and the text on `out` as one line, ended by a line break.
void printLine(const std::string& text, FILE* out = stderr);
// The same for a message of several lines (a failure's report, an alert).
void printMessage(const std::string& text, FILE* out = stderr);

}  // namespace kwcli
