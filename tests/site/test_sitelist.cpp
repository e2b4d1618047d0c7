// Reading site-list documents and looking regions up in them.
#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sitelist.h"
#include "device.h"
#include "sitelist_docs.h"
#include "temp_device.h"

namespace {

// Passes the length along, so a document containing zero bytes reaches the parser whole.
LONG ParseText(SiteList& list, const std::string& text) { return list.ParseBuffer(text.data(), text.size()); }

// Reads just the counted part of the fixed array, so comparing the result checks the count and the
// tokens together.
std::vector<std::wstring> Priorities(const SiteRegion& r) {
    std::vector<std::wstring> out;
    for (LONG i = 0; i < r.priorityCount; ++i) out.emplace_back(r.priority[i]);
    return out;
}

using Strings = std::vector<std::wstring>;

// Region splits its server text at spaces, so this gives two servers, a.example from the entity
// and b.example. The region name comes from an entity as well.
std::string InternalEntityDoc() {
    return "<!DOCTYPE SITE_LIST [<!ENTITY h \"a.example\"><!ENTITY n \"NA\">]><SITE_LIST>" +
           Region(R"(NAME="&n;" PRIORITY="NA")", "&h; b.example") + "</SITE_LIST>";
}

// Eight levels of tenfold entities: a hundred million copies.
std::string LaughsDoc() {
    // Each level refers ten times to the one below, so e8 stands for 10^8 copies of a five-letter
    // word, half a billion characters, from a document of a few hundred bytes.
    std::string dtd = "<!ENTITY e0 \"laugh\">";
    for (int level = 1; level <= 8; ++level) {
        dtd += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) dtd += "&e" + std::to_string(level - 1) + ";";
        dtd += "\">";
    }
    return "<!DOCTYPE SITE_LIST [" + dtd + "]><SITE_LIST>" + Region(R"(NAME="NA" PRIORITY="NA")", "&e8;") +
           "</SITE_LIST>";
}

// A result of 0 means accepted and -1 rejected.
struct VerdictCase {
    const char* name;
    std::string doc;
    LONG expected;
};

