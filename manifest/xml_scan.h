// A scanner of XML markup that keeps the byte position of everything it reports, so that a
// rewriter can replace one attribute value or one element's text and leave every other byte as
// it was. It reads well-formed documents exactly and stops at markup it cannot read; it never
// checks well-formedness itself (the manifest decoder has done that).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace plenvik {

struct Span {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

struct XmlAttribute {
  std::string_view name;  // as written, prefix included
  Span whole;             // from the name to the closing quote
  Span value;             // between the quotes, as written
  char quote = '"';
  bool tight = false;  // written name="value": no blank around "=" and double quotes
};

enum class XmlToken {
  Text,         // character data up to the next markup
  StartTag,     // also an empty-element tag
  EndTag,
  Comment,      // "<!--" ... "-->"
  CData,        // "<![CDATA[" ... "]]>"
  Instruction,  // "<?" ... "?>", the XML declaration included
  Declaration,  // "<!DOCTYPE" ... ">" with its internal subset
};

struct XmlItem {
  XmlToken kind = XmlToken::Text;
  Span whole;
  Span content;                 // comments, CDATA: between the delimiters
  std::string_view name;        // tags: the qualified name
  bool selfClosing = false;     // start tags written "<.../>"
  std::vector<XmlAttribute> attributes;  // start tags, in written order
};

class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text) : text_(text) {}

  // Reads the next item into `item` (its attribute list is reused). False at the end of the
  // text, or at markup that cannot be read, after which it stays false.
  bool next(XmlItem& item);

 private:
  bool tag(XmlItem& item);
  bool endTag(XmlItem& item);
  bool delimited(XmlItem& item, XmlToken kind, std::string_view open, std::string_view close);
  bool declaration(XmlItem& item);
  size_t skipBlanks(size_t at) const;
  size_t nameEnd(size_t at) const;

  std::string_view text_;
  size_t at_ = 0;
  bool stopped_ = false;
};

}  // namespace plenvik
