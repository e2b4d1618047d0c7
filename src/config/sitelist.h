// A downloaded site-list document: its date and up to ten regions.
#pragma once

#include <cstddef>

#include <windows.h>

#include "siteregion.h"

constexpr size_t kSiteRegionSlots = 10;

class SiteList {
public:
    SiteList();
    SiteList(const SiteList&) = delete;
    SiteList& operator=(const SiteList&) = delete;

    // Reads the document at a device path. 0 when it was accepted, -1 when
    // it was rejected; after a rejection the record must not be used.
    LONG Parse(LPCWSTR path);
    // The same on a document already in memory. Touches nothing but the
    // record.
    LONG ParseBuffer(const void* data, size_t size);

    // The first slot whose name, or failing that one of whose country
    // codes, matches the key in its first three characters (letter case
    // aside); null when none does.
    SiteRegion* FindRegion(LPCWSTR key);

    WORD year;
    WORD month;
    WORD day;
    WORD lastNamed;  // slot of the latest REGION with a NAME
    SiteRegion* home;
    LONG nextPriority;
    SiteRegion regions[kSiteRegionSlots];

private:
    // True while the latest named REGION found no free slot: its servers,
    // and those of the unnamed REGIONs after it, are not stored.
    bool m_bDropServers;
};
