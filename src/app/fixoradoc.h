// The document of the single-document template: the program keeps no
// document data, everything lives in the registry.
#pragma once

#include "afxwin.h"

class CFixoraDoc : public CDocument {
    DECLARE_DYNCREATE(CFixoraDoc)
public:
    BOOL OnNewDocument() override;
    void Serialize(CArchive& ar) override;
};

// The frame is always made hidden: InitInstance alone decides whether it
// is shown, so that unattended runs never flash a window.
class CFXRSingleDocTemplate : public CSingleDocTemplate {
public:
    using CSingleDocTemplate::CSingleDocTemplate;
    CDocument* OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible = TRUE) override;
};
