// The registry in one process: buffer sizes, names, deletion, enumeration
// and handles.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_helpers.h"
#include "temp_device.h"
#include "windows.h"

namespace {

// Drives the registry calls within a single process and checks return codes, reported sizes and
// leftover buffer contents. A typical test opens a key through the fixture's creating helper,
// writes with the string or number helper, reads back through the raw call so that sizes and types
// can be checked, and closes its handles. GoogleTest builds a new fixture for each test, so each
// has its own device and key names may repeat between tests. The text sizes passed in and out
// count two bytes per UTF-16 unit, while the buffers hold 32-bit WCHARs.
class Registry : public ::testing::Test {
protected:
    // A non-void function cannot use ASSERT, so a failure here is recorded with EXPECT and the
    // test carries on with a null handle. The root may be a hive or a key that is already open,
    // and the caller closes the result.
    HKEY Create(HKEY root, const wchar_t* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition), ERROR_SUCCESS)
            << "create " << device::ToUtf8(path);
        return key;
    }
    // The length is counted in UTF-16 units, not in WCHARs: "abc" gives (3 + 1) * 2 = 8 bytes, and
    // "a" with one character outside the BMP also gives (3 + 1) * 2 = 8, though it is only two
    // WCHARs long. Without the NUL, "abc" is stored as 6 bytes.
    static LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value, bool withNul = true) {
        DWORD bytes = static_cast<DWORD>((device::Utf16Length(value) + (withNul ? 1 : 0)) * 2);
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    }
    static LONG SetDword(HKEY key, const wchar_t* name, DWORD value) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    }
    // The value starts at 0, so tests that expect a nonzero number also notice a read that filled
    // in nothing. The result code goes through rc, which must not be null.
    static DWORD GetDword(HKEY key, const wchar_t* name, LONG* rc) {
        DWORD value = 0, type = 0, size = sizeof(value);
        *rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        return value;
    }

    // Declared as a member so that it exists before the test body runs and goes away after it.
    // Tests that build a second TempDevice depend on this one staying alive meanwhile.
    TempDevice device_;
};

// --- Sizes: strings count UTF-16 bytes although WCHAR is 32-bit here ---

struct StringSizeCase {
    const char* name;
    std::wstring stored;
    // False stores the characters alone; the read must then report 6 bytes for "abc", with no NUL
    // counted in.
    bool storedWithNul;
    DWORD buffer;  // the caller's size in bytes; 0 = size query with no buffer
    LONG rc;
    DWORD size;  // *lpcbData afterwards
};

TEST_F(Registry, StringSizesFollowUtf16) {
    // These two lengths sit on either side of a 48-byte buffer: (23 + 1) * 2 = 48 fits exactly,
    // while (24 + 1) * 2 = 50 does not.
    const std::wstring s23(23, L'x'), s24(24, L'y');
    const StringSizeCase cases[] = {
        {"exact fit", L"abc", true, 8, ERROR_SUCCESS, 8},
        {"one byte short", L"abc", true, 7, ERROR_MORE_DATA, 8},
        {"size query", L"abc", true, 0, ERROR_SUCCESS, 8},
        {"48 bytes hold 23 characters and NUL", s23, true, 48, ERROR_SUCCESS, 48},
        {"48 bytes do not hold 24 characters", s24, true, 48, ERROR_MORE_DATA, 50},
        {"surrogate pair counts two units", L"a\U0001F600", true, 8, ERROR_SUCCESS, 8},
        {"surrogate pair short", L"a\U0001F600", true, 6, ERROR_MORE_DATA, 8},
        {"stored without NUL", L"abc", false, 64, ERROR_SUCCESS, 6},
        {"empty string", L"", true, 2, ERROR_SUCCESS, 2},
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Sizes");
    // Each case overwrites the same value, so a size or a NUL left from the case before would show
    // up as a mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetString(key, L"v", c.stored, c.storedWithNul), ERROR_SUCCESS);
        // The caller's buffer is WCHARs, sized by the UTF-16 rule; what lies
        // beyond it must stay untouched.
        const size_t chars = c.buffer / 2;
        // Four guard elements follow the part the caller offers. For 8 bytes that part is 4 WCHARs
        // and the guards are elements 4 to 7; for 7 bytes it rounds down to 3, so the guards begin
        // at element 3. A size query has guards only.
        std::vector<WCHAR> buffer(chars + 4, static_cast<WCHAR>(0x7777));
        DWORD type = 0, size = c.buffer;
        // A null buffer turns the call into a size query, which succeeds, whereas a buffer that is
        // too small gives ERROR_MORE_DATA. Both report the full size needed.
        LONG rc = RegQueryValueExW(key, L"v", nullptr, &type,
                                   c.buffer ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr, &size);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        for (size_t i = chars; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], static_cast<WCHAR>(0x7777)) << "at " << i;
        if (rc == ERROR_SUCCESS && c.buffer) {
            // The length is counted in WCHARs here, so the surrogate pair case compares two
            // elements although it takes up three UTF-16 units. The minimum keeps the copy within
            // the offered part of the buffer.
            std::wstring got(buffer.data(), std::min(c.stored.size(), chars));
            EXPECT_EQ(got, c.stored);
            // Only a value stored with its NUL must come back with one; for the other case the
            // element after the text is left unchecked.
            if (c.storedWithNul) {
                EXPECT_EQ(buffer[c.stored.size()], L'\0');
            }
        }
    }
    RegCloseKey(key);
}

