#pragma once
// Small text primitives that the file look-ups, the port settings and the
// station's names share. Names compare without regard to ASCII case, as the
// file system the station was designed against does.
#include <cstddef>
#include <string>

namespace tremora {

char LowerAscii(char c);
std::string LowerAscii(std::string text);
std::string UpperAscii(std::string text);
bool SameNoCase(const std::string& a, const std::string& b);
bool EndsWithNoCase(const std::string& text, const std::string& suffix);

// The text without the blanks, tabs and carriage returns at its ends.
std::string TrimBlanks(const std::string& text);
// The number written by the count decimal digits at text[at]; false when the
// text is shorter or one of them is not a digit.
bool DigitsAt(const std::string& text, size_t at, size_t count, int& value);

// Text as a JSON string with its quotes, and text for XML content or an
// attribute value (&, <, > and " escaped).
std::string JsonQuoted(const std::string& text);
std::string XmlEscaped(const std::string& text);

}  // namespace tremora
