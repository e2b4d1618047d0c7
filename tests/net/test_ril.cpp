// The radio module, loaded by name from the device as programs load it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "devicenet.h"
#include "ril.h"
#include "temp_device.h"
#include "windows.h"

namespace {

// One callback as it arrived. Results and notifications share a single list, so their order
// relative to each other can be checked too.
struct Heard {
    DWORD code;
    HRESULT command;
    std::vector<unsigned char> data;
    bool notification;
    std::thread::id thread;
    DWORD_PTR param;
};

// Collects what the module reports for one handle. The callbacks find it through a raw pointer
// passed as their parameter, so it must outlive the handle: tests deinitialise before it goes out
// of scope. The lock is needed because callbacks run on another thread.
struct Client {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Heard> heard;

    // Counts everything heard since the client was made, not what is new: after one answer, the
    // next one is awaited with 2. Returns false if the time runs out first.
    bool WaitFor(size_t n, int ms = 3000) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return heard.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard.size();
    }
    void Add(Heard h) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(std::move(h));
        cv.notify_all();
    }
};

// Copies the bytes during the callback, so nothing reads the module's buffer later. A null pointer
// gives an empty vector whatever the size says. The thread id has to be taken here, as this is the
// code that runs on the module's thread.
void OnResult(DWORD code, HRESULT command, const void* data, DWORD size, DWORD_PTR param) {
    auto* c = reinterpret_cast<Client*>(param);
    const auto* p = static_cast<const unsigned char*>(data);
    c->Add(
        {code, command, std::vector<unsigned char>(p, p + (p ? size : 0)), false, std::this_thread::get_id(), param});
}

void OnNotify(DWORD code, const void* data, DWORD size, DWORD_PTR param) {
    auto* c = reinterpret_cast<Client*>(param);
    const auto* p = static_cast<const unsigned char*>(data);
    // A notification answers no command, so it is stored with command 0.
    c->Add({code, 0, std::vector<unsigned char>(p, p + (p ? size : 0)), true, std::this_thread::get_id(), param});
}

class RilTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\ril.dll", &host));
        // The module has to be in the device's Windows directory before the load below, which
        // gives only its name.
        std::filesystem::copy_file(RIL_MODULE_PATH, host);
        module_ = LoadLibraryW(L"ril.dll");
        ASSERT_NE(nullptr, module_);
        // The step through a plain function pointer is the usual way to change function types
        // without a compiler warning.
        init_ = reinterpret_cast<PFN_RIL_Initialize>(
            reinterpret_cast<void (*)()>(GetProcAddressW(module_, L"RIL_Initialize")));
        deinit_ = reinterpret_cast<PFN_RIL_Deinitialize>(
            reinterpret_cast<void (*)()>(GetProcAddressW(module_, L"RIL_Deinitialize")));
        oper_ = reinterpret_cast<PFN_RIL_GetCurrentOperator>(
            reinterpret_cast<void (*)()>(GetProcAddressW(module_, L"RIL_GetCurrentOperator")));
        attach_ = reinterpret_cast<PFN_RIL_SetGPRSAttached>(
            reinterpret_cast<void (*)()>(GetProcAddressW(module_, L"RIL_SetGPRSAttached")));
        ASSERT_TRUE(init_ && deinit_ && oper_ && attach_);
    }
    void TearDown() override {
        // Also runs when SetUp stops early, and the module may then never have been loaded.
        if (module_) FreeLibrary(module_);
    }
    // The caller's function edits the configuration it is handed, so a test names only the
    // settings it wants to change.
    void SetRadio(const std::function<void(devicenet::RadioConfig&)>& change) {
        std::string error;
        ASSERT_TRUE(devicenet::UpdateRadio(change, &error)) << error;
    }
    HRIL Init(Client* c, DWORD classes = RIL_NCLASS_NETWORK) {
        HRIL h = nullptr;
        EXPECT_EQ(S_OK, init_(1, OnResult, OnNotify, classes, reinterpret_cast<DWORD_PTR>(c), &h));
        EXPECT_NE(nullptr, h);
        return h;
    }

    TempDevice device_;
    HMODULE module_ = nullptr;
    PFN_RIL_Initialize init_ = nullptr;
    PFN_RIL_Deinitialize deinit_ = nullptr;
    PFN_RIL_GetCurrentOperator oper_ = nullptr;
    PFN_RIL_SetGPRSAttached attach_ = nullptr;
};

}  // namespace