TEST_F(Registry, BinaryAndDwordSizes) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Sizes");
    // The zero in the middle would cut the data short if it were handled as text, and 255 would
    // show a sign or character conversion.
    const BYTE blob[5] = {1, 2, 3, 0, 255};
    ASSERT_EQ(RegSetValueExW(key, L"bin", 0, REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"dw", 0xA1B2C3D4u), ERROR_SUCCESS);
    // No data with length 0 is a valid value: it exists and has size 0, which differs from a
    // missing value.
    ASSERT_EQ(RegSetValueExW(key, L"empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    struct Case {
        const wchar_t* name;
        DWORD buffer;
        LONG rc;
        DWORD size;
    } cases[] = {
        {L"bin", 5, ERROR_SUCCESS, 5},  {L"bin", 4, ERROR_MORE_DATA, 5}, {L"dw", 4, ERROR_SUCCESS, 4},
        {L"dw", 3, ERROR_MORE_DATA, 4}, {L"empty", 0, ERROR_SUCCESS, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(device::ToUtf8(c.name) + " in " + std::to_string(c.buffer));
        // Eight bytes exceed the largest case, 5, so the byte just after the offered size can be
        // inspected in each case.
        BYTE buffer[8];
        std::memset(buffer, 0xEE, sizeof(buffer));
        DWORD size = c.buffer;
        // The "empty" case passes a real buffer with size 0 and still succeeds, because nothing
        // has to be copied.
        EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, buffer, &size), c.rc);
        EXPECT_EQ(size, c.size);
        // With "bin" in 4 bytes, index 4 would hold the blob's last byte, 255, if the call had
        // copied everything, and 255 differs from the 0xEE filler.
        EXPECT_EQ(buffer[c.buffer], 0xEE) << "wrote past the buffer";
    }
    BYTE got[5];
    DWORD size = sizeof(got);
    ASSERT_EQ(RegQueryValueExW(key, L"bin", nullptr, nullptr, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(got, blob, sizeof(blob)), 0);
    LONG rc;
    EXPECT_EQ(GetDword(key, L"dw", &rc), 0xA1B2C3D4u);
    RegCloseKey(key);
}

