// A FEAT reply's text: any bytes read as the lines of features, every feature line found
// again by its name, and the readings the connection makes of them (TLS, REST STREAM, the
// MLST facts) within what was sent.
#include "FuzzSupport.h"

#include "ftp/FtpFeatures.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Tells reply-code lines such as "211-Features" or "211 End" from feature lines; a bare "211" is
// too short to count.
bool isCode(std::string_view line) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return line.size() >= 4 && digit(line[0]) && digit(line[1]) && digit(line[2]) && (line[3] == '-' || line[3] == ' ');
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

// Splits the reply a second time by simple rules and holds Features::parse to the outcome, then
// checks that the derived readings agree with each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwfuzz::require;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kw::ftp::Features f = kw::ftp::Features::parse(text);
    // Holds for empty input too: a parsed reply counts as known even when it lists nothing.
    require(f.known(), "a FEAT reply read as none");

    // `at` stays on the newline before the line to be read, so a text without one skips the loop.
    size_t at = text.find('\n');  // the first line names no feature
    while (at != std::string_view::npos && at < text.size()) {
        // Without a further newline the line runs to the end of the text, and `at` then equals the
        // size and ends the loop.
        const size_t end = std::min(text.find('\n', at + 1), text.size());
        const std::string_view line = text.substr(at + 1, end - at - 1);
        at = end;
        if (isCode(line)) continue;
        const std::string_view feature = trimmed(line);
        if (feature.empty()) continue;
        const std::string_view name = feature.substr(0, feature.find(' '));
        require(f.has(name), "a feature line is not found by its name");
        // For "REST STREAM" the name has 4 characters and the parameters start at 5, past the
        // space. Containment is asked, not equality, so parameters() may return more than this
        // line gave.
        if (name.size() < feature.size())
            require(f.parameters(name).find(feature.substr(name.size() + 1)) != std::string::npos,
                    "a feature's parameters were lost");
    }

    const std::vector<std::string> facts = f.machineFacts();
    for (const std::string& fact : f.defaultMachineFacts())
        require(std::find(facts.begin(), facts.end(), fact) != facts.end(), "a default fact the server does not offer");
    for (const std::string& fact : facts) {
        require(!fact.empty(), "an empty fact");
        require(std::none_of(fact.begin(), fact.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), "a fact not in lower case");
    }
    // These hold one way only: AUTH or REST may be listed without the reading being true.
    if (f.authTls()) require(f.has("AUTH"), "TLS offered without AUTH");
    if (f.restStream()) require(f.has("REST"), "REST STREAM without REST");
    f.description();
    return 0;
}
