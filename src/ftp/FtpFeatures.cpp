/*
 * Turns a FEAT reply into a map from upper-case feature names to their parameter text, and answers
 * questions from that map. askFeatures sends the command and gives the reply's text to parse; the
 * queries look a name up and split its parameters into tokens anew at each call. Without a
 * completed reply the object stays unknown and empty, so the queries answer false or nothing.
 */
#include "ftp/FtpFeatures.h"

namespace kw::ftp {

namespace {
// Works on ASCII letters alone, so names compare the same under any locale.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Parameters split at ';' and blanks, upper case.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        // A comma separates too. Runs of separators make no empty word, so a token has at least
        // one character and machineFacts may call back() on it.
        if (c == ';' || c == ' ' || c == '\t' || c == ',') {
            if (!word.empty()) out.push_back(upper(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(upper(word));
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

Features Features::parse(std::string_view replyText) {
    Features f;
    // Set even when the reply lists nothing: the server did answer.
    f.known_ = true;
    size_t start = 0;
    bool first = true;
    while (start < replyText.size()) {
        size_t end = replyText.find('\n', start);
        if (end == std::string_view::npos) end = replyText.size();
        std::string_view line = replyText.substr(start, end - start);
        // For a last line without a line end this passes the end of the text, which ends the loop.
        start = end + 1;
        if (first) {  // "211-Features:"
            first = false;
            continue;
        }
        // Feature lines begin with a blank; some servers leave it out, none begin with the code.
        if (line.size() >= 4 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) && (line[3] == '-' || line[3] == ' '))
            continue;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        size_t blank = line.find(' ');
        std::string name = upper(line.substr(0, blank));
        // "MLST type*;size*;modify;" gives the name "MLST" and the parameters
        // "type*;size*;modify;"; "MDTM" gives an empty string.
        std::string parameters = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
        // emplace leaves an existing entry alone, so a repeated name adds its parameters to the
        // earlier ones: "TLS", then "SSL", becomes "TLS SSL".
        auto [it, added] = f.features_.emplace(name, parameters);
        if (!added && !parameters.empty()) it->second += " " + parameters;  // "AUTH TLS" and "AUTH SSL" on two lines
    }
    return f;
}

bool Features::has(std::string_view name) const { return features_.count(upper(name)) > 0; }

std::string Features::parameters(std::string_view name) const {
    auto it = features_.find(upper(name));
    // A feature without parameters and one not listed both give an empty string; has() tells them
    // apart.
    return it == features_.end() ? std::string() : it->second;
}

// Compares whole tokens, so a mechanism that merely begins with "TLS" does not count.
bool Features::authTls() const {
    for (const std::string& t : tokens(parameters("AUTH")))
        if (t == "TLS" || t == "TLS-C") return true;
    return false;
}

bool Features::restStream() const {
    for (const std::string& t : tokens(parameters("REST")))
        if (t == "STREAM") return true;
    return false;
}

std::vector<std::string> Features::machineFacts() const {
    std::vector<std::string> facts;
    for (const std::string& t : tokens(parameters("MLST"))) {
        const bool marked = t.back() == '*';
        // "type*;size;" gives "type" and "size"; tokens() made them upper case, hence lower().
        if (t.size() > 1 || !marked) facts.push_back(lower(marked ? t.substr(0, t.size() - 1) : t));  // a lone "*" names none
    }
    return facts;
}

std::vector<std::string> Features::defaultMachineFacts() const {
    std::vector<std::string> facts;
    for (const std::string& t : tokens(parameters("MLST")))
        if (t.size() > 1 && t.back() == '*') facts.push_back(lower(t.substr(0, t.size() - 1)));
    return facts;
}

std::string Features::description() const {
    if (!known_) return "none (FEAT not answered)";
    std::string text;
    for (const auto& [name, parameters] : features_) {
        if (!text.empty()) text += ", ";
        text += parameters.empty() ? name : name + " " + parameters;
    }
    return text;
}

Features askFeatures(Control& control, const std::atomic<int>* status) {
    Reply r = control.command("FEAT", status);
    // A refused FEAT is no error: the caller gets Features whose known() is false.
    if (!r.completed()) return Features();
    return Features::parse(r.text);
}

}  // namespace kw::ftp
