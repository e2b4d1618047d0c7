// Reading the site-list document into its record, with a conforming XML
// parser and XPath selection.
#include "sitelist.h"

#include <cstring>
#include <cwctype>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "device.h"
#include "libxml_api.h"

namespace {

// No network, no DTD loading or validation; internal entities are
// expanded, within the parser's own limits on depth, size and
// amplification. Errors are not printed: a rejection is the result.
constexpr int kParseOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

constexpr const wchar_t* kDelimiters = L" ,\t\n";

// Expanding entities must never reach outside the document: every
// external entity is refused, whatever names it, and the parse that asked
// for one is marked, since its text is not all there.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr context) {
    if (context != nullptr && context->_private != nullptr) *static_cast<bool*>(context->_private) = true;
    return nullptr;
}

void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

const LibXmlApi* g_xml = nullptr;

// False when the parser cannot be had: no document is then read.
bool InitParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_xml = LoadLibXml();
        if (g_xml != nullptr) g_xml->SetExternalEntityLoader(RefuseExternal);
    });
    if (g_xml == nullptr) return false;
    // The parser's own reports (the encoding layer ignores the options
    // that quiet the rest) would go to standard error; the verdict comes
    // from the parse itself. These handlers are per thread.
    g_xml->SetGenericErrorFunc(nullptr, Silent);
    g_xml->SetStructuredErrorFunc(nullptr, SilentStructured);
    return true;
}

struct DocFree {
    void operator()(xmlDoc* d) const { g_xml->FreeDoc(d); }
};
struct ContextFree {
    void operator()(xmlParserCtxt* c) const { g_xml->FreeParserCtxt(c); }
};
struct XPathContextFree {
    void operator()(xmlXPathContext* c) const { g_xml->XPathFreeContext(c); }
};
struct XPathObjectFree {
    void operator()(xmlXPathObject* o) const { g_xml->XPathFreeObject(o); }
};
struct XmlCharFree {
    void operator()(xmlChar* s) const { (*g_xml->Free)(s); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring Wide(const xmlChar* utf8) {
    return utf8 == nullptr ? std::wstring() : device::FromUtf8(reinterpret_cast<const char*>(utf8));
}

// Splits at any run of the delimiters; empty tokens do not exist.
std::vector<std::wstring> SplitTokens(const std::wstring& text) {
    std::vector<std::wstring> tokens;
    size_t pos = 0;
    while (true) {
        size_t start = text.find_first_not_of(kDelimiters, pos);
        if (start == std::wstring::npos) break;
        size_t end = text.find_first_of(kDelimiters, start);
        tokens.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        pos = end;
    }
    return tokens;
}

// Copies at most three UTF-16 code units of text into a four-unit field,
// never splitting a character that needs two.
void CopyToken(WCHAR (&field)[kSiteTokenChars + 1], const std::wstring& text) {
    size_t units = 0;
    size_t n = 0;
    for (wchar_t c : text) {
        size_t width = device::Utf16Length(std::wstring(1, c));
        if (units + width > kSiteTokenChars) break;
        units += width;
        field[n++] = c;
    }
    field[n] = 0;
}

// An attribute of an element, present or not: the DOM tells an empty
// attribute from a missing one.
bool Attribute(xmlNode* element, const char* name, std::wstring* value) {
    xmlAttr* attr = g_xml->HasProp(element, reinterpret_cast<const xmlChar*>(name));
    if (attr == nullptr || attr->type != XML_ATTRIBUTE_NODE) return false;
    XmlText text(g_xml->NodeListGetString(element->doc, attr->children, 1));
    *value = Wide(text.get());
    return true;
}

// A decimal number that fits 16 bits, white space around it allowed.
// Anything else reads as 0, which the date rules reject: a wrapped
// "month 257" must not pass as January.
WORD ReadDateNumber(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && IsXmlSpace(text[i])) ++i;
    uint32_t value = 0;
    size_t digits = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
        value = value * 10 + static_cast<uint32_t>(text[i] - L'0');
        if (value > 0xFFFF) return 0;
        ++i;
    }
    if (i == digits) return 0;
    while (i < text.size() && IsXmlSpace(text[i])) ++i;
    return i == text.size() ? static_cast<WORD>(value) : 0;
}

// Nodes as the document object has them: white-space-only text is none.
bool IsNode(const xmlNode* node) {
    if (node->type != XML_TEXT_NODE) return true;
    for (const xmlChar* p = node->content; p != nullptr && *p != 0; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return true;
    return false;
}

// An element whose name, with no prefix, is this.
bool IsElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && (node->ns == nullptr || node->ns->prefix == nullptr) &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

xmlNode* FirstChildNamed(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child != nullptr; child = child->next)
        if (IsElement(child, name)) return child;
    return nullptr;
}

xmlNode* LastChild(xmlNode* parent) {
    xmlNode* last = nullptr;
    for (xmlNode* child = parent->children; child != nullptr; child = child->next)
        if (IsNode(child)) last = child;
    return last;
}

// The text of a SERVER: all text below it, trimmed. False only when it
// cannot be had (memory ran out), which ends its region's servers.
bool ServerText(xmlNode* server, std::wstring* text) {
    XmlText content(g_xml->NodeGetContent(server));
    if (content == nullptr) return false;
    std::wstring wide = Wide(content.get());
    size_t start = 0;
    size_t end = wide.size();
    while (start < end && IsXmlSpace(wide[start])) ++start;
    while (end > start && IsXmlSpace(wide[end - 1])) --end;
    *text = wide.substr(start, end - start);
    return true;
}

