// Documents and document templates.
#include <algorithm>

#include "afxcore.h"
#include "afxwin.h"

// --- CArchive ---

UINT CArchive::Read(void* lpBuf, UINT nMax) {
    // A missing file or a zero count reads as 0 bytes. Read does not throw on a short read, so a
    // Serialize override has to compare the returned count with what it asked for.
    if (m_file == nullptr || nMax == 0) return 0;
    return UINT(std::fread(lpBuf, 1, nMax, m_file));
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
    // An empty write succeeds even without a file. A write that comes up short throws, and
    // OnSaveDocument turns that exception into FALSE.
    if (nMax == 0) return;
    if (m_file == nullptr || std::fwrite(lpBuf, 1, nMax, m_file) != nMax) AfxThrowResourceException();
}

// --- CDocument ---

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::CDocument() = default;

CDocument::~CDocument() {
    // Views can outlive the document, so their back pointers are cleared here before they dangle.
    for (CView* v : m_views) v->m_pDocument = nullptr;
    if (m_pDocTemplate != nullptr) m_pDocTemplate->RemoveDocument(this);
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCTSTR lpszPathName) {
    // The file is opened before DeleteContents runs, so a null or unreadable path returns FALSE
    // with the current contents untouched.
    FILE* f = lpszPathName != nullptr ? _wfopen(lpszPathName, L"rb") : nullptr;
    if (f == nullptr) return FALSE;
    DeleteContents();
    BOOL ok = TRUE;
    try {
        // The archive lives inside the try block and is gone before fclose, so it does not outlive
        // the FILE it borrows.
        CArchive ar(f, CArchive::load);
        Serialize(ar);
    } catch (CException* e) {
        // Framework exceptions are thrown as pointers, and the handler that swallows one has to
        // release it.
        e->Delete();
        ok = FALSE;
    }
    std::fclose(f);
    if (ok) {
        m_strPathName = lpszPathName;
        SetModifiedFlag(FALSE);
    }
    return ok;
}

BOOL CDocument::OnSaveDocument(LPCTSTR lpszPathName) {
    FILE* f = lpszPathName != nullptr ? _wfopen(lpszPathName, L"wb") : nullptr;
    if (f == nullptr) return FALSE;
    BOOL ok = TRUE;
    try {
        CArchive ar(f, CArchive::store);
        Serialize(ar);
    } catch (CException* e) {
        e->Delete();
        ok = FALSE;
    }
    // fclose flushes what stdio still buffers, so a full disk may show up first here. The modified
    // flag is cleared after this check, and a failed save leaves the document marked as it was.
    if (std::fclose(f) != 0) ok = FALSE;
    if (ok) SetModifiedFlag(FALSE);
    return ok;
}

void CDocument::OnCloseDocument() {
    // The frames go with their views; the document goes last.
    std::vector<CView*> views = m_views;
    BOOL autoDelete = m_bAutoDelete;
    // With the flag left on, the RemoveView call that empties the list would enter OnCloseDocument
    // again and delete the document in the middle of this loop. The saved value decides about the
    // deletion at the end.
    m_bAutoDelete = FALSE;
    for (CView* v : views) {
        CFrameWnd* frame = v->GetParentFrame();
        if (frame != nullptr && frame->m_hWnd != nullptr) frame->DestroyWindow();
    }
    DeleteContents();
    // Nothing may touch a member after this, and callers must treat the document pointer as gone
    // if auto delete was on.
    if (autoDelete) delete this;
}

void CDocument::DeleteContents() {}
void CDocument::Serialize(CArchive&) {}
void CDocument::SetTitle(LPCTSTR lpszTitle) { m_strTitle = lpszTitle; }

void CDocument::AddView(CView* pView) {
    // A view is listed once at most, so a single RemoveView is enough to drop it.
    if (std::find(m_views.begin(), m_views.end(), pView) != m_views.end()) return;
    m_views.push_back(pView);
    pView->m_pDocument = this;
}