TEST_F(Registry, ValueOfAnotherTypeIsReturnedAsStored) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Types");
    ASSERT_EQ(SetDword(key, L"n", 7), ERROR_SUCCESS);
    WCHAR text[16];
    // The type starts out as the wrong one, so the check below passes only if the call overwrites
    // it: it is an output and does not ask for a conversion.
    DWORD type = REG_SZ, size = sizeof(text);
    ASSERT_EQ(RegQueryValueExW(key, L"n", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    DWORD n;
    // The four raw bytes are the number itself; copying them out avoids reading WCHAR storage
    // through a pointer to another type.
    std::memcpy(&n, text, 4);
    EXPECT_EQ(n, 7u);
    // A rewrite with another type replaces the type too.
    ASSERT_EQ(SetString(key, L"n", L"seven"), ERROR_SUCCESS);
    // The size is both input and output and the last call left 4 in it. "seven" needs (5 + 1) * 2
    // = 12 bytes, so without this reset the read would fail with ERROR_MORE_DATA.
    size = sizeof(text);
    ASSERT_EQ(RegQueryValueExW(key, L"n", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, L"seven");
    RegCloseKey(key);
}

// 16-bit text that is not valid UTF-16 (a shifted code unit may land on a
// surrogate) comes back unchanged.
// A size made from the WCHAR count (one short per character outside the
// BMP) must not make the registry read past the caller's string.
TEST_F(Registry, StringSizeByWcharCountStaysInsideTheBuffer) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Units");
    const WCHAR text[] = L"a\U0001F600";  // three WCHARs with the NUL, four UTF-16 units
    // Past the string: what a read beyond it would pick up.
    struct {
        WCHAR s[3];
        WCHAR after[2];
    } buffer = {{text[0], text[1], text[2]}, {L'Z', L'Z'}};
    // Six bytes are three UTF-16 units: one for the letter and two for the surrogate pair. That
    // uses up the size, so neither the NUL nor the Z characters behind the array may be stored.
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(buffer.s), 3 * 2), ERROR_SUCCESS);
    WCHAR got[8] = {};
    // Eight WCHARs are offered as 32 / 2 = 16 bytes, two for each element, which keeps the claimed
    // size in step with the real array.
    DWORD size = sizeof(got) / 2;
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(got), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u) << "the character is kept, the NUL that no longer fits is not";
    EXPECT_EQ(got[0], L'a');
    EXPECT_EQ(got[1], static_cast<WCHAR>(0x1F600));
    // A Z here would mean that the write had gone on into the neighbouring member.
    EXPECT_EQ(got[2], L'\0');
    RegCloseKey(key);
}

TEST_F(Registry, LoneSurrogatesRoundTrip) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Units");
    // The high surrogate is followed by a letter and the low one by the NUL, so neither has a
    // partner and a strict UTF-16 conversion would reject or replace them.
    const WCHAR odd[] = {L'a', static_cast<WCHAR>(0xD800), L'b', static_cast<WCHAR>(0xDFFF), 0};
    // Each of the five WCHARs is a single UTF-16 unit here, so halving the 20 bytes of the array
    // gives the right size, 10.
    ASSERT_EQ(RegSetValueExW(key, L"odd", 0, REG_SZ, reinterpret_cast<const BYTE*>(odd), sizeof(odd) / 2),
              ERROR_SUCCESS);
    WCHAR got[8] = {};
    DWORD size = 10;
    ASSERT_EQ(RegQueryValueExW(key, L"odd", nullptr, nullptr, reinterpret_cast<BYTE*>(got), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::wstring(got), std::wstring(odd));
    RegCloseKey(key);
}

// --- Names and paths ---

TEST_F(Registry, PathsMatchWithoutRegardToCaseOrLeadingBackslash) {
    // Reused for the calls below: it first becomes "created", so a later "opened existing" must
    // come from a fresh report.
    DWORD disposition = 0;
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetDword(key, L"EEFile", 1), ERROR_SUCCESS);
    RegCloseKey(key);

    // Besides case, these cover a missing and a present leading backslash, a trailing one and a
    // doubled one. Empty path parts must not create or look for a key with an empty name.
    const wchar_t* spellings[] = {L"SOFTWARE\\Vessik\\Fixora", L"\\software\\VESSIK\\fixora",
                                  L"Software\\Vessik\\Fixora\\", L"Software\\\\Vessik\\Fixora"};
    for (const wchar_t* path : spellings) {
        SCOPED_TRACE(device::ToUtf8(path));
        HKEY opened = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &opened), ERROR_SUCCESS);
        LONG rc;
        // Value names ignore case as well: it was stored as "EEFile".
        EXPECT_EQ(GetDword(opened, L"eefile", &rc), 1u);
        EXPECT_EQ(rc, ERROR_SUCCESS);
        RegCloseKey(opened);
        // Creating follows the same matching as opening; a spelling that missed the existing key
        // would report a new one.
        HKEY created = Create(HKEY_LOCAL_MACHINE, path, &disposition);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
        RegCloseKey(created);
    }
    // The hives are separate.
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vessik\\Fixora", 0, 0, &other), ERROR_FILE_NOT_FOUND);
}

