// CMarkup: a small in-memory XML reader that can also remove elements. The
// cleaner reads Safari's cookie property list with it and writes the list
// back without the removed cookies' <dict> elements; every other character
// of the document stays as it was.
//
// The parse is bounded and safe on hostile input: it never recurses, and a
// document that is too long, nests too deep or holds too many elements is
// refused with an error text, as malformed markup is.
//
// Threads: an object belongs to the thread that uses it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tydra {

class CMarkup {
 public:
  // Bounds of a document the parse accepts.
  static constexpr size_t kMaxDocumentChars = size_t{32} << 20;
  static constexpr size_t kMaxDepth = 256;
  static constexpr size_t kMaxElements = size_t{1} << 20;

  // One element's offsets in the document and its links in the table (0:
  // none; entry 0 of the table stands for the document itself).
  struct ElemPos {
    size_t startTagBegin = 0, startTagEnd = 0;  // "<name ...>": its '<' and the character after its '>'
    size_t endTagBegin = 0, endTagEnd = 0;      // "</name>" (both startTagEnd for "<name/>")
    size_t parent = 0, firstChild = 0, nextSibling = 0;
  };

  CMarkup();
  virtual ~CMarkup() = default;

  // Replaces the document and builds the element table; false (with the
  // error text set and no element to navigate) when it is not well formed.
  bool ParseDocument(std::wstring_view text);
  const std::wstring& GetDocument() const { return document_; }
  const std::string& GetError() const { return error_; }

  // Navigation among the children of the current parent (the document at
  // first). FindElement moves to the next sibling element with the name (any
  // name when empty; a name that is no valid name finds nothing); IntoElement
  // makes the current element the parent; OutOfElement goes back up, with
  // the old parent current.
  bool FindElement(std::wstring_view name = {});
  bool IntoElement();
  bool OutOfElement();
  void ResetPosition();

  std::wstring GetTagName() const;
  // The text content of the current element: CDATA taken as it stands, the
  // five entities decoded, comments left out; empty for an element that
  // holds elements.
  std::wstring GetElementData() const;
  // Removes the current element (start tag to end tag) from the document;
  // the element before it becomes current, so FindElement goes on with the
  // one after it.
  bool RemoveElement();

  // A tag or attribute name is valid unless it is empty or holds any of " =/[".
  static bool IsValidName(std::wstring_view name);
  // The five characters < & > ' " as entities, and back.
  static std::wstring EscapeText(std::wstring_view text);
  static std::wstring UnescapeText(std::wstring_view text);

 private:
  // Parse steps; each returns false with the error text set.
  bool ParseMarkup(size_t& pos, std::vector<size_t>& open);
  bool ParseStartTag(size_t& pos, std::vector<size_t>& open);
  bool ParseEndTag(size_t& pos, std::vector<size_t>& open);
  bool Fail(std::string message);
  std::wstring NameAt(size_t pos) const;
  void AppendChild(size_t parent, size_t child);

  std::wstring document_;
  std::string error_;
  std::vector<ElemPos> elements_;
  std::vector<size_t> lastChild_;  // during a parse: each element's last child so far
  size_t parent_ = 0;
  size_t current_ = 0;
};

}  // namespace tydra
