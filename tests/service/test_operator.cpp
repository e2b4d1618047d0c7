// The operator lookup through a scripted radio library at \Windows\ril.dll.
// Scale 60: the tick comes after 1 s, the release 1.5 s after an answer.
#include <cstring>

#include "service_fixture.h"

using namespace svctest;

namespace {

struct FakeRilCounts {
    int initCalls;
    int operatorCalls;
    int deinitCalls;
    DWORD lastPort;
    DWORD lastClasses;
    DWORD lastFormat;
    BOOL live;
};

// The operator record the radio answers with: the country code as 8 bytes
// at offset 72.
std::vector<char> Record(const char* code, size_t size = 84, size_t codeBytes = 8) {
    std::vector<char> r(size, 'x');
    if (size >= 72) std::memset(r.data() + 72, 0, std::min(codeBytes, size - 72));
    if (code != nullptr) std::memcpy(r.data() + 72, code, std::min(std::strlen(code), size - 72));
    return r;
}

class OperatorTest : public ServiceTest {
protected:
    // Installs the fake and keeps a reference of the test's own, so that
    // its state lives across the service's loads and unloads.
    void InstallRil(const char* built = FAKERIL_PATH) {
        hosttest::Install(built, "Windows/ril.dll");
        ril_ = LoadLibraryW(L"ril.dll");
        ASSERT_NE(ril_, nullptr);
        script_ = Proc<void (*)(HRESULT, BOOL, HRESULT)>(L"FakeRil_Script");
        answer_ = Proc<BOOL (*)(DWORD, const void*, DWORD)>(L"FakeRil_Answer");
        notify_ = Proc<BOOL (*)(DWORD)>(L"FakeRil_Notify");
        counts_ = Proc<void (*)(FakeRilCounts*)>(L"FakeRil_Counts");
        ASSERT_TRUE(script_ && answer_ && notify_ && counts_);
    }
    void TearDown() override {
        ServiceTest::TearDown();
        if (ril_ != nullptr) FreeLibrary(ril_);
    }
    template <typename Fn>
    Fn Proc(const wchar_t* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddressW(ril_, name)));
    }
    FakeRilCounts Counts() {
        FakeRilCounts c{};
        counts_(&c);
        return c;
    }
    bool Answer(DWORD code, const std::vector<char>& data) {
        return answer_(code, data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    }
    std::string Country() {
        char code[8];
        getCountryCode(code);
        return code;
    }
    std::wstring Region() { return testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"region").value_or(L"<missing>"); }
    // Starts the service and waits for the first tick's request.
    void StartAndAsk() {
        SetScale(60);
        StartService();
        ASSERT_TRUE(hosttest::WaitFor([&] { return Counts().operatorCalls == 1; }, 10s)) << DebugLog();
    }
    // Deinitialisation comes only with the release here; the instance may be
    // loaded again by the very next tick.
    bool Released() { return Counts().deinitCalls > 0; }

    HMODULE ril_ = nullptr;
    void (*script_)(HRESULT, BOOL, HRESULT) = nullptr;
    BOOL (*answer_)(DWORD, const void*, DWORD) = nullptr;
    BOOL (*notify_)(DWORD) = nullptr;
    void (*counts_)(FakeRilCounts*) = nullptr;
};

}  // namespace

TEST_F(OperatorTest, WithoutTheLibraryTheCountryIsUnknown) {
    ASSERT_TRUE(DeleteFileW(L"\\Windows\\ril.dll") ||
                GetFileAttributesW(L"\\Windows\\ril.dll") == INVALID_FILE_ATTRIBUTES);
    lookupOperator();
    EXPECT_EQ(Country(), "UNKOWN");
    EXPECT_EQ(Region(), L"US");
    EXPECT_EQ(CountTrace("RIL Library loaded"), 0u);
    EXPECT_EQ(g_hRilInstance.load(), nullptr);
}