// Shows that matching ignores case while the spelling shown by enumeration is that of the first
// creation, for values and for keys.
TEST_F(Registry, NamesKeepTheirFirstSpelling) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Spell\\Vessik");
    RegCloseKey(key);
    key = Create(HKEY_LOCAL_MACHINE, L"SPELL\\VESSIK");
    ASSERT_EQ(SetDword(key, L"curRegion", 1), ERROR_SUCCESS);
    // The second write finds the same value, so it replaces the number and leaves the name alone.
    ASSERT_EQ(SetDword(key, L"CURREGION", 2), ERROR_SUCCESS);
    WCHAR name[64];
    DWORD chars = 64;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"curRegion");
    // On success the call stores the name's length in chars, 9 for "curRegion", so the capacity
    // has to be set again before each call.
    chars = 64;
    // Nothing at index 1 proves that the two spellings did not become two values.
    EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    LONG rc;
    EXPECT_EQ(GetDword(key, L"CurRegion", &rc), 2u);
    RegCloseKey(key);

    HKEY parent = Create(HKEY_LOCAL_MACHINE, L"spell");
    chars = 64;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"Vessik");
    RegCloseKey(parent);
}

TEST_F(Registry, DefaultValueHasTheEmptyName) {
    HKEY key = Create(HKEY_CURRENT_USER, L"ControlPanel\\Notifications\\{x}");
    // A null name and an empty one address the same value. The test writes with one form, then
    // reads and deletes with the other, so both have to lead to the same entry.
    ASSERT_EQ(SetString(key, nullptr, L"Fixora"), ERROR_SUCCESS);
    WCHAR text[16];
    DWORD size = sizeof(text);
    ASSERT_EQ(RegQueryValueExW(key, L"", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"Fixora");
    ASSERT_EQ(RegDeleteValueW(key, L""), ERROR_SUCCESS);
    size = sizeof(text);
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, MissingThings) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Here");
    HKEY none = nullptr;
    // Here the parent exists and only the last part is missing; in the next call the first part is
    // missing already. The caller cannot tell the two apart by the error.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Here\\Not", 0, 0, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Nowhere\\Not", 0, 0, &none), ERROR_FILE_NOT_FOUND);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(key, L"absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L"absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Here\\Not"), ERROR_FILE_NOT_FOUND);
    // A root is not a key one can delete.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// --- Deleting a key takes everything under it ---

TEST_F(Registry, DeleteKeyRemovesItsSubtree) {
    // Creating the deepest path makes the keys between as well, so Tree\Region below is opened
    // rather than created.
    HKEY deep = Create(HKEY_LOCAL_MACHINE, L"Tree\\Region\\0\\1");
    ASSERT_EQ(SetString(deep, L"IP", L"host"), ERROR_SUCCESS);
    HKEY region = Create(HKEY_LOCAL_MACHINE, L"Tree\\Region");
    ASSERT_EQ(SetDword(region, L"n", 1), ERROR_SUCCESS);
    HKEY sibling = Create(HKEY_LOCAL_MACHINE, L"Tree\\Other");
    ASSERT_EQ(SetDword(sibling, L"keep", 1), ERROR_SUCCESS);

    // Deleting ignores case too, and the handles in deep and region stay open on purpose for the
    // checks that follow.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"tree\\REGION"), ERROR_SUCCESS);
    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Tree\\Region", 0, 0, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Tree\\Region\\0\\1", 0, 0, &none), ERROR_FILE_NOT_FOUND);
    LONG rc;
    // The sibling shares the parent Tree, so this would fail if the deletion reached above the
    // named key.
    EXPECT_EQ(GetDword(sibling, L"keep", &rc), 1u);
    EXPECT_EQ(rc, ERROR_SUCCESS);

    // Handles still open on deleted keys say so, even after a key of the
    // same name is created again.
    HKEY again = Create(HKEY_LOCAL_MACHINE, L"Tree\\Region\\0\\1");
    ASSERT_EQ(SetString(again, L"IP", L"new"), ERROR_SUCCESS);
    // A handle stands for the key it was opened on, not for its path. A lookup by path would now
    // find the new "IP" through deep, or the new "0" through region, and succeed.
    for (HKEY gone : {deep, region}) {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(gone, L"IP", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
        EXPECT_EQ(SetDword(gone, L"x", 1), ERROR_KEY_DELETED);
        HKEY sub = nullptr;
        // Creating below a deleted key must be refused, or the new key would hang from a parent
        // that no longer exists.
        EXPECT_EQ(RegCreateKeyExW(gone, L"sub", 0, nullptr, 0, 0, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegOpenKeyExW(gone, L"0", 0, 0, &sub), ERROR_KEY_DELETED);
        WCHAR name[8];
        DWORD chars = 8;
        EXPECT_EQ(RegEnumKeyExW(gone, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        // Closing still works on a handle whose key is gone, so callers can clean up in the
        // ordinary way.
        EXPECT_EQ(RegCloseKey(gone), ERROR_SUCCESS);
    }
    RegCloseKey(again);
    RegCloseKey(sibling);
}

// --- Enumeration ---

TEST_F(Registry, EnumeratesKeysAndValuesByIndex) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Enum");
    // Created out of order, so that the sorted result below cannot simply be the order of
    // creation.
    for (const wchar_t* sub : {L"b", L"A", L"c"}) RegCloseKey(Create(key, sub));
    // "Zed" is written before "alpha" yet must be listed after it. By plain character code Z comes
    // before a, so this also shows that the order ignores case.
    ASSERT_EQ(SetString(key, L"Zed", L"last"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"alpha", 5), ERROR_SUCCESS);

    std::vector<std::wstring> keys;
    WCHAR name[64];
    DWORD chars;
    LONG rc;
    for (DWORD i = 0;
         (chars = 64, rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr)) == ERROR_SUCCESS;
         ++i) {
        // On success the count leaves out the NUL, unlike the capacity passed in, which includes
        // it.
        EXPECT_EQ(chars, wcslen(name));
        keys.push_back(name);
    }
    EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"A", L"b", L"c"}));

    DWORD type = 0, size = 0;
    chars = 64;
    // With a null data pointer and a size pointer the call reports type and size without copying
    // the data.
    ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"alpha");
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    WCHAR data[8];
    chars = 64;
    size = 4;  // "last" needs 10 bytes
    EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    chars = 64;
    size = sizeof(data);
    ASSERT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"Zed");
    EXPECT_STREQ(data, L"last");
    chars = 64;
    EXPECT_EQ(RegEnumValueW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // Name buffers count characters with room for the NUL.
    chars = 3;  // "Zed" needs 4
    EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // On failure the count includes the NUL: 3 + 1 = 4 for "Zed", and likewise 2 for "A" below.
    // The caller can pass it straight back as the capacity.
    EXPECT_EQ(chars, 4u);
    chars = 1;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 2u);
    RegCloseKey(key);
}

