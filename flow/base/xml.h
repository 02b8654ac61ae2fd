// The XML reading shared by every answer and file the library reads (the CA
// and catalogue answers, exclusionlist.xml, tasks.xml): one safe parse and
// the node functions. Texts are UTF-8 as libxml2 gives them.
//
// The parse accepts whatever a server may send without harm: the network is
// never used, external entities and DTDs are never loaded, a document with a
// document type declaration is refused (so no entity can be expanded), and
// libxml2's limits on depth and text size stay on. Malformed, truncated or
// hostile input gives an error text, never a crash.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// The largest document ParseXml accepts.
inline constexpr size_t kMaxXmlBytes = 32u << 20;

// libxml2's one-time set-up (xmlInitParser, and an external-entity loader
// that loads nothing). Runs by itself on the first parse; call it before
// starting threads.
void InitXmlLibrary();

// Strict refuses a document with any error. Recover keeps what a damaged
// document still holds (an unclosed element, say), but never a parse that a
// limit stopped.
enum class XmlParseMode { Strict, Recover };

// The document with a root element, or null with `error` set.
XmlDocPtr ParseXml(std::string_view bytes, std::string& error, XmlParseMode mode = XmlParseMode::Strict);

// The first child node of `node`, of any kind, whose name is exactly `name`;
// null when the node or the name is null or nothing matches.
xmlNode* FindChildElement(xmlNode* node, const char* name);
// The node's text content (its text and its descendants'); empty for null.
std::string GetNodeText(xmlNode* node);
// The attribute's value; empty when the node is null or it is missing.
std::string GetAttributeText(xmlNode* node, const char* name);
// The attribute as a decimal number (atol, held to the 32-bit range); 0 when
// missing.
int32_t GetAttributeInt(xmlNode* node, const char* name);
// True when the lower-cased text is "true", "yes" or "1".
bool GetAttributeBool(xmlNode* node, const char* name);
bool GetNodeBool(xmlNode* node);
bool ParseBoolText(std::string text);

// Lower-cases the text, ASCII letters only.
void LowerCaseInPlace(std::string& text);

// The text as valid UTF-8 without what XML 1.0 cannot carry: control
// characters other than tab, line feed and carriage return, and U+FFFE/U+FFFF.
std::string XmlSafeText(const std::string& text);

// True when the node's name is exactly `name`.
bool IsNamed(const xmlNode* node, const char* name);