TEST_F(OperatorTest, TaiwanBecomesTheRegionAndTheLibraryGoes90sLater) {
    InstallRil();
    StartAndAsk();
    auto c = Counts();
    EXPECT_EQ(c.initCalls, 1);
    EXPECT_EQ(c.lastPort, 1u);
    EXPECT_EQ(c.lastClasses, 0x80FF0000u);
    EXPECT_EQ(c.lastFormat, 3u);
    EXPECT_EQ(CountTrace("RIL Library loaded"), 1u);

    ASSERT_TRUE(Answer(1, Record("TW")));
    auto answered = std::chrono::steady_clock::now();
    EXPECT_EQ(Country(), "TW");
    EXPECT_EQ(Region(), L"TW");
    EXPECT_EQ(CountTrace("CountryCode = TW"), 1u);
    std::this_thread::sleep_until(answered + 1s);  // 60 s of service time
    EXPECT_FALSE(Released()) << "released before 90 s";
    ASSERT_TRUE(hosttest::WaitFor([&] { return Released(); }, 5s));
    EXPECT_TRUE(hosttest::WaitFor([&] { return g_hRilInstance.load() == nullptr; }, 1s));
    EXPECT_EQ(CountTrace("RIL Library freed"), 1u);
    // A known code ends the lookups for this run.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Counts().initCalls, 1);
}

TEST_F(OperatorTest, ThreeCharacterCodeLeavesTheRegionAndEndsTheLookups) {
    InstallRil();
    StartAndAsk();
    ASSERT_TRUE(Answer(1, Record("TWN")));
    EXPECT_EQ(CountTrace("CountryCode = TWN"), 1u);
    EXPECT_EQ(Country(), "UNKOWN");
    EXPECT_EQ(Region(), L"US");
    ASSERT_TRUE(hosttest::WaitFor([&] { return Released(); }, 5s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(Counts().initCalls, 1);
}

// No data: nothing stored and no release; a later answer arms the timer.
// An unload while the library is loaded releases it.
TEST_F(OperatorTest, SuccessWithoutDataKeepsTheLibrary) {
    InstallRil();
    StartAndAsk();
    ASSERT_TRUE(Answer(1, {}));
    std::this_thread::sleep_for(2500ms);  // 150 s of service time
    EXPECT_EQ(Country(), "");
    EXPECT_EQ(Counts().deinitCalls, 0);
    EXPECT_NE(g_hRilInstance.load(), nullptr);
    EXPECT_EQ(Counts().initCalls, 1) << "the loaded library is not loaded again";

    ASSERT_TRUE(Answer(1, Record(nullptr)));  // a record with an empty code
    ASSERT_TRUE(hosttest::WaitFor([&] { return Released(); }, 5s));
    EXPECT_EQ(Region(), L"US");
    // Still no country: the next tick asks again, and the unload releases.
    ASSERT_TRUE(hosttest::WaitFor([&] { return Counts().initCalls == 2; }, 5s));
    DllMain(module_, DLL_PROCESS_DETACH, nullptr);
    EXPECT_EQ(Counts().deinitCalls, 2);
    EXPECT_FALSE(Counts().live);
}

TEST_F(OperatorTest, FailureAnswerReleasesAndTheNextTickAsksAgain) {
    InstallRil();
    StartAndAsk();
    ASSERT_TRUE(Answer(0x00000002, Record("TW")));
    EXPECT_EQ(Country(), "");
    EXPECT_EQ(Region(), L"US");
    ASSERT_TRUE(hosttest::WaitFor([&] { return Released(); }, 5s));
    ASSERT_TRUE(hosttest::WaitFor([&] { return Counts().initCalls == 2; }, 5s));
    EXPECT_EQ(CountTrace("RIL Library loaded"), 2u);
}

// Each registration change asks again; the last answer's code wins and
// every answer restarts the release timer.
TEST_F(OperatorTest, RegistrationChangesAskAgain) {
    InstallRil();
    StartAndAsk();
    ASSERT_TRUE(Answer(1, Record("TW")));
    for (DWORD code : {0x00040001u, 0x80008000u, 0x80008001u, 0x00040002u}) ASSERT_TRUE(notify_(code));
    EXPECT_EQ(Counts().operatorCalls, 4) << "three codes ask, others are ignored";
    EXPECT_EQ(CountTrace("ask RIL_GetCurrentOperator()"), 3u);
    ASSERT_TRUE(Answer(1, Record("DE")));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Answer(1, Record("JP")));
    auto last = std::chrono::steady_clock::now();
    EXPECT_EQ(Region(), L"JP");
    EXPECT_EQ(Country(), "JP");
    std::this_thread::sleep_until(last + 1s);
    EXPECT_FALSE(Released()) << "the last answer restarts the 90 s";
    ASSERT_TRUE(hosttest::WaitFor([&] { return Released(); }, 5s));
    // Once released, a report finds no library.
    RilCallbackNotify(0x00040001, nullptr, 0, 0);
    EXPECT_EQ(CountTrace("RilCallbackNotify():g_hRilInstance==0"), 1u);
}

// The code is read only from inside the record: 80 bytes at least, and a
// NUL within its 8 bytes. Anything else counts as an empty code.
TEST_F(OperatorTest, CountryCodeIsReadWithinTheRecord) {
    struct Case {
        const char* name;
        std::vector<char> data;
        const char* code;  // stored; null: nothing
    };
    const Case cases[] = {
        {"80 bytes", Record("TW", 80), "TW"},
        {"79 bytes", Record("TW", 79), nullptr},
        {"no NUL in the field", Record("ABCDEFGH", 80, 0), nullptr},
        {"7 characters", Record("ABCDEFG", 80), "UNKOWN"},
        {"one character", Record("F", 100), "F"},
        {"72 bytes", Record(nullptr, 72), nullptr},
    };
    // A loaded library and an instance, as the callback expects; no window,
    // so no release timer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCountryCode("");
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"region", L"US"));
        g_hRilInstance = reinterpret_cast<HMODULE>(1);
        g_hRil = reinterpret_cast<HRIL>(1);
        RilCallbackResult(1, 1, c.data.data(), static_cast<DWORD>(c.data.size()), 0);
        g_hRilInstance = nullptr;
        g_hRil = nullptr;
        EXPECT_EQ(Country(), c.code ? c.code : "");
        const std::string expected = c.code && std::strlen(c.code) <= 2 ? c.code : "US";
        EXPECT_EQ(Region(), std::wstring(expected.begin(), expected.end()));
    }
    // Without a library or an instance the callback does nothing.
    auto tw = Record("TW");
    RilCallbackResult(1, 1, tw.data(), static_cast<DWORD>(tw.size()), 0);
    EXPECT_EQ(Region(), L"US");
}

