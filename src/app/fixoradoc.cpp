// The document and the document template.
#include "fixoradoc.h"

// Gives the framework a document that stores nothing and a template that ignores the caller's
// visibility request.
IMPLEMENT_DYNCREATE(CFixoraDoc, CDocument)

BOOL CFixoraDoc::OnNewDocument() { return CDocument::OnNewDocument(); }

void CFixoraDoc::Serialize(CArchive&) {}

CDocument* CFXRSingleDocTemplate::OpenDocumentFile(LPCTSTR lpszPathName, BOOL) {
    return CSingleDocTemplate::OpenDocumentFile(lpszPathName, FALSE);
}
