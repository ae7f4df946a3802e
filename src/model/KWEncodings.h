// The character encodings of hosts' names. A name is the host's bytes everywhere in the
// program; these turn them into text for a person and turn what a person types into bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The encoding of new connections and of kelpwire-cli.
constexpr unsigned KWEncodingUTF8 = 4;
// What a stored connection document without an encoding meant.
constexpr unsigned KWEncodingLatin1 = 5;

// The iconv name of one of the program's encoding numbers (5 is ISO Latin-1, 4 UTF-8).
const char* kwEncodingName(unsigned encoding);
// The number of an encoding given by its number or its name ("UTF-8", "cp1252"); nothing
// for one the program does not know.
std::optional<unsigned> kwEncodingNumber(const std::string& text);
// The names the program knows, for usage texts: "4 UTF-8, 5 ISO-8859-1, ...".
std::string kwEncodingList();
// Every encoding the program knows, UTF-8 first: the choice for new connections.
std::vector<unsigned> kwEncodingNumbers();
// Whether a shell can be given text in the encoding: every ASCII character is a byte of its
// own, and no other character's bytes hold a quote, a blank, a slash, a line end or NUL, so
// that those bytes are what they seem (Shift JIS second bytes are 0x40 and above). Not so for
// UTF-16 (10) and ISO-2022-JP (21), whose bytes can spell any of them.
bool kwEncodingIsASCIITransparent(unsigned encoding);

// The bytes decoded for a person; what does not decode becomes U+FFFD.
std::string kwDisplayString(std::string_view bytes, unsigned encoding);
// The bytes decoded, each byte that does not decode kept as U+DC00 plus the byte (in the
// UTF-8 form, as PEP 383 does), so that kwExternalBytes gives back the very bytes.
std::string kwEscapedString(std::string_view bytes, unsigned encoding);
// Text in the encoding; an escaped byte (above) goes back as the byte it stands for. Nothing
// when a character cannot be written in the encoding: such a name is refused, never altered.
// On UTF-8 the text's bytes go as they are, even where they are no UTF-8.
std::optional<std::string> kwExternalBytes(std::string_view text, unsigned encoding);
