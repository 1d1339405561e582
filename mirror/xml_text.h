// Texts as XML holds them: references decoded the way an XML reader decodes them, and texts
// escaped so that they stay well-formed where they are written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plenvik {

// An attribute value as a reader sees it: character and predefined entity references decoded,
// each line break, carriage return and tab written literally read as a blank.
std::string decodeAttributeValue(std::string_view raw);

// Character data as a reader sees it: references decoded, line ends read as line feeds.
std::string decodeElementText(std::string_view raw);

// Appends `s` for element text: "&", "<" and ">" as references.
void appendEscapedText(std::string& out, std::string_view s);

// Appends `s` for a double-quoted attribute value: "&", "<", ">" and '"' as references.
void appendEscapedAttribute(std::string& out, std::string_view s);

// Appends `piece` where the text written so far ends. When something between them was left
// out, character data that ended in "]]" and character data that starts with ">" meet, and
// "]]>" outside a CDATA section makes a document no reader accepts: that ">" is written as
// "&gt;", which reads the same.
void appendJoined(std::string& out, std::string_view piece);

// Whether XML 1.0 allows the code point in a document.
bool isXmlChar(uint32_t cp);

}  // namespace plenvik
