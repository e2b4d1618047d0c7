// Loading libxml2 on first use.
#include "libxml_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "device.h"
#include "winbase.h"

namespace {

// A failed ResolveAll can leave this partly filled, so callers are handed g_loaded and not this
// table.
LibXmlApi g_api;
const LibXmlApi* g_loaded = nullptr;

// F is deduced from the member passed in, so the looked-up address takes the type of libxml2's own
// declaration.
template <class F>
bool Resolve(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

bool ResolveAll(void* lib) {
    LibXmlApi& a = g_api;
    // The chain stops at the first missing name. xmlFree is a variable, so the lookup gives its
    // address, and the last test checks the function pointer stored there.
    return Resolve(lib, "xmlInitParser", &a.InitParser) &&
           Resolve(lib, "xmlSetExternalEntityLoader", &a.SetExternalEntityLoader) &&
           Resolve(lib, "xmlSetGenericErrorFunc", &a.SetGenericErrorFunc) &&
           Resolve(lib, "xmlSetStructuredErrorFunc", &a.SetStructuredErrorFunc) &&
           Resolve(lib, "xmlNewParserCtxt", &a.NewParserCtxt) && Resolve(lib, "xmlFreeParserCtxt", &a.FreeParserCtxt) &&
           Resolve(lib, "xmlCtxtReadMemory", &a.CtxtReadMemory) && Resolve(lib, "xmlFreeDoc", &a.FreeDoc) &&
           Resolve(lib, "xmlXPathNewContext", &a.XPathNewContext) &&
           Resolve(lib, "xmlXPathFreeContext", &a.XPathFreeContext) &&
           Resolve(lib, "xmlXPathEvalExpression", &a.XPathEvalExpression) &&
           Resolve(lib, "xmlXPathFreeObject", &a.XPathFreeObject) && Resolve(lib, "xmlHasProp", &a.HasProp) &&
           Resolve(lib, "xmlNodeListGetString", &a.NodeListGetString) &&
           Resolve(lib, "xmlNodeGetContent", &a.NodeGetContent) && Resolve(lib, "xmlFree", &a.Free) &&
           *a.Free != nullptr;
}

}  // namespace

const LibXmlApi* LoadLibXml() {
    static std::once_flag once;
    // Threads that arrive during the first load wait for it. A load that fails and returns
    // normally also uses up the flag, so later calls return null without trying again.
    std::call_once(once, [] {
        // Kept for the life of the process: its parser state is global.
        void* lib = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            // Read straight after the failed dlopen, as a later dl call would replace the message.
            const char* why = dlerror();
            std::string failure = std::string("site list: cannot load libxml2: ") + (why != nullptr ? why : "not found");
            OutputDebugStringW(device::FromUtf8(failure).c_str());
        } else if (!ResolveAll(lib)) {
            OutputDebugStringW(L"site list: cannot load libxml2: an entry point is missing");
        } else {
            g_api.InitParser();
            g_loaded = &g_api;
        }
    });
    return g_loaded;
}
