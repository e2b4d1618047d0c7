// Run-time classes and the framework's exceptions.
#include <cstring>

#include "afxwin.h"

// Type tests walk a chain of static CRuntimeClass records, linked by m_pBaseClass and ending at
// CObject's, whose base is null. Records are compared by address, so two classes with the same
// name stay distinct. The throw helpers put exceptions on the heap; a handler that consumes one
// ends it with Delete(), which frees it only when m_bAutoDelete is set.
const CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

CObject* CRuntimeClass::CreateObject() const {
    if (m_pfnCreateObject == nullptr) AfxThrowNotSupportedException();
    return m_pfnCreateObject();
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass)
        if (c == pBaseClass) return TRUE;
    return FALSE;
}

void CException::Delete() {
    if (m_bAutoDelete) delete this;
}

BOOL CException::GetErrorMessage(LPWSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
    if (pnHelpContext != nullptr) *pnHelpContext = 0;
    if (lpszError == nullptr || nMaxError == 0) return FALSE;
    // wcsncpy adds no terminator when the name fills the space: with nMaxError 4, three characters
    // are copied and index 3 gets the null.
    std::wcsncpy(lpszError, Name(), nMaxError - 1);
    lpszError[nMaxError - 1] = L'\0';
    return TRUE;
}

void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowResourceException() { throw new CResourceException; }
void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowInvalidArgException() { throw new CInvalidArgException; }
void AfxThrowUserException() { throw new CUserException; }