// A key's last write time is when it or one of its own values was last
// written or deleted: a subkey's values leave it as it was.
TEST_F(Registry, KeyWriteTimeFollowsItsOwnValues) {
    // The three levels let the test watch the middle key while it writes to that key and to the
    // one below it. Sub is created before the first reading, so its creation does not disturb the
    // comparison.
    HKEY parent = Create(HKEY_LOCAL_MACHINE, L"Stamps");
    HKEY key = Create(parent, L"Key");
    HKEY sub = Create(key, L"Sub");
    // Index 0 is the middle key, because it is the only subkey of the parent.
    auto stamp = [&] {
        std::wstring name;
        uint64_t time = 0;
        EXPECT_EQ(testreg::SubkeyWriteTime(parent, 0, &name, &time), ERROR_SUCCESS);
        return time;
    };
    // Waits a few milliseconds so the clock moves on; otherwise two writes could carry equal times
    // and the strict comparisons would fail.
    auto later = [] { Sleep(3); };
    const uint64_t created = stamp();
    EXPECT_NE(created, 0u);
    // Waiting before the subkey's write matters: if that write did touch the parent's time, the
    // new time would differ from the old one and be noticed.
    later();
    ASSERT_EQ(SetDword(sub, L"deeper", 1), ERROR_SUCCESS);
    EXPECT_EQ(stamp(), created) << "a subkey's value changed its parent's time";
    ASSERT_EQ(SetDword(key, L"own", 1), ERROR_SUCCESS);
    const uint64_t written = stamp();
    EXPECT_GT(written, created);
    later();
    ASSERT_EQ(SetDword(key, L"own", 2), ERROR_SUCCESS);
    const uint64_t rewritten = stamp();
    EXPECT_GT(rewritten, written);
    later();
    // Removes the only value, so a time worked out solely from the values still present would fall
    // back to an earlier one.
    ASSERT_EQ(RegDeleteValueW(key, L"own"), ERROR_SUCCESS);
    EXPECT_GT(stamp(), rewritten) << "deleting a value must not take the time back";
    for (HKEY k : {sub, key, parent}) RegCloseKey(k);
}

