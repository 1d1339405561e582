/*
 * Splits XML text into items, one per call of next(), without building a tree or copying text.
 * next() picks a reader by the opening characters; each reader checks its item and moves the
 * shared position past it only on success. Items hold views and offsets into the scanned text, so
 * that text must outlive them. The first malformed item stops the scanner for good. Whether start
 * and end tags match is not checked.
 */
#include "manifest/xml_scan.h"

namespace plenvik {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name in markup; everything else (letters of any script included) may
// belong to one as far as this scanner cares.
bool endsName(char c) {
  return isBlank(c) || c == '=' || c == '>' || c == '/' || c == '<' || c == '"' || c == '\'' ||
         c == '?' || c == '!';
}

}  // namespace

size_t XmlScanner::skipBlanks(size_t at) const {
  while (at < text_.size() && isBlank(text_[at])) ++at;
  return at;
}

// Returns `at` itself if no name starts there, which the tag readers treat as malformed.
size_t XmlScanner::nameEnd(size_t at) const {
  while (at < text_.size() && !endsName(text_[at])) ++at;
  return at;
}

// False means either the end of the text or a malformed item. The caller's item is reused, so
// every field a reader may leave alone is reset first.
bool XmlScanner::next(XmlItem& item) {
  if (stopped_ || at_ >= text_.size()) return false;
  item.attributes.clear();
  item.selfClosing = false;
  item.name = {};
  item.content = {};
  const std::string_view rest = text_.substr(at_);
  bool ok = false;
  if (rest.front() != '<') {
    const size_t lt = text_.find('<', at_);
    // Text without a further "<" runs to the end of the document.
    const size_t end = lt == std::string_view::npos ? text_.size() : lt;
    item.kind = XmlToken::Text;
    item.whole = {at_, end};
    at_ = end;
    return true;
  }
  // The order matters: comments and CDATA sections also start with "<!" and would otherwise be
  // read as declarations.
  if (rest.starts_with("<!--")) {
    ok = delimited(item, XmlToken::Comment, "<!--", "-->");
  } else if (rest.starts_with("<![CDATA[")) {
    ok = delimited(item, XmlToken::CData, "<![CDATA[", "]]>");
  } else if (rest.starts_with("<?")) {
    ok = delimited(item, XmlToken::Instruction, "<?", "?>");
  } else if (rest.starts_with("<!")) {
    ok = declaration(item);
  } else if (rest.starts_with("</")) {
    ok = endTag(item);
  } else {
    ok = tag(item);
  }
  if (!ok) stopped_ = true;
  return ok;
}

bool XmlScanner::delimited(XmlItem& item, XmlToken kind, std::string_view open,
                           std::string_view close) {
  // The search starts behind the opener, so the dashes that open a comment cannot also close it.
  const size_t from = at_ + open.size();
  const size_t end = text_.find(close, from);
  if (end == std::string_view::npos) return false;
  item.kind = kind;
  item.content = {from, end};
  item.whole = {at_, end + close.size()};
  at_ = item.whole.end;
  return true;
}

// A document type declaration: quoted literals, and an internal subset whose own comments,
// instructions and literals may hold ">" or "]".
bool XmlScanner::declaration(XmlItem& item) {
  size_t i = at_ + 2;
  // Depth of open square brackets. A ">" ends the declaration only at depth 0, so those of the
  // entity and element declarations inside the subset are passed over.
  int subset = 0;
  while (i < text_.size()) {
    const char c = text_[i];
    // Quoted literals are skipped whole, at any depth, so a bracket or ">" within one does not
    // count.
    if (c == '"' || c == '\'') {
      const size_t close = text_.find(c, i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else if (subset > 0 && text_.substr(i).starts_with("<!--")) {
      const size_t close = text_.find("-->", i + 4);
      if (close == std::string_view::npos) return false;
      i = close + 3;
    } else if (subset > 0 && text_.substr(i).starts_with("<?")) {
      const size_t close = text_.find("?>", i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 2;
    } else if (c == '[') {
      ++subset, ++i;
    } else if (c == ']' && subset > 0) {
      --subset, ++i;
    } else if (c == '>' && subset == 0) {
      item.kind = XmlToken::Declaration;
      item.whole = {at_, i + 1};
      at_ = i + 1;
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

bool XmlScanner::endTag(XmlItem& item) {
  const size_t nameBegin = at_ + 2;
  const size_t end = nameEnd(nameBegin);
  // Blanks may follow the name but not precede it.
  const size_t gt = skipBlanks(end);
  if (end == nameBegin || gt >= text_.size() || text_[gt] != '>') return false;
  item.kind = XmlToken::EndTag;
  item.name = text_.substr(nameBegin, end - nameBegin);
  item.whole = {at_, gt + 1};
  at_ = gt + 1;
  return true;
}

bool XmlScanner::tag(XmlItem& item) {
  const size_t nameBegin = at_ + 1;
  size_t i = nameEnd(nameBegin);
  // A "<" with no name behind it is malformed, not text.
  if (i == nameBegin) return false;
  item.kind = XmlToken::StartTag;
  item.name = text_.substr(nameBegin, i - nameBegin);
  while (true) {
    const size_t afterBlanks = skipBlanks(i);
    if (afterBlanks >= text_.size()) return false;
    const char c = text_[afterBlanks];
    // A slash counts only directly before ">"; elsewhere it ends up as an attribute without a name
    // and fails below.
    if (c == '>' || (c == '/' && text_.substr(afterBlanks).starts_with("/>"))) {
      item.selfClosing = c == '/';
      item.whole = {at_, afterBlanks + (c == '/' ? 2 : 1)};
      at_ = item.whole.end;
      return true;
    }
    if (afterBlanks == i) return false;  // attributes are separated by blanks
    XmlAttribute attr;
    attr.whole.begin = afterBlanks;
    const size_t attrNameEnd = nameEnd(afterBlanks);
    if (attrNameEnd == afterBlanks) return false;
    attr.name = text_.substr(afterBlanks, attrNameEnd - afterBlanks);
    const size_t eq = skipBlanks(attrNameEnd);
    if (eq >= text_.size() || text_[eq] != '=') return false;
    const size_t open = skipBlanks(eq + 1);
    if (open >= text_.size() || (text_[open] != '"' && text_[open] != '\'')) return false;
    attr.quote = text_[open];
    const size_t close = text_.find(attr.quote, open + 1);
    if (close == std::string_view::npos) return false;
    // The range leaves the quotes out, and the value stays as written, with entities unexpanded.
    attr.value = {open + 1, close};
    attr.whole.end = close + 1;
    // True only for double quotes with no blanks around the equals sign.
    attr.tight = attr.quote == '"' && eq == attrNameEnd && open == eq + 1;
    // Names are not compared, so a repeated attribute appears twice, in document order.
    item.attributes.push_back(attr);
    i = close + 1;
  }
}

}  // namespace plenvik
