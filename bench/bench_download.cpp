// The download side of bench_download.sh: one DownloadFile, or one whole
// worker run, on a device of its own, as the program makes them (the
// worker on its thread, the window pumped on the main thread).
//
//   bench_download download|fetch --root DIR --host IP --port N --user U
//       --password-file F --ini NAME --ee NAME [--sntp IP]
//
// Exit status 0 when the download (or the run) succeeded.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/fetchinfo.h"
#include "common/messages.h"
#include "config/appsettings.h"
#include "device.h"
#include "net/winhttptransport.h"
#include "update/downloadfile.h"
#include "update/fetchee.h"
#include "windows.h"
#include "winuser.h"

namespace {

// A fetch run deletes this key and, when --sntp is given, builds it again before the worker
// starts.
const wchar_t kSntpKey[] = L"SOFTWARE\\Vessik\\Fixora\\SNTP";

struct Options {
    std::string mode, root, host, user, passwordFile, ini, ee, sntp;
    int port = 80;
};

// Options come in name and value pairs, so the loop steps by two from argv[2]; an unknown name
// fails the whole parse.
bool Parse(int argc, char** argv, Options* o) {
    if (argc < 2) return false;
    o->mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--root")
            o->root = v;
        else if (k == "--host")
            o->host = v;
        else if (k == "--port")
            o->port = std::atoi(v.c_str());
        else if (k == "--user")
            o->user = v;
        else if (k == "--password-file")
            o->passwordFile = v;
        else if (k == "--ini")
            o->ini = v;
        else if (k == "--ee")
            o->ee = v;
        else if (k == "--sntp")
            o->sntp = v;
        else
            return false;
    }
    // Only the mode, the root and the host are required. The other texts may stay empty, and the
    // port stays 80 unless --port is given.
    return (o->mode == "download" || o->mode == "fetch") && !o->root.empty() && !o->host.empty();
}

// units is the room in dest counted in WCHARs with the terminator, and must be at least 1. Longer
// text is cut: a field of 16 keeps 15 characters. The last unit is set by hand because wcsncpy
// writes no terminator when the text fills the space.
void Copy(WCHAR* dest, size_t units, const std::string& text) {
    std::wstring w = device::FromUtf8(text);
    std::wcsncpy(dest, w.c_str(), units - 1);
    dest[units - 1] = L'\0';
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Lives on main's stack. The thread writes result and main reads it only after the wait has shown
// the thread ended, so it needs no lock.
struct DownloadJob {
    FetchInfo* info;
    int result;
};

DWORD DownloadThread(LPVOID p) {
    auto* job = static_cast<DownloadJob*>(p);
    WinHTTPTransport t(job->info);
    // The converted strings are held in locals so that the c_str() pointers stay valid through the
    // connect call.
    std::string h = device::ToUtf8(g_appSettings.IP), u = device::ToUtf8(g_appSettings.authname),
                pw = device::ToUtf8(g_appSettings.pwd);
    // The download is tried only when the connect returns 0; a failed connect leaves -1, which
    // main reports as failure.
    job->result =
        t.connectHTTPServer(h.c_str(), static_cast<int>(g_appSettings.port), nullptr, u.c_str(), pw.c_str()) == 0
            ? DownloadFile(g_appSettings.EEFile, &t, job->info, TRUE)
            : -1;
    t.closeHTTPConnection();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: bench_download download|fetch --root DIR --host IP --port N --user U "
                     "--password-file F --ini NAME --ee NAME [--sntp IP]\n");
        return 2;
    }
    device::SetRoot(o.root);
    std::string error;
    if (!device::EnsureLayout(&error)) {
        std::fprintf(stderr, "bench_download: %s\n", error.c_str());
        return 1;
    }
    // Only the first line of the file is used, without its line end. With no file named the
    // password stays empty.
    std::string password;
    if (!o.passwordFile.empty()) {
        std::ifstream in(o.passwordFile);
        std::getline(in, password);
    }
    // Clears the fields that are not set below; it has to come before the copies or it would wipe
    // them.
    std::memset(&g_appSettings, 0, sizeof(g_appSettings));
    // The number in each Copy call is the field's room in WCHARs and must not exceed the array's
    // real length, since Copy writes up to its last unit.
    Copy(g_appSettings.path, 80, "/clm/");
    Copy(g_appSettings.IP, 64, o.host);
    g_appSettings.port = static_cast<DWORD>(o.port);
    Copy(g_appSettings.authname, 16, o.user);
    Copy(g_appSettings.pwd, 16, password);
    Copy(g_appSettings.INIFile, 40, o.ini);
    Copy(g_appSettings.EEFile, 24, o.ee);

    // Only a whole run looks at the SNTP key; a lone download is timed
    // without setting it up.
    if (o.mode == "fetch") RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSntpKey);
    // The key was deleted just before, so values from an earlier run on the same root cannot leak
    // in. Without --sntp it stays absent.
    if (o.mode == "fetch" && !o.sntp.empty()) {
        HKEY key;
        DWORD disp;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSntpKey, 0, nullptr, 0, 0, nullptr, &key, &disp);
        std::wstring server = device::FromUtf8(o.sntp);
        for (const wchar_t* name : {L"Server1", L"Server2", L"Server3"})
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                           static_cast<DWORD>((device::Utf16Length(server) + 1) * 2));
        DWORD timeout = 1000;
        RegSetValueExW(key, L"GettingTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), sizeof(timeout));
        RegCloseKey(key);
    }

    // The window must exist before the thread starts, because FetchInfo carries its handle to the
    // worker.
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"BenchDownload";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, L"BenchDownload", L"bench", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Just a non-null value, not a real object; main never dereferences it and only hands its
    // address on.
    CWinThread* running = reinterpret_cast<CWinThread*>(1);
    // On the heap because a fetch run passes it to the worker and main does not delete it then; in
    // download mode main deletes it after the thread has ended.
    auto* info = new FetchInfo{hwnd, &g_bCancelFetch, 0, &running, FetchSettingsOf(g_appSettings)};

    DownloadJob job{info, -1};
    HANDLE thread = o.mode == "fetch" ? CreateThread(nullptr, 0, FetchEE, info, 0, nullptr)
                                      : CreateThread(nullptr, 0, DownloadThread, &job, 0, nullptr);
    WPARAM finishedOk = 0;
    bool finished = false;
    // Checks the thread without blocking, empties the queue, then sleeps until the thread ends, a
    // message arrives or a second passes. Pumping matters because a message sent from another
    // thread to this window waits until this thread handles it.
    while (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_USER_THREAD_FINISHED) {
                finished = true;
                finishedOk = msg.wParam;
            }
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(1, &thread, FALSE, 1000, QS_ALLINPUT);
    }
    // The worker can post its last message and end after the loop's final look at the queue, so
    // what is left is read once more; otherwise a good run could count as failed.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_USER_THREAD_FINISHED) {
            finished = true;
            finishedOk = msg.wParam;
        }
    }
    CloseHandle(thread);
    if (o.mode == "download") {
        delete info;
        return job.result == 99 ? 0 : 1;
    }
    // A worker that ended without posting the finished message counts as a failure too.
    return finished && finishedOk == 1 ? 0 : 1;
}
