/*
 * Turns command templates into shell lines, runs them on a handle and cuts the host's answer into
 * typed results. runWithConnection leads: it fetches the template, has commandLine insert the
 * arguments, has executeCommand send the line and read up to the prompt, then decodes and parses
 * what came back. The parser's methods that answer an int use 1 for success and 2 for failure. An
 * answer must be read to its prompt before the handle takes another command, or the two get mixed
 * up.
 */
#include "shell/CommandParser.h"

#include "engine/KWFileHandle.h"
#include "model/KWFileSystemRep.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "util/ShellQuoting.h"
#include "util/StringAdditions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kReadSize = 65536;

// Serialises the COMMAND: lines of all sessions in the shared log file.
std::mutex& traceLock() {
    static std::mutex lock;
    return lock;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The tokens are views into `format`, which must outlive them.
std::vector<std::string_view> formatTokens(std::string_view format) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < format.size()) {
        while (i < format.size() && isSpace(format[i])) ++i;
        size_t start = i;
        while (i < format.size() && !isSpace(format[i])) ++i;
        if (i > start) tokens.push_back(format.substr(start, i - start));
    }
    return tokens;
}

// Printable for the log: control bytes (the prompt's among them) as \ooo.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // An escape byte shows as \033, a carriage return as \015; bytes from 0x20 up, non-ASCII
        // ones included, stay as they are.
        if (c < 0x20 && c != '\n' && c != '\t') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string CommandResult::description() const {
    switch (kind) {
    case Kind::Data:
    case Kind::String: return text;
    case Kind::Integer: return std::to_string(integer);
    case Kind::Real: return std::to_string(real);
    case Kind::Array: {
        std::string out;
        for (const auto& item : items) {
            if (!out.empty()) out += ' ';
            out += item.description();
        }
        return out;
    }
    case Kind::None: break;
    }
    return {};
}

// None goes into the line raw, so such a value must already be shell text. Option is wrapped in
// single quotes, inside which only the quote itself is special to the shell: it's becomes
// 'it'\''s', which closes the quotes, adds an escaped one and opens them again.
std::string ShellArg::shellText() const {
    switch (quoting_) {
    case Quoting::None: return value_;
    case Quoting::Value: return kw::bourneString(value_);
    case Quoting::Option: break;
    }
    std::string out = "'";
    for (char c : value_) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void AnswerScanner::skipSpace() {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
}

// ---- Command lines -------------------------------------------------------------------------

bool CommandParser::encodingSuitsShell(const KWFileSystemRep& doc, std::string& errors) {
    if (kwEncodingIsASCIITransparent(doc.characterEncoding())) return true;
    errors += "The character encoding " + std::string(kwEncodingName(doc.characterEncoding())) +
              " cannot be used on a shell connection: its bytes could stand for quotes and other characters the "
              "shell reads. Choose an encoding such as UTF-8 or EUC-JP";
    return false;
}

std::optional<std::string> CommandParser::commandLine(const KWFileSystemRep& doc, const std::string& format,
                                                      const std::vector<ShellArg>& args, std::string& errors) {
    if (!encodingSuitsShell(doc, errors)) return std::nullopt;
    // Arguments are the host's bytes already (names as listed, typed text converted where it
    // was typed): quoted as they are, so that what the shell reads as a quote is a quote of ours.
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const ShellArg& a : args) {
        if (a.value().find('\0') != std::string::npos) {
            errors += "A name with a NUL byte cannot be given to the shell";
            return std::nullopt;
        }
        texts.push_back(a.shellText());
    }
    auto external = doc.convertStringToExternalEncoding(format);
    if (!external) {
        errors += "The command cannot be written in the character encoding of this connection";
        return std::nullopt;
    }
    // One pass over the template, and inserted text is not scanned again: a file named 100%@ stays
    // as it is and uses up no argument. %% gives one percent sign; a % before any other character
    // is copied.
    std::string line;
    size_t next = 0;
    for (size_t i = 0; i < external->size(); ++i) {
        const char c = (*external)[i];
        const char following = i + 1 < external->size() ? (*external)[i + 1] : '\0';
        if (c == '%' && following == '@') {
            if (next >= texts.size()) {
                errors += "Too few arguments for the command \"" + format + "\"";
                return std::nullopt;
            }
            line += texts[next++];
            ++i;
        } else if (c == '%' && following == '%') {
            line += '%';
            ++i;
        } else {
            line += c;
        }
    }
    if (next != texts.size()) {
        errors += "Too many arguments for the command \"" + format + "\"";
        return std::nullopt;
    }
    return line;
}