void CDocument::RemoveView(CView* pView) {
    auto it = std::find(m_views.begin(), m_views.end(), pView);
    if (it == m_views.end()) return;
    m_views.erase(it);
    pView->m_pDocument = nullptr;
    // Losing the last view closes an auto-delete document, which deletes it. The view's back
    // pointer is already null by then, and a caller must not use the document afterwards.
    if (m_views.empty() && m_bAutoDelete) OnCloseDocument();
}

void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint) {
    // OnUpdate may add or remove views, which would invalidate iterators into m_views, so a copy
    // is walked. A null pSender matches no view, so all of them are updated.
    std::vector<CView*> views = m_views;
    for (CView* v : views)
        if (v != pSender) v->OnUpdate(pSender, lHint, pHint);
}

// --- CDocTemplate ---

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CDocTemplate::CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                           CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass) {}

CDocTemplate::~CDocTemplate() = default;

CDocument* CDocTemplate::CreateNewDocument() {
    if (m_pDocClass == nullptr) return nullptr;
    auto* doc = static_cast<CDocument*>(m_pDocClass->CreateObject());
    doc->m_pDocTemplate = this;
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd*) {
    if (m_pFrameClass == nullptr) return nullptr;
    CCreateContext context;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pCurrentDoc = pDoc;
    context.m_pNewDocTemplate = this;
    auto* frame = static_cast<CFrameWnd*>(m_pFrameClass->CreateObject());
    // The frame may delete itself while LoadFrame runs. PostNcDestroy takes it off the tracking
    // set, so the set can tell afterwards whether the pointer is still good without dereferencing
    // it.
    afx::TrackFrame(frame, true);
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        // A frame whose window came and went deleted itself; one that is
        // still here goes now.
        if (afx::TrackFrame(frame, false)) {
            if (frame->m_hWnd != nullptr)
                frame->DestroyWindow();
            else
                delete frame;
        }
        return nullptr;
    }
    afx::TrackFrame(frame, false);
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible) {
    pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

void CDocTemplate::RemoveDocument(CDocument* pDoc) {
    if (pDoc != nullptr && pDoc->m_pDocTemplate == this) pDoc->m_pDocTemplate = nullptr;
}

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                                       CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    // If the template goes first, the document's destructor finds a null template and skips
    // RemoveDocument.
    if (m_pOnlyDoc != nullptr) m_pOnlyDoc->m_pDocTemplate = nullptr;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
    CDocTemplate::RemoveDocument(pDoc);
    if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible) {
    CDocument* doc = m_pOnlyDoc;
    CFrameWnd* frame = nullptr;
    bool created = false;
    // A document that still has a view is reused along with its frame. Otherwise a new document
    // and frame are made.
    if (doc != nullptr && doc->GetViewCount() > 0) {
        frame = doc->GetView(0)->GetParentFrame();
    } else {
        doc = CreateNewDocument();
        if (doc == nullptr) return nullptr;
        // This is set before the frame exists because it doubles as a sign of life: a document
        // deleted during frame creation clears it through RemoveDocument, and the comparison below
        // then fails.
        m_pOnlyDoc = doc;
        created = true;
        frame = CreateNewFrame(doc, nullptr);
        if (frame == nullptr) {
            // The views that were made took the document with them.
            if (m_pOnlyDoc == doc) {
                doc->m_bAutoDelete = FALSE;
                delete doc;
            }
            return nullptr;
        }
    }
    // A null path means a new, empty document.
    BOOL ok = lpszPathName == nullptr ? doc->OnNewDocument() : doc->OnOpenDocument(lpszPathName);
    if (!ok) {
        // A frame made by this call is destroyed on failure, while a reused frame stays open.
        if (created && frame->m_hWnd != nullptr) frame->DestroyWindow();
        return nullptr;
    }
    if (doc->GetTitle().IsEmpty() && AfxGetAppName() != nullptr) doc->SetTitle(AfxGetAppName());
    CWinThread* thread = AfxGetThread();
    if (created && thread != nullptr && thread->m_pMainWnd == nullptr) thread->m_pMainWnd = frame;
    // This comes after loading, so the views' first update already sees the document's data.
    InitialUpdateFrame(frame, doc, bMakeVisible);
    return doc;
}
