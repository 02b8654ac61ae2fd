/*
 * Wraps libxml2 for reading: ParseXml turns bytes into an owned document or an error text, and the
 * node functions search that tree and copy its texts into std::string. Nodes are borrowed from the
 * document, so they are valid only while its XmlDocPtr lives. The lookups accept a null node and
 * answer with null, empty text, 0 or false, so they can be chained without a test at each step.
 */
#include "base/xml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/text.h"

namespace {

xmlParserInputPtr loadNothing(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Set on a parse that met a document type declaration; the parse is stopped.
struct ParseGuard {
  bool sawDoctype = false;
};

void refuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  // The flag tells this stop apart from an ordinary syntax error once the parse has returned.
  // ParseXml must have put its guard in _private before reading.
  static_cast<ParseGuard*>(ctxt->_private)->sawDoctype = true;
  xmlStopParser(ctxt);
}

struct ParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Takes over a string libxml2 allocated, which must go back through xmlFree. Null, as xmlGetProp
// gives for a missing attribute, becomes empty text.
std::string takeXmlText(xmlChar* text) {
  if (!text) return {};
  std::string copy(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return copy;
}

}  // namespace

void InitXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // The loader is a setting of the whole process, so it also holds for other libxml2 use in it.
    xmlSetExternalEntityLoader(loadNothing);
  });
}

XmlDocPtr ParseXml(std::string_view bytes, std::string& error, XmlParseMode mode) {
  InitXmlLibrary();
  error.clear();
  if (bytes.empty()) {
    error = "empty document";
    return nullptr;
  }
  // The limit also keeps the cast to int below in range: 32 << 20 is 33554432.
  if (bytes.size() > kMaxXmlBytes) {
    error = "document too large";
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    error = "out of memory";
    return nullptr;
  }
  ParseGuard guard;
  ctxt->_private = &guard;
  ctxt->sax->internalSubset = refuseDoctype;
  const bool recover = mode == XmlParseMode::Recover;
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                      (recover ? XML_PARSE_RECOVER : 0)));
  // Tested before the general errors, because a stopped parse fails those too and would report a
  // less exact reason.
  if (guard.sawDoctype) {
    error = "document type declarations are not accepted";
    return nullptr;
  }
  // A limit that stops the parse (text size, depth, memory) may leave a
  // well-formed-looking part of the document: any error refuses it, and a
  // recovering parse refuses the errors a limit gives.
  const bool limitHit = ctxt->errNo == XML_ERR_NO_MEMORY || ctxt->errNo == XML_ERR_INTERNAL_ERROR;
  if (!doc || limitHit || (!recover && (!ctxt->wellFormed || ctxt->errNo != XML_ERR_OK))) {
    const xmlError& last = ctxt->lastError;
    // libxml2 ends its messages with a line feed, which the loop below removes.
    error = last.message ? last.message : "not well-formed";
    while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back()))) error.pop_back();
    return nullptr;
  }
  if (!xmlDocGetRootElement(doc.get())) {
    error = "no root element";
    return nullptr;
  }
  return doc;
}

xmlNode* FindChildElement(xmlNode* node, const char* name) {
  if (!node || !name) return nullptr;
  for (xmlNode* child = node->children; child; child = child->next)
    if (IsNamed(child, name)) return child;
  return nullptr;
}

std::string GetNodeText(xmlNode* node) { return node ? takeXmlText(xmlNodeGetContent(node)) : std::string(); }

std::string GetAttributeText(xmlNode* node, const char* name) {
  if (!node || !name) return {};
  return takeXmlText(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

int32_t GetAttributeInt(xmlNode* node, const char* name) {
  const std::string text = GetAttributeText(node, name);
  // Reading stops at the first character that is no digit: "12px" gives 12 and "abc" gives 0.
  // "3000000000" is held to 2147483647.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

bool ParseBoolText(std::string text) {
  LowerCaseInPlace(text);
  return text == "true" || text == "yes" || text == "1";
}

void LowerCaseInPlace(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

std::string XmlSafeText(const std::string& text) {
  const std::wstring wide = plat::fromUtf8(text);
  std::wstring clean;
  clean.reserve(wide.size());
  for (wchar_t c : wide) {
    // Characters are dropped, not replaced. The wide form lets U+FFFE and U+FFFF be compared as
    // one unit instead of three UTF-8 bytes.
    if ((c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') || c == 0xFFFE || c == 0xFFFF) continue;
    clean += c;
  }
  return plat::toUtf8(clean);
}

bool GetAttributeBool(xmlNode* node, const char* name) { return ParseBoolText(GetAttributeText(node, name)); }

bool GetNodeBool(xmlNode* node) { return ParseBoolText(GetNodeText(node)); }

bool IsNamed(const xmlNode* node, const char* name) {
  // The comparison is case-sensitive, and `name` must not be null here, unlike in
  // FindChildElement.
  return node && node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}