TEST_F(RilTest, OperatorAnswersOnTheModulesThreadWithTheCountryAt72) {
    SetRadio([](devicenet::RadioConfig& c) { c.country = "TW"; });
    Client client;
    HRIL h = Init(&client);
    // The call returns a positive command id at once, and the answer comes later through OnResult
    // with the same id.
    HRESULT command = oper_(h, RIL_OPFORMAT_NUM);
    ASSERT_GT(command, 0);
    ASSERT_TRUE(client.WaitFor(1));
    // This reference holds only until the next Add, which may move the list's storage, so it is
    // not used after the radio changes below.
    const Heard& a = client.heard[0];
    EXPECT_EQ(static_cast<DWORD>(RIL_RESULT_OK), a.code);
    EXPECT_EQ(command, a.command);
    EXPECT_NE(std::this_thread::get_id(), a.thread);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&client), a.param);
    // The country is read from byte 72 on, so the size is checked first to keep the read inside
    // the copied data.
    ASSERT_GE(a.data.size(), 80u);
    EXPECT_STREQ("TW", reinterpret_cast<const char*>(a.data.data() + 72));

    SetRadio([](devicenet::RadioConfig& c) { c.registered = false; });
    ASSERT_TRUE(client.WaitFor(2));  // the registration change
    // Asked only after the registration change has arrived. That fixes the order: entry 0 is the
    // first answer, 1 the notification and 2 the error checked below.
    ASSERT_GT(oper_(h, RIL_OPFORMAT_NUM), 0);
    ASSERT_TRUE(client.WaitFor(3));
    EXPECT_EQ(static_cast<DWORD>(RIL_RESULT_ERROR), client.heard[2].code);
    EXPECT_EQ(S_OK, deinit_(h));
    // A handle that has been given back is refused at the call itself, with no callback.
    EXPECT_EQ(E_INVALIDARG, oper_(h, RIL_OPFORMAT_NUM));
}

TEST_F(RilTest, GprsAttachAsTheRadioStateSays) {
    // Accepted means a positive command id from the call, answered means a result afterwards.
    // Silent is the mode that separates them: the command is taken, yet no result follows.
    struct Case {
        devicenet::AttachMode mode;
        bool accepted;
        bool answered;
    } cases[] = {{devicenet::AttachMode::Ok, true, true},
                 {devicenet::AttachMode::Refuse, false, false},
                 {devicenet::AttachMode::Silent, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(devicenet::AttachName(k.mode));
        SetRadio([&](devicenet::RadioConfig& c) { c.attach = k.mode; });
        Client client;
        // Asks for no notification classes, so anything this client hears is the answer to its
        // command.
        HRIL h = Init(&client, 0);
        HRESULT r = attach_(h, TRUE);
        EXPECT_EQ(k.accepted, r > 0);
        // An expected answer gets up to 3 s. Where none should come the full 300 ms must pass,
        // which is why that wait is short.
        EXPECT_EQ(k.answered, client.WaitFor(1, k.answered ? 3000 : 300));
        if (k.answered) {
            EXPECT_EQ(static_cast<DWORD>(RIL_RESULT_OK), client.heard[0].code);
            EXPECT_EQ(r, client.heard[0].command);
        }
        deinit_(h);
    }
}

TEST_F(RilTest, RegistrationChangesReachNetworkClientsOnly) {
    Client network, other, gone;
    HRIL a = Init(&network, 0x80FF0000);
    HRIL b = Init(&other, RIL_NCLASS_CALLCTRL);
    HRIL c = Init(&gone, RIL_NCLASS_NETWORK);
    // Given back before the change, so this client shows that a handle stops hearing once it is
    // released.
    EXPECT_EQ(S_OK, deinit_(c));
    SetRadio([](devicenet::RadioConfig& r) { r.country = "DE"; });
    ASSERT_TRUE(network.WaitFor(1));
    EXPECT_TRUE(network.heard[0].notification);
    EXPECT_EQ(static_cast<DWORD>(RIL_NOTIFY_REGSTATUSCHANGED), network.heard[0].code);
    ASSERT_EQ(sizeof(DWORD), network.heard[0].data.size());
    DWORD regstat;
    // The bytes sit in a plain byte vector, so the value is copied out instead of being read
    // through a cast pointer.
    std::memcpy(&regstat, network.heard[0].data.data(), sizeof(regstat));
    EXPECT_EQ(static_cast<DWORD>(RIL_REGSTAT_HOME), regstat);
    // The attach setting is no registration change.
    SetRadio([](devicenet::RadioConfig& r) { r.attach = devicenet::AttachMode::Silent; });
    // Nothing can be waited for when silence is expected, so a fixed time passes before the counts
    // are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(1u, network.Count());
    EXPECT_EQ(0u, other.Count());
    EXPECT_EQ(0u, gone.Count());
    deinit_(a);
    deinit_(b);
}