// Accepted and rejected documents, hostile ones among them.
TEST(SiteListParse, AcceptsOrRejects) {
    // A valid region, reused so that the part under test alone decides the verdict.
    const std::string oneRegion = Region(R"(NAME="NA" PRIORITY="NA")", "a.example");
    // A missing DATE is fine, but one that is there needs a complete, valid year, month and day.
    // MONTH 65537 must be checked before it is narrowed to 16 bits, where it would become 1 and
    // pass. The truncated document ends inside the DATE tag. The binary row gives its length
    // because it starts with a zero byte, which would otherwise make the string empty. Elements in
    // a namespace are not looked at, so the bad YEAR under the default namespace does no harm.
    const std::vector<VerdictCase> cases = {
        {"well formed, dated", SiteDoc(Dated(2007, 3, 27) + oneRegion), 0},
        {"no DATE", SiteDoc(oneRegion), 0},
        {"no REGION", SiteDoc(Dated(2007, 3, 27)), 0},
        {"other root: nothing selected", "<OTHER><REGION NAME=\"X\"/></OTHER>", 0},
        {"empty file", "", -1},
        {"not XML", "this is not a site list\n", -1},
        {"binary junk", std::string("\x00\xff\xfe<\x01", 5), -1},
        {"truncated", SiteDoc(Dated(2007, 3, 27) + oneRegion).substr(0, 60), -1},
        {"two root elements", SiteDoc(oneRegion) + "<SITE_LIST/>", -1},
        {"MONTH 13", SiteDoc(Dated(2007, 13, 1) + oneRegion), -1},
        {"DAY 0", SiteDoc(Dated(2007, 3, 0) + oneRegion), -1},
        {"DAY 32", SiteDoc(Dated(2007, 3, 32) + oneRegion), -1},
        {"YEAR 0", SiteDoc(Dated(0, 3, 27) + oneRegion), -1},
        {"DAY 31, MONTH 12", SiteDoc(Dated(2007, 12, 31) + oneRegion), 0},
        {"YEAR missing", SiteDoc(R"(<DATE MONTH="3" DAY="27"/>)" + oneRegion), -1},
        {"DAY missing", SiteDoc(R"(<DATE YEAR="2007" MONTH="3"/>)" + oneRegion), -1},
        {"MONTH not a number", SiteDoc(R"(<DATE YEAR="2007" MONTH="3x" DAY="27"/>)" + oneRegion), -1},
        {"MONTH wraps 16 bits to 1", SiteDoc(R"(<DATE YEAR="2007" MONTH="65537" DAY="27"/>)" + oneRegion), -1},
        {"NAME without PRIORITY", SiteDoc(Region(R"(NAME="NA")", "a.example")), -1},
        {"REGION without child", SiteDoc(R"(<REGION NAME="NA" PRIORITY="NA"/>)"), -1},
        {"LIST without SERVER", SiteDoc(R"(<REGION NAME="NA" PRIORITY="NA"><LIST><HOST>a</HOST></LIST></REGION>)"), -1},
        {"LIST only a comment", SiteDoc(R"(<REGION NAME="NA" PRIORITY="NA"><LIST><!-- a --></LIST></REGION>)"), -1},
        {"no LIST, last child is a comment",
         SiteDoc(R"(<REGION NAME="NA" PRIORITY="NA"><OTHER><SERVER>a</SERVER></OTHER><!-- c --></REGION>)"), -1},
        {"SERVER of 255 characters", SiteDoc(Region(R"(NAME="NA" PRIORITY="NA")", std::string(255, 'a'))), 0},
        {"SERVER of 256 characters", SiteDoc(Region(R"(NAME="NA" PRIORITY="NA")", std::string(256, 'a'))), -1},
        {"internal DTD defining an entity", InternalEntityDoc(), 0},
        {"undeclared entity", SiteDoc(Region(R"(NAME="NA" PRIORITY="NA")", "&foo;")), -1},
        {"bare ampersand", SiteDoc(Region(R"(NAME="NA" PRIORITY="NA")", "a&b.example")), -1},
        {"duplicated attribute", SiteDoc(Region(R"(NAME="NA" NAME="EU" PRIORITY="NA")", "a.example")), -1},
        {"undeclared entity beside an outside DTD",
         "<!DOCTYPE SITE_LIST SYSTEM \"http://127.0.0.1:9/site.dtd\"><SITE_LIST>" +
             Region(R"(NAME="NA" PRIORITY="NA")", "&foo;") + "</SITE_LIST>",
         -1},
        {"entity expansion beyond the parser's limits", LaughsDoc(), -1},
        {"external parameter entity",
         "<!DOCTYPE SITE_LIST [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p\"> %p;]><SITE_LIST>" + oneRegion +
             "</SITE_LIST>",
         -1},
        {"default namespace on the root: nothing selected",
         "<SITE_LIST xmlns=\"urn:sites\"><DATE YEAR=\"0\"/>" + oneRegion + "</SITE_LIST>", 0},
        {"external entity",
         "<!DOCTYPE SITE_LIST [<!ENTITY h SYSTEM \"file:///etc/passwd\">]><SITE_LIST>" +
             Region(R"(NAME="NA" PRIORITY="NA")", "&h;") + "</SITE_LIST>",
         -1},
        {"DOCTYPE naming an outside DTD, not fetched",
         "<!DOCTYPE SITE_LIST SYSTEM \"http://127.0.0.1:9/site.dtd\"><SITE_LIST>" + oneRegion + "</SITE_LIST>", 0},
    };
    for (const VerdictCase& c : cases) {
        // A new list for each document, so nothing remains from the previous one.
        SiteList list;
        EXPECT_EQ(ParseText(list, c.doc), c.expected) << c.name;
    }
}