// ---- Sending and reading -------------------------------------------------------------------

int CommandParser::readTillPrompt(KWFileHandle& handle, const std::string& endSequence, std::string& bytes,
                                  std::string& errors, int timeoutSeconds, size_t maxBytes) {
    bytes.clear();
    // An empty end text would be found at position 0 of whatever arrives, giving an empty answer
    // and leaving the session out of step.
    if (endSequence.empty()) return 2;
    handle.setReadTimeout(timeoutSeconds);
    std::string buffer;
    size_t searchFrom = 0;
    for (;;) {
        if (!handle.isValidHandle()) {
            errors += "Network Error:connection closed";
            return 2;
        }
        long r = handle.appendData(buffer, kReadSize);
        if (r <= 0) {
            // Saved first, since the string work below may change errno.
            int e = errno;
            errors += "Network Error:";
            errors += r == 0 ? "connection closed" : e == ETIMEDOUT ? "no answer in time" : std::strerror(e);
            // An answer that may still come would be taken for the next command's.
            handle.shutdownConnection();
            return 2;
        }
        size_t at = buffer.find(endSequence, searchFrom);
        // Without a prompt, the limit is reached once the prompt can no longer start in range.
        // With maxBytes 10 and a prompt of 3 bytes, 12 bytes may still hold one begun at 10; at 13
        // it would have been found. Once found, its position is the answer's length and is
        // compared directly.
        if (at == std::string::npos ? buffer.size() >= maxBytes + endSequence.size() : at > maxBytes) {
            errors += "The host's answer is longer than " + std::to_string(maxBytes) + " bytes: the command was stopped";
            // The rest of the answer is still on its way.
            handle.shutdownConnection();
            return 2;
        }
        if (at != std::string::npos) {
            if (at + endSequence.size() < buffer.size()) {
                // Output after the end text: the session has fallen out of step and cannot
                // be trusted with another command.
                kw::logFailure("CommandParser", "readTillPrompt:", "extra output after the prompt, closing the session");
                handle.shutdownConnection();
            }
            // Drops the prompt and whatever follows it. The answer before it is complete, so it is
            // returned even when the session was just shut down.
            buffer.resize(at);
            bytes = std::move(buffer);
            return 1;
        }
        // The prompt may be split between two reads, so the tail is searched again: after 100
        // bytes with a prompt of 5, the search resumes at 96, keeping the 4 bytes that could begin
        // it.
        searchFrom = buffer.size() >= endSequence.size() ? buffer.size() - endSequence.size() + 1 : 0;
    }
}

int CommandParser::executeCommand(KWFileSystemRep& doc, KWFileHandle& handle, const std::string& line,
                                  const std::string& prompt, bool needReturn, int timeoutSeconds, std::string& answer,
                                  std::string& errors) {
    answer.clear();
    if (kw::loggingLevel() > 0) {
        std::lock_guard lock(traceLock());
        kw::traceText(0, "COMMAND:|" + printable(line) + "|, " + std::to_string(handle.writeFD()) + "\n");
    }
    // The line goes out as built, with no newline added here; a short write is a failure, since
    // the shell may hold half a command.
    if (handle.writeData(line) != static_cast<long>(line.size())) {
        errors += "Network Error:could not send the command";
        return 2;
    }
    if (!needReturn) return 1;
    std::string bytes;
    if (readTillPrompt(handle, prompt, bytes, errors, timeoutSeconds) != 1) return 2;
    // An echoing session returns the command ahead of its output. The echo is cut off by length
    // alone, without comparing it to the line.
    if (doc.commandEcho() && bytes.size() > line.size()) bytes.erase(0, line.size());
    if (kw::loggingLevel() > 1) kw::traceText(1, "CommandParser:executeCommand - RETURN:|" + printable(bytes) + "|\n");
    answer = std::move(bytes);
    return 1;
}

