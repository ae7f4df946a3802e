// The platform log (standard error) and the program's log file.
#pragma once

#include <string>

namespace kw {

// The logging level (user default KWLoggingLevel): below 0 silences failure reports, 1 to 6
// add more and more detailed traces to the log file.
int loggingLevel();
void setLoggingLevel(int level);

// A failure, as "class:operation - message", to the platform log when the level is 0 or above.
void logFailure(const std::string& className, const char* operation, const std::string& message);
// A plain line to the platform log when the level is 0 or above.
void logPlatform(const std::string& message);

// Writes to the log file when it is open and the level is above `threshold`; one formatted
// write per call so that lines from several threads never interleave.
void trace(int threshold, const char* format, ...) __attribute__((format(printf, 2, 3)));
void traceText(int threshold, const std::string& text);

// The log file, open only while the level is above 0.
class LogFile {
public:
    // Opens for appending. The file is created with mode 0600 and never through a symlink;
    // an existing file must be a regular file of the current user.
    static bool open(const std::string& path, std::string* error = nullptr);
    static void close();
    static bool isOpen();
    static std::string path();
};

}  // namespace kw
