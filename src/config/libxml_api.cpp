// Loading libxml2 on first use.
#include "libxml_api.h"

#include <mutex>
#include <string>

#include "device.h"
#include "winbase.h"

namespace {

// A failed ResolveAll can leave this partly filled, so callers are handed g_loaded and not this
// table.
LibXmlApi g_api;
const LibXmlApi* g_loaded = nullptr;

bool ResolveAll(void* lib) {
    using device::ResolveEntry;
    LibXmlApi& a = g_api;
    return ResolveEntry(lib, "xmlInitParser", &a.InitParser) &&
           ResolveEntry(lib, "xmlSetExternalEntityLoader", &a.SetExternalEntityLoader) &&
           ResolveEntry(lib, "xmlSetGenericErrorFunc", &a.SetGenericErrorFunc) &&
           ResolveEntry(lib, "xmlSetStructuredErrorFunc", &a.SetStructuredErrorFunc) &&
           ResolveEntry(lib, "xmlNewParserCtxt", &a.NewParserCtxt) &&
           ResolveEntry(lib, "xmlFreeParserCtxt", &a.FreeParserCtxt) &&
           ResolveEntry(lib, "xmlCtxtReadMemory", &a.CtxtReadMemory) && ResolveEntry(lib, "xmlFreeDoc", &a.FreeDoc) &&
           ResolveEntry(lib, "xmlXPathNewContext", &a.XPathNewContext) &&
           ResolveEntry(lib, "xmlXPathFreeContext", &a.XPathFreeContext) &&
           ResolveEntry(lib, "xmlXPathEvalExpression", &a.XPathEvalExpression) &&
           ResolveEntry(lib, "xmlXPathFreeObject", &a.XPathFreeObject) && ResolveEntry(lib, "xmlHasProp", &a.HasProp) &&
           ResolveEntry(lib, "xmlNodeListGetString", &a.NodeListGetString) &&
           ResolveEntry(lib, "xmlNodeGetContent", &a.NodeGetContent) && ResolveEntry(lib, "xmlFree", &a.Free) &&
           *a.Free != nullptr;
}

}  // namespace

const LibXmlApi* LoadLibXml() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the life of the process: its parser state is global.
        std::string failure;
        void* lib = device::OpenHostLibrary("libxml2.so.2", "libxml2", &failure);
        if (lib == nullptr) {
            OutputDebugStringW(device::FromUtf8("site list: " + failure).c_str());
        } else if (!ResolveAll(lib)) {
            OutputDebugStringW(L"site list: cannot load libxml2: an entry point is missing");
        } else {
            g_api.InitParser();
            g_loaded = &g_api;
        }
    });
    return g_loaded;
}