// --- Handles ---

TEST_F(Registry, BadHandlesAreRefused) {
    HKEY closed = Create(HKEY_LOCAL_MACHINE, L"Handles");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // The slot of the closed handle is reused; the old value stays invalid.
    HKEY reopened = Create(HKEY_LOCAL_MACHINE, L"Handles");
    // A handle's value must change when its slot is used again, or the stale one would quietly act
    // on the new key.
    ASSERT_NE(reopened, closed);

    const struct {
        const char* name;
        HKEY key;
    } bad[] = {
        {"null", nullptr},
        {"made up", reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345))},
        {"closed", closed},
        {"unknown root", reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u))},
        {"pointer-like", reinterpret_cast<HKEY>(static_cast<uintptr_t>(0xDEADBEEFu))},
    };
    // Handles are checked before names: neither "x" nor "v" exists, and the answer must still be
    // about the handle, not a missing entry. Each call is tried with each kind of bad handle.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        HKEY out = nullptr;
        DWORD size = 4, chars = 8, value = 1;
        WCHAR name[8];
        EXPECT_EQ(RegOpenKeyExW(b.key, L"x", 0, 0, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExW(b.key, L"x", 0, nullptr, 0, 0, nullptr, &out, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(b.key, L"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(b.key, L"v", value), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueW(b.key, L"v"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyW(b.key, L"x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumKeyExW(b.key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegEnumValueW(b.key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegFlushKey(b.key), ERROR_INVALID_HANDLE);
        // For the "closed" entry this is a second close. It has to fail without releasing the
        // reopened key that took over the slot.
        EXPECT_EQ(RegCloseKey(b.key), ERROR_INVALID_HANDLE);
    }
    // The live handle still works after all those calls with the old value, so none of them
    // reached it.
    EXPECT_EQ(SetDword(reopened, L"v", 1), ERROR_SUCCESS);
    RegCloseKey(reopened);
}

TEST_F(Registry, HandleOfAnotherDeviceRootIsInvalid) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"First");
    {
        // Making a second device switches the current root, so a handle opened under the first no
        // longer fits.
        TempDevice other;
        EXPECT_EQ(SetDword(key, L"v", 1), ERROR_INVALID_HANDLE);
        HKEY none = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"First", 0, 0, &none), ERROR_FILE_NOT_FOUND);
        // Closing is accepted although using the handle is not, so a handle can still be given
        // back after a change of root.
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
}

TEST_F(Registry, OpenWithEmptySubkeyGivesANewHandleOnTheSameKey) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, L"Same");
    HKEY twin = nullptr;
    // A null subkey names the key itself; the result is a second handle with its own lifetime.
    ASSERT_EQ(RegOpenKeyExW(key, nullptr, 0, 0, &twin), ERROR_SUCCESS);
    ASSERT_NE(twin, key);
    ASSERT_EQ(SetDword(key, L"v", 9), ERROR_SUCCESS);
    // Closing the first handle must leave the twin usable, and the twin must see the value written
    // through the other.
    RegCloseKey(key);
    LONG rc;
    EXPECT_EQ(GetDword(twin, L"v", &rc), 9u);
    EXPECT_EQ(rc, ERROR_SUCCESS);
    RegCloseKey(twin);
}

}  // namespace
