// The framework's documents, document templates, frames and views.
#pragma once

#include "afxwnd.h"

// --- Documents, frames and views ---
class CArchive {
public:
    // The mode is compared as a whole value, not bit by bit, so a mode with other bits added is
    // neither storing nor loading.
    enum Mode { store = 0, load = 1 };
    // The archive only borrows the file: it has no destructor to close it, so the caller keeps it
    // open while the archive is in use and closes it afterwards.
    CArchive(FILE* file, UINT nMode) : m_file(file), m_nMode(nMode) {}
    BOOL IsStoring() const { return m_nMode == store; }
    BOOL IsLoading() const { return m_nMode == load; }
    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);  // throws CResourceException when the file takes less

private:
    FILE* m_file;
    UINT m_nMode;
};

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)
public:
    CDocument();
    ~CDocument() override;
    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCTSTR lpszPathName);
    virtual BOOL OnSaveDocument(LPCTSTR lpszPathName);
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    // One method serves both directions. An override asks IsStoring or IsLoading which one it is,
    // and must read its fields in the order and sizes in which it writes them.
    virtual void Serialize(CArchive& ar);
    virtual void SetTitle(LPCTSTR lpszTitle);
    const CString& GetTitle() const { return m_strTitle; }
    const CString& GetPathName() const { return m_strPathName; }
    BOOL IsModified() const { return m_bModified; }
    // Only sets the flag; neither the title nor the views are told. Called without an argument it
    // marks the document as changed, so clearing it takes an explicit FALSE.
    void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }
    void AddView(CView* pView);
    void RemoveView(CView* pView);
    int GetViewCount() const { return int(m_views.size()); }
    // A bad index throws std::out_of_range, which is not a CException and passes by handlers for
    // those. An i of -1 becomes a huge size_t and throws as well.
    CView* GetView(int i) const { return m_views.at(size_t(i)); }
    void UpdateAllViews(CView* pSender, LPARAM lHint = 0, CObject* pHint = nullptr);
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    CString m_strTitle;
    CString m_strPathName;
    CDocTemplate* m_pDocTemplate = nullptr;
    BOOL m_bModified = FALSE;
    BOOL m_bAutoDelete = TRUE;

protected:
    std::vector<CView*> m_views;
};

// Carries what a new frame or view needs to know through LoadFrame, Create, OnCreateClient and
// CreateView, which all take it by pointer and, where it has a default, default to null. Its
// fields start null, so a caller sets those it has.
struct CCreateContext {
    CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CView* m_pLastView = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

// Abstract, because OpenDocumentFile is pure: a derived template decides how many documents it
// keeps and when to make one.
class CDocTemplate : public CCmdTarget {
    DECLARE_DYNAMIC(CDocTemplate)
public:
    // Takes class descriptors, not objects. A descriptor can create an object only through its
    // m_pfnCreateObject, so classes to be created from here need the DYNCREATE macros, not the
    // DYNAMIC ones.
    CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass, CRuntimeClass* pViewClass);
    ~CDocTemplate() override;
    virtual CDocument* OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible = TRUE) = 0;
    virtual CDocument* CreateNewDocument();
    virtual CFrameWnd* CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther);
    virtual void InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible = TRUE);
    virtual void RemoveDocument(CDocument* pDoc);
    UINT m_nIDResource;

protected:
    CRuntimeClass* m_pDocClass;
    CRuntimeClass* m_pFrameClass;
    CRuntimeClass* m_pViewClass;
};

class CSingleDocTemplate : public CDocTemplate {
    DECLARE_DYNAMIC(CSingleDocTemplate)
public:
    CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                       CRuntimeClass* pViewClass);
    ~CSingleDocTemplate() override;
    // Creates the document, its frame and view (or renews the one document
    // when it exists); the frame is shown only with bMakeVisible.
    CDocument* OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible = TRUE) override;
    void RemoveDocument(CDocument* pDoc) override;
    // The member starts null, so test the result before using it.
    CDocument* GetOnlyDocument() const { return m_pOnlyDoc; }

