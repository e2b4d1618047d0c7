// Reading the site-list document into its record.
#include "sitelist.h"

#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace {

// The document is read the way the download server writes it: comments and
// processing instructions are nodes (they count when a LIST is looked for),
// white-space-only text is not. The DOCTYPE is kept only to be inspected.
constexpr unsigned int kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                       pugi::parse_eol | pugi::parse_comments | pugi::parse_pi |
                                       pugi::parse_doctype;

constexpr const wchar_t* kDelimiters = L" ,\t\n";

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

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
        size_t width = static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
        if (units + width > kSiteTokenChars) break;
        units += width;
        field[n++] = c;
    }
    field[n] = 0;
}

// A decimal number that fits 16 bits, white space around it allowed.
// Anything else reads as 0, which the date rules reject: a wrapped
// "month 257" must not pass as January.
WORD ReadDateNumber(const pugi::xml_attribute& attr) {
    const char* s = attr.value();
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    uint32_t value = 0;
    const char* digits = s;
    while (*s >= '0' && *s <= '9') {
        value = value * 10 + static_cast<uint32_t>(*s - '0');
        if (value > 0xFFFF) return 0;
        ++s;
    }
    if (s == digits) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    return *s == 0 ? static_cast<WORD>(value) : 0;
}

bool IsElement(const pugi::xml_node& node, const char* name) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// The text of a SERVER: all text below it, trimmed. False when it has no
// text at all, which ends its region's servers. Walks without recursion so
// that deep nesting costs no stack.
bool ServerText(const pugi::xml_node& server, std::wstring* text) {
    std::string utf8;
    bool found = false;
    pugi::xml_node node = server.first_child();
    while (node && node != server) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            utf8 += node.value();
            found = true;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != server && !node.next_sibling()) node = node.parent();
        if (node != server) node = node.next_sibling();
    }
    if (!found) return false;
    std::wstring wide = pugi::as_wide(utf8.c_str());
    size_t start = 0;
    size_t end = wide.size();
    while (start < end && IsXmlSpace(wide[start])) ++start;
    while (end > start && IsXmlSpace(wide[end - 1])) --end;
    *text = wide.substr(start, end - start);
    return true;
}

// XML is one element with nothing but comments and instructions around it.
// Entity definitions are refused: they are not expanded here, and a
// document that needs them would be misread.
bool IsAcceptableDocument(const pugi::xml_document& doc) {
    int elements = 0;
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        switch (node.type()) {
            case pugi::node_element:
                ++elements;
                break;
            case pugi::node_doctype:
                if (std::strstr(node.value(), "<!ENTITY") != nullptr) return false;
                break;
            case pugi::node_comment:
            case pugi::node_pi:
            case pugi::node_declaration:
                break;
            default:
                return false;
        }
    }
    return elements == 1;
}

bool KeyCharsEqual(LPCWSTR a, LPCWSTR b) {
    for (size_t i = 0; i < kSiteTokenChars; ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

}  // namespace

SiteList::SiteList()
    : year(0), month(0), day(0), lastNamed(0), home(nullptr), nextPriority(0), m_bDropServers(false) {}

LONG SiteList::ParseBuffer(const void* data, size_t size) {
    try {
        pugi::xml_document doc;
        if (!doc.load_buffer(data, size, kParseOptions)) return -1;
        if (!IsAcceptableDocument(doc)) return -1;
        pugi::xml_node root = doc.document_element();
        if (std::strcmp(root.name(), "SITE_LIST") != 0) return 0;

        pugi::xml_node date = root.child("DATE");
        if (date) {
            if (pugi::xml_attribute a = date.attribute("YEAR")) year = ReadDateNumber(a);
            if (pugi::xml_attribute a = date.attribute("MONTH")) month = ReadDateNumber(a);
            if (pugi::xml_attribute a = date.attribute("DAY")) day = ReadDateNumber(a);
            if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
        }

        for (pugi::xml_node region = root.child("REGION"); region; region = region.next_sibling("REGION")) {
            if (pugi::xml_attribute nameAttr = region.attribute("NAME")) {
                SiteRegion* slot = nullptr;
                for (size_t i = 0; i < kSiteRegionSlots; ++i) {
                    if (regions[i].name[0] == 0) {
                        slot = &regions[i];
                        lastNamed = static_cast<WORD>(i);
                        break;
                    }
                }
                m_bDropServers = slot == nullptr;
                pugi::xml_attribute priorityAttr = region.attribute("PRIORITY");
                if (!priorityAttr) return -1;
                if (slot != nullptr) {
                    CopyToken(slot->name, pugi::as_wide(nameAttr.value()));
                    // A slot whose NAME was empty is taken again by the next
                    // named region; the count starts over so that it never
                    // exceeds the ten fields.
                    std::memset(slot->priority, 0, sizeof(slot->priority));
                    slot->priorityCount = 0;
                    for (const std::wstring& token : SplitTokens(pugi::as_wide(priorityAttr.value()))) {
                        if (static_cast<size_t>(slot->priorityCount) >= kSitePriorityTokens) break;
                        CopyToken(slot->priority[slot->priorityCount++], token);
                    }
                    if (pugi::xml_attribute countryAttr = region.attribute("COUNTRYLIST")) {
                        try {
                            for (const std::wstring& token : SplitTokens(pugi::as_wide(countryAttr.value()))) {
                                if (Utf16Units(token) > kSiteTokenChars) break;
                                slot->countries.push_back(token);
                            }
                        } catch (const std::bad_alloc&) {
                            // Out of memory ends the country codes, not the document.
                        }
                    }
                }
            }

            pugi::xml_node list;
            for (pugi::xml_node child = region.first_child(); child; child = child.next_sibling()) {
                if (IsElement(child, "LIST")) {
                    list = child;
                    break;
                }
            }
            if (!list) list = region.last_child();
            if (!list) return -1;

            pugi::xml_node server;
            for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) {
                if (IsElement(child, "SERVER")) {
                    server = child;
                    break;
                }
            }
            if (!server) return -1;

            for (; server; server = server.next_sibling()) {
                if (!IsElement(server, "SERVER")) continue;
                std::wstring text;
                if (!ServerText(server, &text)) break;
                if (m_bDropServers) {
                    // Not stored, but held to the same rule as any other.
                    if (Utf16Units(text) > kSiteServerMaxChars) return -1;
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
