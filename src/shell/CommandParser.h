// Runs one command template of "CommandTemplate.dict" on a shell session: formats the
// command line from its arguments, sends it, reads the answer up to the end text and turns
// it into a result (bytes, text, a number or an array).
//
// Every argument is the host's bytes (a name as listed; text a person typed, converted to
// the connection's encoding where it was typed) and is quoted for the shell exactly once,
// here, as it is; lists of words that callers build themselves come in as ShellArg::words(),
// made of words they quoted with kw::bourneString. Only encodings in which ASCII stays ASCII
// are used, so that no character's bytes hold a quote. Answers are read as bytes up to the
// end text; a result stays the host's bytes (a path or a name in it is the very one), and
// only a failure's text, which a person reads, is decoded from the connection's encoding,
// whole, so that a character split between two reads stays one.
#pragma once

#include "model/KWLimits.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KWFileHandle;
class KWFileSystemRep;

// One argument of a template.
class ShellArg {
public:
    // A value (a path, a name, a flag): quoted for the shell when the line is made.
    ShellArg(std::string value) : value_(std::move(value)) {}
    ShellArg(const char* value) : value_(value) {}
    // Text that already is shell words (each quoted by the caller), put in as it stands.
    static ShellArg words(std::string shellText) {
        ShellArg a(std::move(shellText));
        a.quoting_ = Quoting::None;
        return a;
    }
    // Options such as "-la" or "-t 199703011201", and other words that are no path, such as
    // a group name: quoted as they are. (Values get "./" in front of a leading "-", so that
    // no command takes a name for an option.)
    static ShellArg option(std::string flags) {
        ShellArg a(std::move(flags));
        a.quoting_ = Quoting::Option;
        return a;
    }
    const std::string& value() const { return value_; }
    // The text as it goes into the command line.
    std::string shellText() const;

private:
    enum class Quoting { Value, Option, None };
    std::string value_;
    Quoting quoting_ = Quoting::Value;
};

struct CommandResult {
    enum class Kind { None, Data, String, Integer, Real, Array };
    Kind kind = Kind::None;
    std::string text;  // Data (bytes) and String
    long long integer = 0;
    double real = 0;
    std::vector<CommandResult> items;

    static CommandResult string(std::string s) {
        CommandResult r;
        r.kind = Kind::String;
        r.text = std::move(s);
        return r;
    }
    bool isNone() const { return kind == Kind::None; }
    // The result as text: a string or bytes as they are, a number written out.
    std::string description() const;
};

// A cursor over an answer, for result formats.
struct AnswerScanner {
    std::string_view text;
    size_t pos = 0;
    bool atEnd() const { return pos >= text.size(); }
    void skipSpace();
};

class CommandParser {
public:
    // Runs the template `command` of `doc` on `handle`: 1 success, 2 failure (the result
    // then holds the error text, as a string, decoded for a person).
    static int runWithConnection(KWFileSystemRep& doc, KWFileHandle& handle, CommandResult* result,
                                 const std::string& command, const std::vector<ShellArg>& args = {});

    // The command line of `format` (the template, written in the connection's encoding) with
    // the arguments' bytes in place of its "%@" (quoted as each asks); nothing, with the
    // reason in `errors`, when the encoding is no fit for a shell, an argument holds a NUL
    // byte, or the count does not fit.
    static std::optional<std::string> commandLine(const KWFileSystemRep& doc, const std::string& format,
                                                  const std::vector<ShellArg>& args, std::string& errors);

    // Whether the connection's encoding can be given to a shell; when not, false with the
    // reason in `errors`.
    static bool encodingSuitsShell(const KWFileSystemRep& doc, std::string& errors);

    // Sends `line` and, when `needReturn`, reads the answer up to `prompt` (bytes, without
    // the end text). 1 when sent (and, if asked, read), 2 otherwise.
    static int executeCommand(KWFileSystemRep& doc, KWFileHandle& handle, const std::string& line,
                              const std::string& prompt, bool needReturn, int timeoutSeconds, std::string& answer,
                              std::string& errors);

    // Reads up to `endSequence`: `bytes` receives what came before it. 1 when it was found;
    // 2 when the session closed, failed, stayed silent for `timeoutSeconds` or sent more than
    // `maxBytes` before the end (the session is then closed).
    static int readTillPrompt(KWFileHandle& handle, const std::string& endSequence, std::string& bytes,
                              std::string& errors, int timeoutSeconds, size_t maxBytes = kw::kMaxShellAnswerBytes);

    // One pass of a result format over the scanner: 1 and the conversion numbered `index`
    // (or the last literal matched), or 2 when the answer does not fit.
    static int parseReturnLineWithFormat(std::string_view format, AnswerScanner& scanner, int index,
                                         CommandResult* result);

    // The bytes of an answer written with `od -An -tx1 -v`; nothing when it holds anything
    // else (such as a message of the shell itself).
    static std::optional<std::string> decodeHexAnswer(std::string_view answer);

    // Silence allowed while a command's answer arrives, unless the template sets its own.
    static constexpr int kDefaultTimeout = 600;
};