// The parser is loaded by the first document, not by the program's start.
TEST(SiteListLoading, LibxmlComesWithTheFirstDocumentNotWithTheStart) {
    // In this style the child process starts the test program afresh instead of continuing a copy
    // of this one, where an earlier test may already have loaded the library.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RTLD_NOLOAD asks whether the library is present without loading it. The exit code names the
    // step that failed: 1 for a library present from the start, 2 for a rejected document, 3 for a
    // library still absent after parsing. Using _exit skips the exit handlers and static
    // destructors of the test program.
    EXPECT_EXIT(
        {
            auto loaded = [] { return dlopen("libxml2.so.2", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
            if (loaded()) _exit(1);
            SiteList list;
            if (ParseText(list, "<SITE_LIST>" + Region(R"(NAME="NA" PRIORITY="NA")", "a.example") + "</SITE_LIST>") !=
                0)
                _exit(2);
            if (!loaded()) _exit(3);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SiteListParse, ReadsDateAndRegionsInDocumentOrder) {
    SiteList list;
    ASSERT_EQ(ParseText(list, TwoRegionDoc(Dated(2007, 3, 27))), 0);
    EXPECT_EQ(list.year, 2007);
    EXPECT_EQ(list.month, 3);
    EXPECT_EQ(list.day, 27);
    EXPECT_STREQ(list.regions[0].name, L"NA");
    EXPECT_EQ(Priorities(list.regions[0]), (Strings{L"NA", L"EU"}));
    EXPECT_EQ(list.regions[0].countries, (Strings{L"US", L"CA"}));
    EXPECT_EQ(list.regions[0].servers, (Strings{L"a.example", L"b.example"}));
    EXPECT_STREQ(list.regions[1].name, L"EU");
    EXPECT_EQ(list.regions[1].servers, (Strings{L"c.example"}));
    // The slot after the last region stays unused, which shows as an empty name.
    EXPECT_STREQ(list.regions[2].name, L"");
    EXPECT_TRUE(list.regions[2].servers.empty());
}

// Since a YEAR of 0 is rejected when given, a zero year after a successful parse means that the
// document had no date.
TEST(SiteListParse, DateIsZeroWithoutDate) {
    SiteList list;
    ASSERT_EQ(ParseText(list, TwoRegionDoc("")), 0);
    EXPECT_EQ(list.year, 0);
    EXPECT_EQ(list.month, 0);
    EXPECT_EQ(list.day, 0);
}

TEST(SiteListParse, OnlyTheFirstDateCounts) {
    SiteList list;
    // The second DATE has month 13 and day 40, which would reject the document if it were read.
    ASSERT_EQ(ParseText(list, SiteDoc(Dated(2008, 1, 2) + Dated(2007, 13, 40))), 0);
    EXPECT_EQ(list.year, 2008);
    EXPECT_EQ(list.day, 2);
}

// Both lists are compared in full, so a surplus token fails as well.
struct TokenCase {
    const char* name;
    std::string attrs;
    Strings priority;
    Strings countries;
};

// PRIORITY and COUNTRYLIST splitting, their limits and over-long tokens.
TEST(SiteListParse, PriorityAndCountryTokens) {
    // Priorities stop at ten and are cut to three code units. Country codes are not cut: ABCD is
    // too long and ends the list, so the MX after it is lost. Spaces, commas and line breaks
    // separate tokens in any mixture, and the line break is written as a reference because XML
    // turns a literal one in an attribute into a space. A character of two units counts as two, so
    // "a" plus one such character fills a token, and in the last token "x" still fits but "y" does
    // not.
    const std::vector<TokenCase> cases = {
        {"twelve priorities keep ten",
         R"(NAME="NA" PRIORITY="A B C D E F G H I J K L")",
         {L"A", L"B", L"C", L"D", L"E", L"F", L"G", L"H", L"I", L"J"},
         {}},
        {"runs of mixed delimiters",
         "NAME=\"NA\" PRIORITY=\" ,NA,,\t EU&#10;AS \" COUNTRYLIST=\"US,,CA\"",
         {L"NA", L"EU", L"AS"},
         {L"US", L"CA"}},
        {"country list ends at a long code",
         R"(NAME="NA" PRIORITY="NA" COUNTRYLIST="US,CA TW,ABCD,MX")",
         {L"NA"},
         {L"US", L"CA", L"TW"}},
        {"long priority token is cut", R"(NAME="NA" PRIORITY="EUROPE ASIA")", {L"EUR", L"ASI"}, {}},
        {"empty priority", R"(NAME="NA" PRIORITY="")", {}, {}},
        {"two-unit characters are not split",
         "NAME=\"NA\" PRIORITY=\"a\xF0\x9F\x98\x80 \xF0\x9F\x98\x80xy\"",
         {L"a\U0001F600", L"\U0001F600x"},
         {}},
    };
    for (const TokenCase& c : cases) {
        SiteList list;
        ASSERT_EQ(ParseText(list, SiteDoc(Region(c.attrs, "a.example"))), 0) << c.name;
        EXPECT_EQ(Priorities(list.regions[0]), c.priority) << c.name;
        EXPECT_EQ(list.regions[0].countries, c.countries) << c.name;
    }
}

TEST(SiteListParse, NameIsCutToThreeCharacters) {
    SiteList list;
    // The priority is written in the already cut form, EUR, the same three characters the name is
    // reduced to.
    ASSERT_EQ(ParseText(list, SiteDoc(Region(R"(NAME="EUROPE" PRIORITY="EUR")", "a.example"))), 0);
    EXPECT_STREQ(list.regions[0].name, L"EUR");
}

// An empty NAME leaves the slot free; the next named region takes it again
// and its priority count must start over rather than run past ten.
TEST(SiteListParse, EmptyNameSlotIsTakenAgainWithinBounds) {
    SiteList list;
    // The unnamed region fills all ten priorities. If the count carried on, the next region's EU
    // and NA would land at positions 10 and 11, past the end.
    std::string doc = SiteDoc(Region(R"(NAME="" PRIORITY="A B C D E F G H I J")", "a.example") +
                              Region(R"(NAME="EU" PRIORITY="EU NA")", "b.example"));
    ASSERT_EQ(ParseText(list, doc), 0);
    EXPECT_STREQ(list.regions[0].name, L"EU");
    EXPECT_EQ(Priorities(list.regions[0]), (Strings{L"EU", L"NA"}));
    // The priorities start over but the servers do not: those of the unnamed region stay in the
    // slot and come first.
    EXPECT_EQ(list.regions[0].servers, (Strings{L"a.example", L"b.example"}));
}

TEST(SiteListParse, UnnamedRegionServersGoToTheLastNamedSlot) {
    SiteList list;
    // One unnamed region stands before any name and one after the last, because their servers go
    // to different slots.
    std::string doc = SiteDoc(Region("", "x.example") + Region(R"(NAME="NA" PRIORITY="NA")", "a.example") +
                              Region(R"(NAME="EU" PRIORITY="EU")", "b.example") + Region("", "c.example d.example"));
    ASSERT_EQ(ParseText(list, doc), 0);
    // Before any NAME the servers land in slot 0, which the first name then takes.
    EXPECT_EQ(list.regions[0].servers, (Strings{L"x.example", L"a.example"}));
    EXPECT_EQ(list.regions[1].servers, (Strings{L"b.example", L"c.example", L"d.example"}));
    // This is a slot index, not a count: two regions were named, in slots 0 and 1.
    EXPECT_EQ(list.lastNamed, 1);
}

TEST(SiteListParse, EleventhNamedRegionIsIgnored) {
    std::string body;
    // R0 to R9 fill the ten slots, and R10 is the eleventh.
    for (int i = 0; i < 11; ++i) {
        std::string n = "R" + std::to_string(i);
        body += Region("NAME=\"" + n + "\" PRIORITY=\"" + n + "\"", "s" + std::to_string(i) + ".example");
    }
    // An unnamed region following the ignored one. Its server must not be added to slot 9, which
    // the exact comparison below would show.
    body += Region("", "late.example");
    SiteList list;
    ASSERT_EQ(ParseText(list, SiteDoc(body)), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(list.regions[i].servers, (Strings{L"s" + std::to_wstring(i) + L".example"})) << i;
    }
    // "R10" is three characters long, so the lookup does not fail because of a shortened name; the
    // region was not stored.
    EXPECT_EQ(list.FindRegion(L"R10"), nullptr);
    // Its rules still hold: an over-long server there rejects the document.
    SiteList strict;
    // The same document with one more region beyond the limit, whose server is one character too
    // long.
    body += Region(R"(NAME="R11" PRIORITY="R11")", std::string(256, 'a'));
    EXPECT_EQ(ParseText(strict, SiteDoc(body)), -1);
}

// The region is given as raw XML, because the Region helper can build just the regular shape.
struct ServerWalkCase {
    const char* name;
    std::string region;
    Strings servers;
};

// Finding LIST and walking its SERVER children.
TEST(SiteListParse, ServerWalk) {
    const std::string attrs = R"(NAME="NA" PRIORITY="NA")";
    // The servers come from the first LIST, or from the region's last child when there is no LIST.
    // Names must match exactly, so lower-case and prefixed elements are passed over. The text is
    // gathered through nested elements, so "a.<B>ex</B>ample" reads as a.example, and is trimmed
    // at both ends. A SERVER with no text or just blanks is skipped without ending the walk.
    const std::vector<ServerWalkCase> cases = {
        {"comment between servers",
         "<REGION " + attrs + "><LIST><!-- first --><SERVER>a</SERVER><!-- x --><SERVER>b</SERVER></LIST></REGION>",
         {L"a", L"b"}},
        {"other elements skipped",
         "<REGION " + attrs + "><LIST><SERVER>a</SERVER><HOST>h</HOST><SERVER>b</SERVER></LIST></REGION>",
         {L"a", L"b"}},
        {"first LIST of several",
         "<REGION " + attrs + "><NOTE/><LIST><SERVER>a</SERVER></LIST><LIST><SERVER>b</SERVER></LIST></REGION>",
         {L"a"}},
        {"no LIST: the last child stands in",
         "<REGION " + attrs + "><X><SERVER>a</SERVER></X><Y><SERVER>b</SERVER></Y></REGION>",
         {L"b"}},
        {"text trimmed, references and CDATA read",
         "<REGION " + attrs +
             "><LIST><SERVER>\n  a.example \n</SERVER><SERVER>x&amp;y</SERVER>"
             "<SERVER><![CDATA[c.example]]></SERVER></LIST></REGION>",
         {L"a.example", L"x&y", L"c.example"}},
        {"text of nested elements",
         "<REGION " + attrs + "><LIST><SERVER>a.<B>ex</B>ample</SERVER></LIST></REGION>",
         {L"a.example"}},
        {"an empty SERVER is skipped, the later ones count",
         "<REGION " + attrs + "><LIST><SERVER>a</SERVER><SERVER/><SERVER> </SERVER><SERVER>b</SERVER></LIST></REGION>",
         {L"a", L"b"}},
        {"prefixed names are other names",
         "<REGION " + attrs + " xmlns:x=\"urn:x\"><LIST><x:SERVER>x</x:SERVER><SERVER>a</SERVER></LIST></REGION>",
         {L"a"}},
        {"upper case only", "<REGION " + attrs + "><LIST><server>x</server><SERVER>a</SERVER></LIST></REGION>", {L"a"}},
    };
    for (const ServerWalkCase& c : cases) {
        SiteList list;
        ASSERT_EQ(ParseText(list, SiteDoc(c.region)), 0) << c.name;
        EXPECT_EQ(list.regions[0].servers, c.servers) << c.name;
    }
}

// Hostile shapes must be read, or refused, without crashing.
TEST(SiteListParse, HostileDocumentsAreReadSafely) {
    {
        // Nesting inside a SERVER: its text is gathered from all depths the
        // parser allows; deeper documents are refused by the parser.
        auto nested = [](int depth) {
            // Wraps the host name in the given number of D elements, all inside one SERVER. The
            // name holds no space, so Region does not split it.
            std::string deep;
            for (int i = 0; i < depth; ++i) deep += "<D>";
            deep += "h.example";
            for (int i = 0; i < depth; ++i) deep += "</D>";
            return SiteDoc(Region(R"(NAME="NA" PRIORITY="NA")", deep));
        };
        SiteList list;
        // 200 levels stay within the parser's nesting limit and the text at the bottom is still
        // found.
        ASSERT_EQ(ParseText(list, nested(200)), 0);
        EXPECT_EQ(list.regions[0].servers, (Strings{L"h.example"}));
        SiteList deep;
        // A thousand times deeper, the document must come back as an ordinary rejection, not as an
        // exhausted stack.
        EXPECT_EQ(ParseText(deep, nested(200000)), -1);
    }
    {
        // Within the parser's limit on one start tag (10 MB in all).
        std::string huge(2 * 1024 * 1024, 'Z');
        SiteList list;
        // Three attributes of 2 MiB make a start tag of about 6 MiB, still below the limit of 10
        // MB.
        std::string attrs = "NAME=\"" + huge + "\" PRIORITY=\"" + huge + "\" COUNTRYLIST=\"" + huge + "\"";
        ASSERT_EQ(ParseText(list, SiteDoc(Region(attrs, "a.example"))), 0);
        EXPECT_STREQ(list.regions[0].name, L"ZZZ");
        EXPECT_EQ(Priorities(list.regions[0]), (Strings{L"ZZZ"}));
        // The name and the priority are cut to three characters, but an over-long country code
        // ends its list, and here it is the first one.
        EXPECT_TRUE(list.regions[0].countries.empty());
    }
    {
        // Entities of the internal DTD are expanded, in text and attributes.
        SiteList list;
        // The document is accepted in the table above; this checks what the entities turned into.
        ASSERT_EQ(ParseText(list, InternalEntityDoc()), 0);
        EXPECT_STREQ(list.regions[0].name, L"NA");
        EXPECT_EQ(list.regions[0].servers, (Strings{L"a.example", L"b.example"}));
    }
}

TEST(SiteRegionAddServer, Limits) {
    SiteRegion region;
    // 255 characters are the most a server may have; the next one up is refused.
    EXPECT_EQ(region.AddServer(std::wstring(255, L'a').c_str()), 0);
    EXPECT_EQ(region.AddServer(std::wstring(256, L'a').c_str()), -1);
    // Characters beyond the basic plane count two code units each.
    EXPECT_EQ(region.AddServer((std::wstring(253, L'a') + L"\U0001F600").c_str()), 0);
    // 254 characters and a pair of units make 256, one too many, although there are just 255
    // characters to look at.
    EXPECT_EQ(region.AddServer((std::wstring(254, L'a') + L"\U0001F600").c_str()), -1);
    // The two refused servers must not have been stored.
    EXPECT_EQ(region.servers.size(), 2u);
}

// The slot is an index into the list's regions.
struct FindCase {
    const char* name;
    const wchar_t* key;
    int slot;  // -1: none
};

TEST(SiteListFindRegion, NameBeforeCodesAndThreeCharacters) {
    SiteList list;
    // The overlaps are deliberate: US is a country of slot 0 and the name of slot 1, and NA is the
    // name of slot 0 and a country of slot 3.
    std::string doc = SiteDoc(Region(R"(NAME="NA" PRIORITY="NA" COUNTRYLIST="US CA")", "a") +
                              Region(R"(NAME="US" PRIORITY="US" COUNTRYLIST="MX")", "b") +
                              Region(R"(NAME="USA" PRIORITY="USA")", "c") +
                              Region(R"(NAME="EU" PRIORITY="EU" COUNTRYLIST="NA DE")", "d"));
    ASSERT_EQ(ParseText(list, doc), 0);
    // Slots are tried in order, with name and codes both checked before moving on, so US gives
    // slot 0 although slot 1 bears that name. The key is cut to three characters: USAX becomes USA
    // and finds slot 2. The comparison covers the whole name, so U matches nothing. Four slots are
    // taken, so an empty key matches the empty name of slot 4; a caller has to expect that.
    const std::vector<FindCase> cases = {
        {"earlier slot's code beats later name", L"US", 0},
        {"name", L"NA", 0},
        {"code of slot 1", L"MX", 1},
        {"three characters only", L"USAX", 2},
        {"shorter key is no prefix match", L"U", -1},
        {"letter case aside", L"usa", 2},
        {"code in a later slot", L"de", 3},
        {"no match", L"JP", -1},
        {"empty key finds the first free slot", L"", 4},
    };
    for (const FindCase& c : cases) {
        SiteRegion* found = list.FindRegion(c.key);
        SiteRegion* expected = c.slot < 0 ? nullptr : &list.regions[c.slot];
        // Compares addresses: the lookup returns a pointer into the list itself, not a copy.
        EXPECT_EQ(found, expected) << c.name;
    }
}

// The document comes from a device file.
TEST(SiteListParse, ReadsDeviceFile) {
    TempDevice dev;
    {
        // The inner block closes the file, so its content is written out before Parse opens it.
        std::ofstream out(device::FsDir() + "/Temp/SITES.INI", std::ios::binary);
        out << TwoRegionDoc(Dated(2007, 3, 27));
    }
    SiteList list;
    ASSERT_EQ(list.Parse(L"\\Temp\\SITES.INI"), 0);
    EXPECT_EQ(list.year, 2007);
    EXPECT_EQ(list.regions[1].servers, (Strings{L"c.example"}));
    SiteList missing;
    // A missing file gives the same -1 as a malformed document, and so does the empty file below.
    EXPECT_EQ(missing.Parse(L"\\Temp\\NONE.INI"), -1);
    std::ofstream(device::FsDir() + "/Temp/EMPTY.INI").close();
    SiteList empty;
    EXPECT_EQ(empty.Parse(L"\\Temp\\EMPTY.INI"), -1);
}

// A document over 1 MiB is refused before it is read; one of exactly
// 1 MiB is still read.
TEST(SiteListParse, RefusesADocumentOverOneMebibyte) {
    TempDevice dev;
    const std::string doc = TwoRegionDoc(Dated(2007, 3, 27));
    const size_t kLimit = 1024 * 1024;
    // The size at the limit has to come first: the refusal must still be absent from the log in
    // that round.
    for (size_t size : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        // The 7 is the length of the comment marks, four characters before and three after. XML
        // allows a comment after the root element, so the padded document remains valid.
        std::string padded = doc + "<!--" + std::string(size - doc.size() - 7, ' ') + "-->";
        ASSERT_EQ(padded.size(), size);
        std::ofstream(device::FsDir() + "/Temp/BIG.INI", std::ios::binary) << padded;
        SiteList list;
        EXPECT_EQ(list.Parse(L"\\Temp\\BIG.INI"), size == kLimit ? 0 : -1);
        // Looks for the size message, because -1 alone would not tell a refusal by size from a
        // parse error. It names 1048577 bytes, so it can match just the second round.
        bool refused =
            dev.DebugLog().find("SiteList::Parse(): 1048577 bytes, over 1048576: refused") != std::string::npos;
        EXPECT_EQ(refused, size > kLimit);
        // The refused document leaves the date at zero, so none of its content reached the list.
        EXPECT_EQ(list.year, size == kLimit ? 2007 : 0);
    }
}

}  // namespace
