/*
 * Turns property list text into a tree of PLValue and back, in memory or through files. Parser
 * descends recursively through the text and reports trouble by throwing a Failure with a byte
 * offset, which parsePropertyList catches and errorAt turns into a line and column. writeValue
 * walks the tree the other way, quoting and escaping whatever the parser would not read back as a
 * bare word. Copies of a value share their arrays and dictionaries until one is opened for change,
 * when detach gives it a container of its own.
 */
#include "platform/PropertyList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

// ---- PLDict ----------------------------------------------------------------------------

const PLValue* PLDict::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

// The pointer leads into the entry vector, so a set that appends or a remove may leave it
// dangling.
PLValue* PLDict::find(std::string_view key) {
    for (auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

// This is the one place that adds entries, and looking the key up first keeps keys unique. When
// parsed text repeats a key, the last value wins but stays at the position of the first.
void PLDict::set(std::string key, PLValue value) {
    if (PLValue* v = find(key)) {
        *v = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool PLDict::remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            // Erasing shifts the later entries down and so keeps their order; keys are unique, so
            // one match is enough.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::string PLDict::string(std::string_view key) const {
    const PLValue* v = find(key);
    return v && v->isString() ? v->str() : std::string();
}

// Null stands for a missing key as well as for a value of another kind, which tells both apart
// from an empty dictionary.
const PLDict* PLDict::dict(std::string_view key) const {
    const PLValue* v = find(key);
    return v && v->isDict() ? &v->dict() : nullptr;
}

// Order does not count. With equal sizes and unique keys, finding each entry of this side in the
// other is enough, and no reverse pass is needed.
bool PLDict::operator==(const PLDict& other) const {
    if (size() != other.size()) return false;
    for (const auto& e : entries_) {
        const PLValue* v = other.find(e.first);
        if (!v || !(*v == e.second)) return false;
    }
    return true;
}

// ---- PLValue ---------------------------------------------------------------------------

static const std::string kEmptyString;
// The const accessors below return references to these when the value is of another kind, so
// reading needs no check of the kind first, but an empty answer does not prove the kind.
static const PLData kEmptyData;
static const PLArray kEmptyArray;
static const PLDict kEmptyDict;

const std::string& PLValue::str() const {
    auto* p = std::get_if<std::string>(&v_);
    return p ? *p : kEmptyString;
}
const PLData& PLValue::data() const {
    auto* p = std::get_if<PLData>(&v_);
    return p ? *p : kEmptyData;
}
const PLArray& PLValue::array() const {
    auto* p = std::get_if<std::shared_ptr<PLArray>>(&v_);
    return p ? **p : kEmptyArray;
}
const PLDict& PLValue::dict() const {
    auto* p = std::get_if<std::shared_ptr<PLDict>>(&v_);
    return p ? **p : kEmptyDict;
}

// Must run before any change to a shared container, or the change would show in other copies. The
// copy is one level deep: nested containers stay shared and are detached in turn when they are
// opened through their own array() or dict().
void PLValue::detach() {
    if (auto* a = std::get_if<std::shared_ptr<PLArray>>(&v_); a && a->use_count() > 1)
        *a = std::make_shared<PLArray>(**a);
    if (auto* d = std::get_if<std::shared_ptr<PLDict>>(&v_); d && d->use_count() > 1)
        *d = std::make_shared<PLDict>(**d);
}

// Asking for a changeable array turns a value of any other kind into an empty array and drops what
// it held. Do not keep the reference across a copy of this value: the copy shares the container,
// and a write through the old reference would skip detach and reach both.
PLArray& PLValue::array() {
    if (!isArray()) v_ = std::make_shared<PLArray>();
    detach();
    return *std::get<std::shared_ptr<PLArray>>(v_);
}

// Works as the changeable array() does: another kind is replaced by an empty dictionary, and a
// shared one is copied first.
PLDict& PLValue::dict() {
    if (!isDict()) v_ = std::make_shared<PLDict>();
    detach();
    return *std::get<std::shared_ptr<PLDict>>(v_);
}

bool PLValue::operator==(const PLValue& other) const {
    // Contents are compared through the accessors, because the variant's own comparison would
    // compare the container pointers and find equal but separate arrays different.
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::String: return str() == other.str();
    case Kind::Data: return data() == other.data();
    case Kind::Array: return array() == other.array();
    case Kind::Dict: return dict() == other.dict();
    }
    return false;
}

std::string PLParseError::text() const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

// ---- Parser ----------------------------------------------------------------------------

namespace {

// Shared by the parser and writeString, so that what is written bare also reads back bare. A slash
// is allowed, and comments are only looked for between tokens, so "a//b" is one word.
bool isBareChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in up to three bytes, which covers the callers' largest value, 0xFFFF.
// For example 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Thrown by Parser::fail with the position reached so far; code that wants an error shown
// elsewhere moves pos_ before failing.
struct Failure {
    size_t offset;
    std::string message;
};

class Parser {
public:
    explicit Parser(std::string_view t) : t_(t) {}

    PLValue parseDocument() {
        skipSpace();
        // Text that is empty or holds only spaces and comments counts as an empty dictionary, not
        // as an error.
        if (atEnd()) return PLValue(PLDict());
        // A top level of bare "key = value;" pairs is a dictionary without braces.
        size_t start = pos_;
        if (peek() == '"' || isBareChar(peek())) {
            // Reads the first string only to see whether '=' follows, then goes back to the start,
            // so the chosen branch parses it again. A malformed first string already fails here.
            parseString();
            skipSpace();
            bool pairs = !atEnd() && peek() == '=';
            pos_ = start;
            if (pairs) {
                PLDict d = parseDictBody(/*braced=*/false);
                return PLValue(std::move(d));
            }
        }
        PLValue v = parseValue();
        skipSpace();
        if (!atEnd()) fail("unexpected text after the value");
        return v;
    }

    [[noreturn]] void fail(const std::string& message) { throw Failure{pos_, message}; }

private:
    // A view only: the text must outlive the parser. The strings in the result are copies.
    std::string_view t_;
    size_t pos_ = 0;
    // Counts the arrays and braced dictionaries now open.
    int depth_ = 0;

    bool atEnd() const { return pos_ >= t_.size(); }
    // Does no bounds check, so callers must rule out atEnd() first.
    unsigned char peek() const { return static_cast<unsigned char>(t_[pos_]); }

    void skipSpace() {
        while (!atEnd()) {
            unsigned char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '/') {
                while (!atEnd() && peek() != '\n') ++pos_;
            } else if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '*') {
                size_t open = pos_;
                size_t close = t_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) {
                    pos_ = open;
                    fail("unterminated comment");
                }
                pos_ = close + 2;
            } else {
                break;
            }
        }
    }

    void expect(char c, const char* what) {
        skipSpace();
        if (atEnd() || peek() != static_cast<unsigned char>(c)) fail(std::string("expected ") + what);
        ++pos_;
    }

    PLValue parseValue() {
        skipSpace();
        if (atEnd()) fail("unexpected end of text, expected a value");
        unsigned char c = peek();
        if (c == '{') {
            ++pos_;
            enter();
            PLDict d = parseDictBody(/*braced=*/true);
            // Only reached on success; a failure leaves the count raised, which does no harm
            // because the exception ends the parse.
            --depth_;
            return PLValue(std::move(d));
        }
        if (c == '(') {
            ++pos_;
            enter();
            PLArray a = parseArrayBody();
            --depth_;
            return PLValue(std::move(a));
        }
        if (c == '<') return PLValue(parseData());
        if (c == '"' || isBareChar(c)) return PLValue(parseString());
        fail(std::string("unexpected character '") + static_cast<char>(c) + "'");
    }

    // Called once for each opening bracket or brace, so 512 open containers pass and the 513th
    // fails.
    void enter() {
        // Deep nesting would exhaust the stack on hostile input.
        if (++depth_ > 512) fail("nesting too deep");
    }

    // A braced body starts after its '{' and consumes the '}'. Without braces, the body runs to
    // the end of the text, and a stray '}' there fails as a missing key.
    PLDict parseDictBody(bool braced) {
        PLDict d;
        for (;;) {
            skipSpace();
            if (braced) {
                if (atEnd()) fail("unterminated dictionary, expected '}'");
                if (peek() == '}') {
                    ++pos_;
                    return d;
                }
            } else if (atEnd()) {
                return d;
            }
            if (peek() != '"' && !isBareChar(peek())) fail("expected a key");
            std::string key = parseString();
            expect('=', "'=' after the key");
            PLValue value = parseValue();
            // The semicolon is required after the last pair as well.
            expect(';', "';' after the value");
            d.set(std::move(key), std::move(value));
        }
    }

    PLArray parseArrayBody() {
        PLArray a;
        skipSpace();
        // The empty array is handled first because the loop below begins by demanding a value;
        // "(,)" therefore fails.
        if (!atEnd() && peek() == ')') {
            ++pos_;
            return a;
        }
        for (;;) {
            a.push_back(parseValue());
            skipSpace();
            if (atEnd()) fail("unterminated array, expected ')'");
            if (peek() == ')') {
                ++pos_;
                return a;
            }
            if (peek() != ',') fail("expected ',' or ')' in array");
            ++pos_;
            skipSpace();
            if (!atEnd() && peek() == ')') {  // a trailing comma is allowed
                ++pos_;
                return a;
            }
        }
    }

    PLData parseData() {
        ++pos_;  // '<'
        PLData out;
        // Holds the first digit of a byte until its partner arrives, and -1 in between. Spaces may
        // fall between the two: "<0 f>" gives the single byte 0x0F, while "<0f a>" fails at the
        // '>'.
        int high = -1;
        for (;;) {
            skipSpace();
            if (atEnd()) fail("unterminated data, expected '>'");
            unsigned char c = peek();
            if (c == '>') {
                if (high >= 0) fail("odd number of hex digits in data");
                ++pos_;
                return out;
            }
            int v = hexValue(c);
            if (v < 0) fail("invalid character in data");
            ++pos_;
            if (high < 0) {
                high = v;
            } else {
                out.push_back(static_cast<uint8_t>(high << 4 | v));
                high = -1;
            }
        }
    }

    // The caller must have seen a quote or a bare character at pos_, so a bare word is never
    // empty.
    std::string parseString() {
        if (peek() != '"') {
            size_t start = pos_;
            while (!atEnd() && isBareChar(peek())) ++pos_;
            return std::string(t_.substr(start, pos_ - start));
        }
        size_t open = pos_;
        ++pos_;
        std::string out;
        for (;;) {
            if (atEnd()) {
                // Goes back so that the error points at the opening quote and not at the end of
                // the text.
                pos_ = open;
                fail("unterminated string");
            }
            unsigned char c = peek();
            ++pos_;
            if (c == '"') return out;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (atEnd()) {
                pos_ = open;
                fail("unterminated string");
            }
            unsigned char e = peek();
            ++pos_;
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'U':
            case 'u': {
                uint32_t cp = 0;
                int n = 0;
                // Takes one to four digits and stops at the first other character, so "\U41"
                // followed by a space gives "A", while a hex digit right after it would be taken
                // in.
                while (n < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    cp = cp << 4 | static_cast<uint32_t>(hexValue(peek()));
                    ++pos_;
                    ++n;
                }
                if (n == 0) fail("\\U needs hexadecimal digits");
                appendUtf8(out, cp);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    uint32_t v = e - '0';
                    // Reads up to two more octal digits. "\351" runs through 3 and 29 to 233, or
                    // 0xE9, and is stored as the two UTF-8 bytes C3 A9.
                    for (int n = 1; n < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++n) {
                        v = v << 3 | (peek() - '0');
                        ++pos_;
                    }
                    // Octal escapes above 127 name Latin-1 characters.
                    appendUtf8(out, v & 0xFF);
                } else {
                    // Any other escaped character stands for itself, which is how an escaped quote
                    // or backslash is read.
                    out += static_cast<char>(e);
                }
            }
        }
    }
};