// ---- Result formats ------------------------------------------------------------------------

int CommandParser::parseReturnLineWithFormat(std::string_view format, AnswerScanner& s, int index,
                                             CommandResult* result) {
    // Walks format and answer side by side, moving s.pos past what matched. Conversions are
    // counted from 0 and `index` picks the one to return: format "%s %d" with index 1 on "a 12"
    // gives the integer 12. With -1 the call only checks the shape and the result stays None.
    CommandResult found;
    int conversion = 0;
    auto fail = [&]() {
        // Past the next word, so that a repeated parse moves on.
        s.skipSpace();
        while (!s.atEnd() && !isSpace(s.text[s.pos])) ++s.pos;
        return 2;
    };
    for (std::string_view token : formatTokens(format)) {
        // An answer used up exactly between two tokens is a success, even with format left over.
        // If blanks remain, the next token finds nothing to match and fails.
        if (s.atEnd()) break;
        if (token == "%d" || token == "%f" || token == "%s") {
            s.skipSpace();
            if (s.atEnd()) return fail();
            size_t start = s.pos;
            CommandResult value;
            if (token == "%s") {
                while (!s.atEnd() && !isSpace(s.text[s.pos])) ++s.pos;
                value = CommandResult::string(std::string(s.text.substr(start, s.pos - start)));
            } else {
                // strtoll and strtod need a terminated string, which a view does not promise, so
                // up to 64 bytes are copied.
                std::string rest(s.text.substr(start, 64));
                char* end = nullptr;
                errno = 0;
                if (token == "%d") {
                    value.kind = CommandResult::Kind::Integer;
                    value.integer = std::strtoll(rest.c_str(), &end, 10);
                } else {
                    value.kind = CommandResult::Kind::Real;
                    value.real = std::strtod(rest.c_str(), &end);
                }
                // No digits or a value out of range fails. Otherwise reading goes on right behind
                // the number: 12abc gives 12 and leaves abc.
                if (end == rest.c_str() || errno == ERANGE) return fail();
                s.pos = start + static_cast<size_t>(end - rest.c_str());
            }
            if (conversion == index) found = std::move(value);
            ++conversion;
        } else if (token.size() == 2 && token[0] == '%') {
            kw::logFailure("CommandParser", "parseReturnLineWithFormat:", "Unknown type argument:" + std::string(token) + "\n");
            return fail();
        } else {
            s.skipSpace();
            // Compares just the token's own length, so OK also matches the start of OKAY and
            // leaves AY for the next token.
            if (s.text.substr(s.pos, token.size()) != token) return fail();
            s.pos += token.size();
            if (index >= 0) found = CommandResult::string(std::string(token));
        }
    }
    if (result) *result = std::move(found);
    return 1;
}

