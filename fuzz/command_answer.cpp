// A shell session's answers as the template runner reads them: the end text found however
// the answer is cut into reads, and every template of CommandTemplate.dict turning any
// answer into a result or a failure. Beside them, the result formats and od's hex answers
// on their own.
//
// Input: byte 0 picks the template, byte 1 seeds the cuts between reads, byte 2 holds the
// flags below; the rest is the answer. For the result formats, the answer's first line is
// the format and byte 0 the conversion asked for.
#include "FuzzSupport.h"

#include "engine/KWFileHandle.h"
#include "shell/CommandParser.h"
#include "shell/KWRexecFileSystemRep.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint8_t kNoEnd = 1, kAfterEnd = 2, kEcho = 4, kUtf8 = 8;
// More reads than this take the rest of the answer in the last one: a socket holds only
// so many queued packets.
constexpr size_t kMaxPieces = 64;
constexpr int kUtf8Encoding = 4, kLatin1Encoding = 5;

struct Template {
    std::string name;
    size_t arguments = 0;
};

// The templates that read an answer (a stream is its caller's to read), with the number of
// arguments each takes.
const std::vector<Template>& templates() {
    static const std::vector<Template> list = [] {
        std::vector<Template> found;
        const kw::PLDict* all = KWRexecFileSystemRep::loadCommandTemplates();
        const kw::PLDict* defaults = all ? all->dict("DEFAULT") : nullptr;
        const kw::PLDict* commands = defaults ? defaults->dict("Commands") : nullptr;
        kwfuzz::require(commands, "CommandTemplate.dict has no DEFAULT commands");
        for (const auto& [name, value] : *commands) {
            if (!value.isDict() || value.dict().string("result_object") == "stream") continue;
            const std::string format = value.dict().string("command_format");
            Template t{name};
            for (size_t at = format.find("%@"); at != std::string::npos; at = format.find("%@", at + 2)) ++t.arguments;
            found.push_back(t);
        }
        kwfuzz::require(!found.empty(), "no templates to run");
        return found;
    }();
    return list;
}

// One end of a packet socket pair holding `pieces`, each to arrive as one read, then the end
// of the stream; the handle reads the other end. Nothing when the pieces do not fit.
struct Session {
    std::shared_ptr<KWFileHandle> handle;
    int peer = -1;
    ~Session() {
        if (peer >= 0) ::close(peer);
    }
    bool start(const std::vector<std::string_view>& pieces) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return false;
        handle = std::make_shared<KWFileHandle>(sv[0], sv[0]);
        peer = sv[1];
        for (std::string_view p : pieces)
            if (::send(peer, p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return false;
        ::shutdown(peer, SHUT_WR);
        return true;
    }
};

std::vector<std::string_view> cut(std::string_view text, uint8_t seed) {
    std::vector<std::string_view> pieces;
    uint32_t state = seed | 1u;
    while (!text.empty()) {
        state = state * 1103515245u + 12345u;
        size_t length = pieces.size() + 1 == kMaxPieces ? text.size() : 1 + (state >> 16) % 48;
        length = std::min(length, text.size());
        pieces.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}

// od -An -tx1 output read the plain way: words of two hex digits between white space.
std::optional<std::string> hexWords(std::string_view text) {
    std::string out;
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    };
    while (i < text.size()) {
        if (space(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !space(text[end])) ++end;
        if (end - i != 2 || hex(text[i]) < 0 || hex(text[i + 1]) < 0) return std::nullopt;
        out += static_cast<char>(hex(text[i]) << 4 | hex(text[i + 1]));
        i = end;
    }
    return out;
}

void checkReadTillPrompt(std::string_view stream, uint8_t seed, const std::string& prompt) {
    Session s;
    if (!s.start(cut(stream, seed))) return;
    std::string bytes, errors;
    const int r = CommandParser::readTillPrompt(*s.handle, prompt, bytes, errors, 1);
    const size_t at = stream.find(prompt);
    kwfuzz::require(r == (at == std::string_view::npos ? 2 : 1), "the end text was missed or found where it is not");
    if (r == 1) kwfuzz::require(bytes == stream.substr(0, at), "the answer before the end text is not what was sent");
    if (r == 2) kwfuzz::require(!errors.empty(), "a failed read without its reason");
}

void checkFormats(std::string_view input, uint8_t index) {
    const size_t nl = input.find('\n');
    const std::string_view format = input.substr(0, nl);
    const std::string_view answer = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    AnswerScanner scanner{answer, 0};
    CommandResult result;
    for (int pass = 0; pass < 4 && !scanner.atEnd(); ++pass) {
        const size_t before = scanner.pos;
        CommandParser::parseReturnLineWithFormat(format, scanner, static_cast<int>(index % 4) - 1, &result);
        kwfuzz::require(scanner.pos <= answer.size(), "the scanner ran past the answer");
        kwfuzz::require(scanner.pos >= before, "the scanner went back");
    }
    auto decoded = CommandParser::decodeHexAnswer(answer);
    kwfuzz::require(decoded == hexWords(answer), "od's hex answer is read wrongly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t pick = data[0], seed = data[1], flags = data[2];
    const std::string_view answer(reinterpret_cast<const char*>(data + 3), size - 3);
    checkFormats(answer, pick);

    auto doc = std::make_shared<KWRexecFileSystemRep>();
    doc->resetConfigDict();
    doc->setCharacterEncoding(flags & kUtf8 ? kUtf8Encoding : kLatin1Encoding);
    doc->setCommandEcho(flags & kEcho ? 1 : 0);
    const std::string prompt = doc->promptSequence();
    kwfuzz::require(!prompt.empty(), "no end text");
    std::string stream(answer);
    if (!(flags & kNoEnd)) stream += prompt;
    if (flags & kAfterEnd) stream += "stray";
    checkReadTillPrompt(stream, seed, prompt);

    const Template& t = templates()[pick % templates().size()];
    Session s;
    if (!s.start(cut(stream, seed))) return 0;
    s.handle->setReadTimeout(1);
    CommandResult result;
    const int r = doc->run(*s.handle, &result, t.name, std::vector<ShellArg>(t.arguments, ShellArg("x")));
    kwfuzz::require(r == 1 || r == 2, "a template run answered neither success nor failure");
    // A failure carries the answer's text, or for a list the (empty) list.
    if (r == 2)
        kwfuzz::require(result.kind == CommandResult::Kind::String || result.kind == CommandResult::Kind::Array,
                        "a failure without its text");
    result.description();
    return 0;
}