PLParseError errorAt(std::string_view text, size_t offset, std::string message) {
    PLParseError e;
    e.line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++e.line;
            lineStart = i + 1;
        }
    }
    e.column = static_cast<int>(offset - lineStart) + 1;
    e.message = std::move(message);
    return e;
}

// ---- Writer ----------------------------------------------------------------------------

void writeString(std::string& out, const std::string& s) {
    // A bare word that begins with "//" would read back as a comment.
    bool bare = !s.empty() && s.compare(0, 2, "//") != 0;
    for (unsigned char c : s)
        if (!isBareChar(c)) {
            bare = false;
            break;
        }
    // An empty string is not bare: it has to be written as a pair of quotes, or nothing would be
    // left to read back.
    if (bare) {
        out += s;
        return;
    }
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[6];
                // Always three digits, so that a digit following in the string is not read as part
                // of the escape: byte 1 and then "7" is written \0017. The buffer needs five bytes
                // with the final null.
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out += buf;
            } else {
                // An octal escape would not do for these bytes, since the parser turns each one
                // above 127 into a two-byte UTF-8 character.
                out += static_cast<char>(c);  // bytes above 127 are written as they are
            }
        }
    }
    out += '"';
}

// The caller has already written whatever stands before the value on its line. indent is the level
// of the closing bracket, and the contents go one level deeper, at four spaces a level.
void writeValue(std::string& out, const PLValue& v, int indent) {
    auto pad = [&](int n) { out.append(static_cast<size_t>(n) * 4, ' '); };
    switch (v.kind()) {
    case PLValue::Kind::String: writeString(out, v.str()); break;
    case PLValue::Kind::Data: {
        static const char* hex = "0123456789abcdef";
        out += '<';
        const PLData& d = v.data();
        for (size_t i = 0; i < d.size(); ++i) {
            // A space goes before every fourth byte but the first, so five bytes come out like
            // <01020304 05>; parseData skips the spaces.
            if (i && i % 4 == 0) out += ' ';
            out += hex[d[i] >> 4];
            out += hex[d[i] & 15];
        }
        out += '>';
        break;
    }
    case PLValue::Kind::Array: {
        const PLArray& a = v.array();
        if (a.empty()) {
            out += "()";
            break;
        }
        out += "(\n";
        for (size_t i = 0; i < a.size(); ++i) {
            pad(indent + 1);
            writeValue(out, a[i], indent + 1);
            // Commas only separate elements here, while the dictionary branch ends each pair with
            // the semicolon that the parser demands.
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        pad(indent);
        out += ')';
        break;
    }
    case PLValue::Kind::Dict: {
        const PLDict& d = v.dict();
        if (d.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (const auto& [key, value] : d) {
            pad(indent + 1);
            writeString(out, key);
            out += " = ";
            writeValue(out, value, indent + 1);
            out += ";\n";
        }
        pad(indent);
        out += '}';
        break;
    }
    }
}

}  // namespace

PLParseResult parsePropertyList(std::string_view text) {
    PLParseResult r;
    Parser p(text);
    try {
        r.value = p.parseDocument();
    } catch (const Failure& f) {
        r.error = errorAt(text, f.offset, f.message);
    }
    return r;
}

std::string writePropertyList(const PLValue& value) {
    std::string out;
    writeValue(out, value, 0);
    out += '\n';
    return out;
}

std::optional<PLValue> readPropertyListFile(const std::string& path, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread gives 0 both at the end and on an error, so the stream is asked which it was, and
    // before fclose ends its life.
    bool readFailed = std::ferror(f);
    std::fclose(f);
    if (readFailed) {
        if (error) *error = path + ": read error";
        return std::nullopt;
    }
    PLParseResult r = parsePropertyList(text);
    if (!r.ok()) {
        if (error) *error = path + ": " + r.error.text();
        return std::nullopt;
    }
    return r.value;
}

bool writePropertyListFile(const std::string& path, const PLValue& value, std::string* error) {
    std::string text = writePropertyList(value);
    // mkstemp fills in the six X's, so writers working at the same time get separate files.
    // Staying in the target's directory keeps both names on one file system, which rename needs.
    std::string tmp = path + ".tmpXXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Keep the mode of the file being replaced; new files are private to the user.
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the data, so the loop goes on from what was accepted, and a
        // call interrupted by a signal is tried again.
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // The data is flushed before the rename, so that the target's name does not come to stand for
    // contents that have not reached the disk.
    bool ok = done == text.size() && ::fsync(fd) == 0;
    // Saved at once because close and unlink may overwrite errno before the message is made.
    int savedErrno = errno;
    // A failing close counts too, but does not replace the reason of an earlier failure.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // The target is first touched here, so after any earlier failure the old file is still whole.
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        if (error) *error = path + ": " + std::strerror(savedErrno);
    }
    return ok;
}

}  // namespace kw
