// Small site-list documents shared by the site tests.
#pragma once

#include <string>

// A REGION with the given attributes text and one LIST of servers.
inline std::string Region(const std::string& attrs, const std::string& servers) {
    std::string list;
    size_t pos = 0;
    while (pos <= servers.size()) {
        size_t end = servers.find(' ', pos);
        if (end == std::string::npos) end = servers.size();
        if (end > pos) list += "<SERVER>" + servers.substr(pos, end - pos) + "</SERVER>";
        pos = end + 1;
    }
    return "<REGION " + attrs + "><LIST>" + list + "</LIST></REGION>";
}

inline std::string SiteDoc(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<SITE_LIST>" + body + "</SITE_LIST>";
}

inline std::string Dated(int y, int m, int d) {
    return "<DATE YEAR=\"" + std::to_string(y) + "\" MONTH=\"" + std::to_string(m) + "\" DAY=\"" + std::to_string(d) +
           "\"/>";
}

// Two regions: NA (priority NA EU, countries US CA, servers a and b) and EU
// (priority EU, countries DE FR, server c).
inline std::string TwoRegionDoc(const std::string& date) {
    return SiteDoc(date + Region(R"(NAME="NA" PRIORITY="NA EU" COUNTRYLIST="US CA")", "a.example b.example") +
                   Region(R"(NAME="EU" PRIORITY="EU" COUNTRYLIST="DE FR")", "c.example"));
}