// Expects pairs of hex digits set apart by blanks: "41 42 0a" gives AB and a newline. Run-together
// pairs such as "4142", a lone digit or other characters give nothing; an empty answer gives an
// empty string.
std::optional<std::string> CommandParser::decodeHexAnswer(std::string_view answer) {
    std::string out;
    out.reserve(answer.size() / 3);
    size_t i = 0;
    while (i < answer.size()) {
        if (isSpace(answer[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= answer.size()) return std::nullopt;
        int hi = hexValue(answer[i]), lo = hexValue(answer[i + 1]);
        if (hi < 0 || lo < 0 || (i + 2 < answer.size() && !isSpace(answer[i + 2]))) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

// ---- Running a template --------------------------------------------------------------------

int CommandParser::runWithConnection(KWFileSystemRep& doc, KWFileHandle& handle, CommandResult* result,
                                     const std::string& command, const std::vector<ShellArg>& args) {
    std::string errors;
    // The error text travels in `result` just as an answer would, so callers must look at the
    // return code first.
    auto failWith = [&](std::string text) {
        if (result) *result = CommandResult::string(std::move(text));
        return 2;
    };
    const kw::PLDict* entry = doc.dictForCommand(command);
    if (!entry) {
        kw::logFailure("CommandParser", "runWithConnection:", "No command template " + command);
        return failWith("No command template " + command);
    }
    const std::string format = entry->string("command_format");
    const std::string object = entry->string("result_object");
    const std::string resultFormat = entry->string("result_format");
    std::string prompt = entry->string("command_prompt");
    if (prompt.empty()) prompt = doc.promptSequence();
    int timeout = kDefaultTimeout;
    if (entry->contains("timeout")) timeout = static_cast<int>(kw::integerValue(entry->string("timeout")));

    auto line = commandLine(doc, format, args, errors);
    if (!line) return failWith(errors);

    // A stream's answer is the caller's to read, to its end.
    const bool stream = object == "stream";
    std::string bytes;
    if (executeCommand(doc, handle, *line, prompt, !stream, timeout, bytes, errors) != 1) return failWith(errors);
    if (stream) {
        if (result) *result = CommandResult();
        return 1;
    }
    if (kw::flagValue(entry->string("escaped"))) {
        auto decoded = decodeHexAnswer(bytes);
        // Text that is no hex dump, such as a message from the shell, becomes the error text.
        if (!decoded) return failWith(doc.displayStringFor(bytes));
        bytes = std::move(*decoded);
    }
    // Raw bytes skip the header and format checks; a template naming neither object nor format is
    // treated the same way.
    if (object == "data" || (object.empty() && resultFormat.empty())) {
        if (result) {
            result->kind = CommandResult::Kind::Data;
            result->text = std::move(bytes);
        }
        return 1;
    }

    // A result is the host's bytes (a path stays the very path); a failure's text is for a
    // person and is decoded.
    const std::string& text = bytes;
    auto failWithAnswer = [&]() { return failWith(doc.displayStringFor(text)); };
    AnswerScanner scanner{text, 0};
    const std::string header = entry->string("result_header");
    // An answer without the expected header counts as a failed command. With header OK, the answer
    // "OK /home/a" leaves " /home/a", blank included, since the scanner stops right behind the
    // match.
    if (!header.empty() && parseReturnLineWithFormat(header, scanner, 0, nullptr) != 1) return failWithAnswer();
    const std::string_view rest = std::string_view(text).substr(scanner.pos);
    if (resultFormat.empty()) {
        if (result) *result = CommandResult::string(std::string(rest));
        return 1;
    }
    // The template has a result format, so an answer of blanks alone is a failure.
    if (rest.find_first_not_of(" \n\t\r") == std::string_view::npos) return failWithAnswer();
    int index = -1;
    if (!entry->contains("result_index")) {
        // Without an index, a string template returns the rest whole and its format is not
        // matched.
        if (object == "string") {
            if (result) *result = CommandResult::string(std::string(rest));
            return 1;
        }
    } else {
        index = static_cast<int>(kw::integerValue(entry->string("result_index")));
    }
    if (object == "array") {
        CommandResult array;
        array.kind = CommandResult::Kind::Array;
        if (index < 0) {
            for (std::string& l : kw::lineArray(rest)) array.items.push_back(CommandResult::string(std::move(l)));
            if (result) *result = std::move(array);
            return 1;
        }
        AnswerScanner s{rest, 0};
        for (;;) {
            CommandResult item;
            // A used-up text parses successfully but yields None, so without the isNone test the
            // loop would not end. Format "%s %d" with index 1 on "a 12 b 7" gives 12, then 7, then
            // None. A record that does not match also stops it, keeping the items before.
            if (parseReturnLineWithFormat(resultFormat, s, index, &item) != 1 || item.isNone()) break;
            array.items.push_back(std::move(item));
        }
        bool any = !array.items.empty();
        if (result) *result = std::move(array);
        return any ? 1 : 2;
    }
    AnswerScanner s{rest, 0};
    CommandResult item;
    // With `index` still -1 this only checks the answer against the format, and success returns
    // None.
    int r = parseReturnLineWithFormat(resultFormat, s, index, &item);
    if (r != 1) return failWithAnswer();
    if (result) *result = std::move(item);
    return 1;
}