TEST_F(OperatorTest, SetupFailuresMarkTheCountryUnknown) {
    struct Case {
        const char* name;
        const char* library;
        HRESULT initResult;
        BOOL giveInstance;
        HRESULT operatorResult;
        const char* trace;
        int deinits;
    };
    const Case cases[] = {
        {"no RIL_Deinitialize", FAKERIL_NODEINIT_PATH, S_OK, TRUE, 1, "RIL GetProcAddress Failed", 0},
        {"initialisation fails", FAKERIL_PATH, E_FAIL, FALSE, 1, "RIL registered Failed", 0},
        {"no instance", FAKERIL_PATH, S_OK, FALSE, 1, "RIL registered Failed", 0},
        {"request fails", FAKERIL_PATH, S_OK, TRUE, -1, "RIL GetCurrentOperator Failed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRil(c.library);
        script_(c.initResult, c.giveInstance, c.operatorResult);
        const int deinitsBefore = Counts().deinitCalls;
        const size_t tracesBefore = CountTrace(c.trace);
        setCountryCode("");
        lookupOperator();
        EXPECT_EQ(CountTrace(c.trace), tracesBefore + 1);
        EXPECT_EQ(Country(), "UNKOWN");
        EXPECT_EQ(g_hRilInstance.load(), nullptr);
        EXPECT_EQ(g_hRil.load(), nullptr);
        EXPECT_EQ(Counts().deinitCalls - deinitsBefore, c.deinits);
        // Not asked again while the country stays "UNKOWN".
        const int inits = Counts().initCalls;
        lookupOperator();
        EXPECT_EQ(Counts().initCalls, inits);
        FreeLibrary(ril_);
        ril_ = nullptr;
    }
    EXPECT_EQ(Region(), L"US");
}