protected:
    CDocument* m_pOnlyDoc = nullptr;
};

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd();
    ~CFrameWnd() override;
    static const CRect rectDefault;
    // Not an override: it takes a menu name where the Create that CView overrides takes a control
    // id. It therefore hides the inherited Create for callers that hold a CFrameWnd.
    virtual BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle = WS_OVERLAPPEDWINDOW,
                        const RECT& rect = rectDefault, CWnd* pParentWnd = nullptr, LPCTSTR lpszMenuName = nullptr,
                        DWORD dwExStyle = 0, CCreateContext* pContext = nullptr);
    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* pParentWnd = nullptr, CCreateContext* pContext = nullptr);
    virtual BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext);
    CWnd* CreateView(CCreateContext* pContext, UINT nID = AFX_IDW_PANE_FIRST);
    // Starts null, so a caller must allow for a frame without an active view.
    virtual CView* GetActiveView() const { return m_pViewActive; }
    virtual void SetActiveView(CView* pViewNew, BOOL bNotify = TRUE);
    virtual CDocument* GetActiveDocument();
    // The default of -1 is not one of the SW_ values, so it can stand for a call that names no
    // show command.
    virtual void ActivateFrame(int nCmdShow = -1);
    virtual void InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible);
    // Places the view over the client area, above the menu bar.
    virtual void RecalcLayout(BOOL bNotify = TRUE);
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void PostNcDestroy() override;

    // The afx_msg mark expands to nothing. A handler is reached through the message map, so a new
    // one needs a map entry besides its declaration.
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnSettingChange(UINT uFlags, LPCTSTR lpszSection);
    afx_msg void OnClose();

    UINT m_nIDHelp = 0;

protected:
    CView* m_pViewActive = nullptr;
    CCreateContext* m_pCreateContext = nullptr;
    DECLARE_MESSAGE_MAP()
};

class CView : public CWnd {
    // Declares no CreateObject, so CView itself cannot be made from its descriptor; a concrete
    // view declares DECLARE_DYNCREATE for itself.
    DECLARE_DYNAMIC(CView)
public:
    CView();
    ~CView() override;
    // Returns the base type, so a derived view casts it to its own document class. It is null
    // until a document has been attached.
    CDocument* GetDocument() const { return m_pDocument; }
    BOOL Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;
    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);
    virtual void OnDraw(CDC* pDC);
    virtual void OnActivateView(BOOL bActivate, CView* pActivateView, CView* pDeactiveView);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void PostNcDestroy() override;

    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnPaint();
    afx_msg LRESULT OnInitialUpdateMessage(WPARAM, LPARAM);

    CDocument* m_pDocument = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    friend class CDocument;
};

class CScrollView : public CView {
    DECLARE_DYNAMIC(CScrollView)
public:
    static const SIZE sizeDefault;
    // The scrolled size; a view larger than it never scrolls. There are no
    // scroll bars: the position moves only by ScrollToPosition.
    void SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage = sizeDefault,
                        const SIZE& sizeLine = sizeDefault);
    CPoint GetScrollPosition() const { return m_pos; }
    CSize GetTotalSize() const { return m_totalLog; }
    void ScrollToPosition(POINT pt);
    // Any value other than SB_HORZ selects the vertical position. At position (0, 40), SB_HORZ
    // gives 0 and SB_VERT gives 40.
    int GetScrollPos(int nBar) const { return nBar == SB_HORZ ? m_pos.x : m_pos.y; }
    afx_msg void OnSize(UINT nType, int cx, int cy);

protected:
    // In MM_TEXT a logical unit is one device pixel, so logical and device sizes can be compared
    // without conversion.
    int m_nMapMode = MM_TEXT;
    CSize m_totalLog, m_pageDev, m_lineDev;
    CPoint m_pos;
    DECLARE_MESSAGE_MAP()
};
