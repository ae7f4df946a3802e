#include "cli/TerminalText.h"

#include "util/StringAdditions.h"

namespace kwcli {

namespace {

void appendEscaped(std::string& out, const std::string& text, bool keepBreaks) {
    char buf[8];
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = kw::utf8SequenceLength(text, i);
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (isC1Control(text, i)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += buf;
        } else if (n > 1) {
            out.append(text, i, n);
        } else if (c == '\n') {
            out += keepBreaks ? "\n  " : "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
}

}  // namespace

std::string terminalLine(const std::string& text) {
    std::string out;
    appendEscaped(out, text, false);
    return out;
}

std::string terminalMessage(const std::string& text) {
    std::string out;
    size_t end = text.find_last_not_of('\n');
    if (end != std::string::npos) appendEscaped(out, text.substr(0, end + 1), true);
    return out;
}

void printLine(const std::string& text, FILE* out) {
    std::fprintf(out, "kelpwire-cli: %s\n", terminalLine(text).c_str());
}

void printMessage(const std::string& text, FILE* out) {
    std::fprintf(out, "kelpwire-cli: %s\n", terminalMessage(text).c_str());
}

}  // namespace kwcli