// The nodes a path selects, in document order; empty when none or when
// the selection fails.
std::vector<xmlNode*> Select(xmlXPathContext* context, const char* path) {
    std::vector<xmlNode*> nodes;
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        g_xml->XPathEvalExpression(reinterpret_cast<const xmlChar*>(path), context));
    if (result == nullptr || result->type != XPATH_NODESET || result->nodesetval == nullptr) return nodes;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
    return nodes;
}

bool KeyCharsEqual(LPCWSTR a, LPCWSTR b) {
    for (size_t i = 0; i < kSiteTokenChars; ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

}  // namespace

SiteList::SiteList() : year(0), month(0), day(0), lastNamed(0), home(nullptr), nextPriority(0), m_bDropServers(false) {}

LONG SiteList::ParseBuffer(const void* data, size_t size) {
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) return -1;
    if (!InitParser()) return -1;
    try {
        std::unique_ptr<xmlParserCtxt, ContextFree> parser(g_xml->NewParserCtxt());
        if (parser == nullptr) return -1;
        bool wantedOutside = false;
        parser->_private = &wantedOutside;
        std::unique_ptr<xmlDoc, DocFree> doc(g_xml->CtxtReadMemory(
            parser.get(), static_cast<const char*>(data), static_cast<int>(size), nullptr, nullptr, kParseOptions));
        // Only a document that loaded whole counts: well-formed, without an
        // error (an entity left undefined beside an unread DTD is one), and
        // without an entity that would have come from outside.
        if (doc == nullptr || !parser->wellFormed || parser->errNo != XML_ERR_OK || wantedOutside) return -1;
        std::unique_ptr<xmlXPathContext, XPathContextFree> xpath(g_xml->XPathNewContext(doc.get()));
        if (xpath == nullptr) return -1;

        std::vector<xmlNode*> dates = Select(xpath.get(), "/SITE_LIST/DATE");
        if (!dates.empty()) {
            std::wstring text;
            if (Attribute(dates[0], "YEAR", &text)) year = ReadDateNumber(text);
            if (Attribute(dates[0], "MONTH", &text)) month = ReadDateNumber(text);
            if (Attribute(dates[0], "DAY", &text)) day = ReadDateNumber(text);
            if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
        }

        for (xmlNode* region : Select(xpath.get(), "/SITE_LIST/REGION")) {
            std::wstring nameText;
            if (Attribute(region, "NAME", &nameText)) {
                SiteRegion* slot = nullptr;
                for (size_t i = 0; i < kSiteRegionSlots; ++i) {
                    if (regions[i].name[0] == 0) {
                        slot = &regions[i];
                        lastNamed = static_cast<WORD>(i);
                        break;
                    }
                }
                m_bDropServers = slot == nullptr;
                std::wstring priorityText;
                if (!Attribute(region, "PRIORITY", &priorityText)) return -1;
                if (slot != nullptr) {
                    CopyToken(slot->name, nameText);
                    // A slot whose NAME was empty is taken again by the next
                    // named region; the count starts over so that it never
                    // exceeds the ten fields.
                    std::memset(slot->priority, 0, sizeof(slot->priority));
                    slot->priorityCount = 0;
                    for (const std::wstring& token : SplitTokens(priorityText)) {
                        if (static_cast<size_t>(slot->priorityCount) >= kSitePriorityTokens) break;
                        CopyToken(slot->priority[slot->priorityCount++], token);
                    }
                    std::wstring countryText;
                    if (Attribute(region, "COUNTRYLIST", &countryText)) {
                        try {
                            for (const std::wstring& token : SplitTokens(countryText)) {
                                if (device::Utf16Length(token) > kSiteTokenChars) break;
                                slot->countries.push_back(token);
                            }
                        } catch (const std::bad_alloc&) {
                            // Out of memory ends the country codes, not the document.
                        }
                    }
                }
            }

            xmlNode* list = FirstChildNamed(region, "LIST");
            if (list == nullptr) list = LastChild(region);
            if (list == nullptr) return -1;
            xmlNode* server = FirstChildNamed(list, "SERVER");
            if (server == nullptr) return -1;

            for (; server != nullptr; server = server->next) {
                if (!IsElement(server, "SERVER")) continue;
                std::wstring text;
                if (!ServerText(server, &text)) break;
                // An empty SERVER names no host: skipped, the later ones count.
                if (text.empty()) continue;
                if (m_bDropServers) {
                    // Not stored, but held to the same rule as any other.
                    if (device::Utf16Length(text) > kSiteServerMaxChars) return -1;
                    continue;
                }
                if (regions[lastNamed].AddServer(text.c_str()) != 0) return -1;
            }
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

SiteRegion* SiteList::FindRegion(LPCWSTR key) {
    if (key == nullptr) return nullptr;
    for (SiteRegion& region : regions) {
        if (KeyCharsEqual(key, region.name)) return &region;
        for (const std::wstring& code : region.countries) {
            if (KeyCharsEqual(key, code.c_str())) return &region;
        }
    }
    return nullptr;
}
