// The main view: construction, message map, initial update and the
// version box.
#include "fixoraview.h"

#include <cstring>
#include <cwchar>

#include "app/fixora.h"
#include "app/resource.h"
#include "common/messages.h"
#include "device.h"
#include "relmarku.h"

IMPLEMENT_DYNCREATE(CFixoraView, CFormView)

BEGIN_MESSAGE_MAP(CFixoraView, CFormView)
ON_COMMAND(ID_MENU_VERSION, &CFixoraView::OnVersionBox)
ON_MESSAGE(WM_USER_START_FETCH, &CFixoraView::OnStartFetch)
ON_MESSAGE(WM_USER_MENU_CANCEL, &CFixoraView::OnMenuCancel)
ON_WM_SETTINGCHANGE()
ON_WM_SIZE()
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
ON_WM_PAINT()
ON_MESSAGE(WM_USER_THREAD_PROGRESS, &CFixoraView::OnThreadProgress)
ON_MESSAGE(WM_USER_THREAD_FINISHED, &CFixoraView::OnThreadFinished)
ON_MESSAGE(WM_USER_REQUEST_FAIL_IMAGE, &CFixoraView::OnRequestDownloadFailImage)
ON_MESSAGE(WM_USER_CONNMGR_EVENT, &CFixoraView::OnConnectionMgrEvents)
ON_COMMAND(ID_MENU_OPTIONS, &CFixoraView::OnOptions)
ON_COMMAND(IDC_UPDATE_BUTTON, &CFixoraView::OnUpdateButton)
ON_WM_DESTROY()
ON_WM_TIMER()
END_MESSAGE_MAP()

namespace {

// A square screen starts with the landscape form; the first size event
// lays it out again for the screen.
UINT InitialTemplate() {
    return GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN) ? IDD_FIXORA_FORM : IDD_FIXORA_FORM_WIDE;
}

// "Mar 27 2007" from the compiler's "Mar 27 2007" or "Mar  7 2007".
void BuildDate(WCHAR* out, size_t chars) {
    const char* date = __DATE__;
    const char* day = date[4] == ' ' ? date + 5 : date + 4;
    std::swprintf(out, chars, L"%.3s %.*s %s", date, int(date + 6 - day), day, date + 7);
}

typedef IVessikRelmark* (*GetRelmarkFn)();
typedef void (*ReleaseRelmarkFn)(IVessikRelmark*);

}  // namespace

CFixoraView::CFixoraView()
    : CFormView(InitialTemplate()),
      m_pRelmark(nullptr),
      m_bShowFailLater(FALSE),
      m_pProgressDlg(nullptr),
      m_pOldProgressDlg(nullptr),
      m_pOptionDlg(nullptr),
      m_pFailDlg(nullptr) {}

CFixoraView::~CFixoraView() {
    if (m_hBkgBitmap != nullptr) ::DeleteObject(m_hBkgBitmap);
}

void CFixoraView::OnInitialUpdate() {
    updateSchedule(TRUE, FALSE, TRUE, TRUE);
    CFormView::OnInitialUpdate();
}

// The library is looked up when the box is asked for: a device without it
// is a valid device, and then there is no box and no message.
void CFixoraView::OnVersionBox() {
    // Asked again while the box is up (the command comes through the box's
    // own loop): a second box inside the first would leave the first
    // undrawn and the frame disabled, so the open one comes forward.
    if (m_pRelmark != nullptr) {
        CWnd* top = GetTopLevelParent();
        if (top != nullptr && top->m_hWnd != nullptr)
            ::SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(top->m_hWnd) | 1));
        return;
    }
    HMODULE library = LoadLibraryW(L"\\Windows\\Relmarku.dll");
    if (library == nullptr) return;
    auto get = device::EntryAs<GetRelmarkFn>(GetProcAddressW(library, L"GetIVessikRelmark"));
    auto release = device::EntryAs<ReleaseRelmarkFn>(GetProcAddressW(library, L"ReleaseIVessikRelmark"));
    m_pRelmark = get != nullptr && release != nullptr ? get() : nullptr;
    if (m_pRelmark == nullptr) {
        FreeLibrary(library);
        return;
    }

    WCHAR title[64];
    LoadAppTitle(title, 64);
    BOOL named = FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Relmark", 0, 0, &key) == ERROR_SUCCESS) {
        m_pRelmark->SetAppName(title);
        DWORD capability = 0, type = 0, size = sizeof capability;
        LONG read =
            RegQueryValueExW(key, L"RelmarkCapability", nullptr, &type, reinterpret_cast<BYTE*>(&capability), &size);
        if (read == ERROR_SUCCESS && capability == 1) m_pRelmark->SetAppName(L"<<2006");
        RegCloseKey(key);
        named = read == ERROR_SUCCESS && capability != 0;
    }
    if (!named) m_pRelmark->SetAppName(title);

    WCHAR date[16];
    BuildDate(date, 16);
    WCHAR time[12];
    std::swprintf(time, 12, L"%s", __TIME__);
    m_pRelmark->SetBuildTime(date, time);
    m_pRelmark->SetOptions(1, 0);
    m_pRelmark->SetIcon(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_FIXORA)));
    // The program may be closed while the box is up: the view is then gone
    // when ShowBox returns, and only what is held here may be touched.
    IVessikRelmark* relmark = m_pRelmark;
    std::shared_ptr<BOOL> alive = m_pAlive;
    if (m_hWnd != nullptr) relmark->ShowBox(m_hWnd);
    release(relmark);
    if (*alive) m_pRelmark = nullptr;
    FreeLibrary(library);
}
