/*
 * Parses an XML-like document into a flat table of elements that hold offsets into the kept text,
 * then moves a cursor over them. ParseDocument goes from one opening bracket to the next and
 * leaves each construct to ParseMarkup and its helpers. An element is known by its table index;
 * entry 0 is the document itself, and 0 as a link or as current_ means none. FindElement steps
 * among the children of parent_, while IntoElement and OutOfElement change level. Names and data
 * are cut from the text on request, so RemoveElement has to keep the offsets in step.
 */
#include "cleaner/markup.h"

#include "platform/text.h"

namespace tydra {
namespace {

constexpr std::wstring_view kWhitespace = L" \t\n\r";
constexpr std::wstring_view kNameEnd = L" \t\n\r<>=\\/?!";

bool startsWith(std::wstring_view text, size_t pos, std::wstring_view prefix) {
  return text.compare(pos, prefix.size(), prefix) == 0;
}

struct Entity {
  wchar_t character;
  std::wstring_view text;
};
constexpr Entity kEntities[] = {{L'<', L"&lt;"}, {L'&', L"&amp;"}, {L'>', L"&gt;"}, {L'\'', L"&apos;"},
                                {L'"', L"&quot;"}};

}  // namespace

CMarkup::CMarkup() { ParseDocument(L""); }

// Dropping everything but entry 0 leaves a failed document with no elements to find. The false
// result lets a parser return this call directly.
bool CMarkup::Fail(std::string message) {
  error_ = std::move(message);
  elements_.assign(1, ElemPos{});
  lastChild_.clear();
  return false;
}

std::wstring CMarkup::NameAt(size_t pos) const {
  const size_t end = document_.find_first_of(kNameEnd, pos);
  return document_.substr(pos, (end == std::wstring::npos ? document_.size() : end) - pos);
}

// lastChild_ saves a walk along the siblings for each append. In it 0 can mean "no child yet",
// because entry 0 is never a child.
void CMarkup::AppendChild(size_t parent, size_t child) {
  elements_[child].parent = parent;
  lastChild_.resize(elements_.size(), 0);
  (lastChild_[parent] ? elements_[lastChild_[parent]].nextSibling : elements_[parent].firstChild) = child;
  lastChild_[parent] = child;
}

bool CMarkup::ParseDocument(std::wstring_view text) {
  document_ = text;
  error_.clear();
  parent_ = current_ = 0;
  elements_.assign(1, ElemPos{});
  if (document_.size() > kMaxDocumentChars) return Fail("Document too large");
  std::vector<size_t> open;
  lastChild_.assign(1, 0);
  size_t pos = 0;
  while ((pos = document_.find(L'<', pos)) != std::wstring::npos)
    if (!ParseMarkup(pos, open)) return false;
  lastChild_.clear();
  if (!open.empty()) return Fail("End tag of " + plat::toUtf8(NameAt(elements_[open.back()].startTagBegin + 1)) +
                                 " element not found");
  // Blank input is a valid empty document, which the constructor relies on, but text or comments
  // without a single element fail.
  if (elements_.size() == 1 && document_.find_first_not_of(kWhitespace) != std::wstring::npos)
    return Fail("Element tag not found");
  return true;
}

// Handles one construct at pos and moves pos past it, so the caller's search never sees its
// inside. The longer prefixes must be tested before the general declaration prefix, which they
// share in part.
bool CMarkup::ParseMarkup(size_t& pos, std::vector<size_t>& open) {
  std::wstring_view close;
  if (startsWith(document_, pos, L"<!--")) {
    close = L"-->";
  } else if (startsWith(document_, pos, L"<![CDATA[")) {
    close = L"]]>";
  } else if (startsWith(document_, pos, L"<?")) {
    close = L"?>";
  } else if (startsWith(document_, pos, L"</")) {
    return ParseEndTag(pos, open);
  } else if (!startsWith(document_, pos, L"<!")) {
    return ParseStartTag(pos, open);
  }
  if (!close.empty()) {
    const size_t end = document_.find(close, pos + 2);
    if (end == std::wstring::npos) return Fail("End of tag not found");
    pos = end + close.size();
    return true;
  }
  // A declaration such as <!DOCTYPE ...>, perhaps with an internal subset.
  int brackets = 0;
  // Quoted strings are jumped over and brackets counted, so a closing > within the internal subset
  // does not end the declaration. An unclosed quote leaves the loop and fails.
  for (size_t p = pos + 2; p < document_.size(); ++p) {
    const wchar_t c = document_[p];
    if (c == L'"' || c == L'\'') {
      p = document_.find(c, p + 1);
      if (p == std::wstring::npos) break;
    } else if (c == L'[') {
      ++brackets;
    } else if (c == L']') {
      --brackets;
    } else if (c == L'>' && brackets <= 0) {
      pos = p + 1;
      return true;
    }
  }
  return Fail("End of tag not found");
}

bool CMarkup::ParseStartTag(size_t& pos, std::vector<size_t>& open) {
  size_t p = pos + 1;
  if (p >= document_.size()) return Fail("Abrupt end within tag");
  if (document_[p] == L'"' || document_[p] == L'\'') return Fail("Tag starts with quote");
  const std::wstring name = NameAt(p);
  if (name.empty()) return Fail("Invalid node");
  p += name.size();
  bool empty = false;
  for (;; ++p) {
    if (p >= document_.size()) return Fail("Abrupt end within tag");
    const wchar_t c = document_[p];
    if (c == L'>') break;
    if (c == L'<') return Fail("Abrupt end within tag");
    if (c == L'/' && p + 1 < document_.size() && document_[p + 1] == L'>') {
      empty = true;
      ++p;
      break;
    }
    // Jumps to the closing quote, so a > or / inside an attribute value does not end the tag.
    if (c == L'"' || c == L'\'') {
      p = document_.find(c, p + 1);
      if (p == std::wstring::npos) return Fail("Abrupt end within tag");
    }
  }
  if (open.size() >= kMaxDepth) return Fail("Elements nested too deep");
  // elements_ also counts entry 0, so exactly kMaxElements real elements fit.
  if (elements_.size() > kMaxElements) return Fail("Too many elements");
  if (elements_.size() == elements_.capacity()) elements_.reserve(elements_.size() + elements_.size() / 2 + 1);
  const size_t index = elements_.size();
  ElemPos element;
  element.startTagBegin = pos;
  element.startTagEnd = p + 1;
  // An element that closes itself gets both offsets at its tag's end, which makes its content
  // empty. Any other keeps 0 until ParseEndTag fills them in.
  element.endTagBegin = element.endTagEnd = empty ? p + 1 : 0;
  elements_.push_back(element);
  AppendChild(open.empty() ? 0 : open.back(), index);
  if (!empty) open.push_back(index);
  pos = p + 1;
  return true;
}

bool CMarkup::ParseEndTag(size_t& pos, std::vector<size_t>& open) {
  size_t p = pos + 2;
  const std::wstring name = NameAt(p);
  if (open.empty()) return Fail("End tag does not correspond to " + plat::toUtf8(name));
  const std::string openName = plat::toUtf8(NameAt(elements_[open.back()].startTagBegin + 1));
  if (name.empty()) return Fail("Expecting end tag of element " + openName);
  if (plat::toUtf8(name) != openName) return Fail("End tag does not correspond to " + openName);
  p = document_.find_first_not_of(kWhitespace, p + name.size());
  if (p == std::wstring::npos || document_[p] != L'>') return Fail("End tag not completed for element " + openName);
  elements_[open.back()].endTagBegin = pos;
  elements_[open.back()].endTagEnd = p + 1;
  open.pop_back();
  pos = p + 1;
  return true;
}

bool CMarkup::FindElement(std::wstring_view name) {
  if (!name.empty() && !IsValidName(name)) return false;
  // Starts after the current element, or at the parent's first child when there is none, so
  // repeated calls walk through the matches. A failed search leaves the cursor where it was.
  size_t i = current_ ? elements_[current_].nextSibling : elements_[parent_].firstChild;
  for (; i != 0; i = elements_[i].nextSibling) {
    if (name.empty() || NameAt(elements_[i].startTagBegin + 1) == name) {
      current_ = i;
      return true;
    }
  }
  return false;
}

bool CMarkup::IntoElement() {
  if (current_ == 0) return false;
  parent_ = current_;
  current_ = 0;
  return true;
}

bool CMarkup::OutOfElement() {
  if (parent_ == 0) return false;
  // The element just left becomes current, so the next FindElement goes on with its following
  // sibling.
  current_ = parent_;
  parent_ = elements_[parent_].parent;
  return true;
}

void CMarkup::ResetPosition() { parent_ = current_ = 0; }

std::wstring CMarkup::GetTagName() const {
  return current_ ? NameAt(elements_[current_].startTagBegin + 1) : std::wstring();
}

std::wstring CMarkup::GetElementData() const {
  // An element with child elements gives an empty string, even if it also holds text of its own.
  if (current_ == 0 || elements_[current_].firstChild != 0) return {};
  const ElemPos& element = elements_[current_];
  const std::wstring_view content =
      std::wstring_view(document_).substr(element.startTagEnd, element.endTagBegin - element.startTagEnd);
  std::wstring data, text;
  for (size_t pos = 0; pos < content.size();) {
    const size_t lt = content.find(L'<', pos);
    text += content.substr(pos, lt == std::wstring_view::npos ? std::wstring_view::npos : lt - pos);
    if (lt == std::wstring_view::npos) break;
    const bool cdata = startsWith(content, lt, L"<![CDATA[");
    const std::wstring_view close = cdata ? L"]]>" : startsWith(content, lt, L"<!--") ? L"-->" : L">";
    const size_t end = content.find(close, lt);
    if (end == std::wstring_view::npos) break;  // the parse saw every tag closed
    // Each run of text is unescaped by itself, while CDATA is added as it stands: an escaped
    // ampersand in CDATA stays escaped, and no entity can form across a comment.
    data += UnescapeText(text);
    text.clear();
    if (cdata) data += content.substr(lt + 9, end - lt - 9);
    pos = end + close.size();
  }
  return data + UnescapeText(text);
}

bool CMarkup::RemoveElement() {
  if (current_ == 0) return false;
  // A copy, because the loop below also shifts this element's own endTagEnd, while the comparison
  // needs the old value.
  const ElemPos removed = elements_[current_];
  size_t previous = 0;
  for (size_t i = elements_[removed.parent].firstChild; i != current_; i = elements_[i].nextSibling) previous = i;
  (previous ? elements_[previous].nextSibling : elements_[removed.parent].firstChild) = removed.nextSibling;
  const size_t length = removed.endTagEnd - removed.startTagBegin;
  document_.erase(removed.startTagBegin, length);
  // With 10 to 25 removed, a sibling starting at 25 moves to 10 and the parent's end tag at 30
  // moves to 15, while the parent's start at 3 stays. Removed entries remain in the table,
  // unlinked, so the other indexes stay valid.
  for (size_t i = 1; i < elements_.size(); ++i)
    for (size_t* offset : {&elements_[i].startTagBegin, &elements_[i].startTagEnd, &elements_[i].endTagBegin,
                           &elements_[i].endTagEnd})
      if (*offset >= removed.endTagEnd) *offset -= length;
  // From the previous sibling, or from none, the next FindElement looks first at the element that
  // followed the removed one.
  current_ = previous;
  return true;
}

bool CMarkup::IsValidName(std::wstring_view name) {
  return !name.empty() && name.find_first_of(L" =/[") == std::wstring_view::npos;
}

std::wstring CMarkup::EscapeText(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    std::wstring_view replacement;
    for (const Entity& entity : kEntities)
      if (entity.character == c) replacement = entity.text;
    if (replacement.empty())
      out += c;
    else
      out += replacement;
  }
  return out;
}

// Decoded characters are not scanned again, so "&amp;lt;" becomes "&lt;" and goes no further. An
// ampersand that starts none of the entities in kEntities, as in a numeric reference, is copied
// unchanged.
std::wstring CMarkup::UnescapeText(std::wstring_view text) {
  std::wstring out;
  for (size_t pos = 0; pos < text.size();) {
    bool decoded = false;
    if (text[pos] == L'&') {
      for (const Entity& entity : kEntities) {
        if (startsWith(text, pos, entity.text)) {
          out += entity.character;
          pos += entity.text.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[pos++];
  }
  return out;
}

}  // namespace tydra
