// Loading SDL2 on first use.
#include "sdl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace device::screen {

namespace {

// Opens SDL2 at run time and fills a table of function pointers, so the program can run without
// the library until a live window is wanted. LoadSdl does the work once, under call_once, and
// Resolve looks up one symbol for it, taking the pointer's type from the table's field. The
// outcome is kept in statics either way: later calls get the same table, or null and the same
// reason.
template <class F>
bool Resolve(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

}  // namespace

// A failure is final for the process, since the lookup is not repeated. The table is static, so
// callers must not free it.
const SdlApi* LoadSdl(std::string* error) {
    static std::once_flag once;
    static SdlApi api;
    static const SdlApi* loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        // Kept for the life of the process: SDL does not unload cleanly.
        void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            // dlerror may return null, which must not reach the string.
            const char* why = dlerror();
            failure = std::string("cannot load SDL2: ") + (why != nullptr ? why : "not found");
            return;
        }
        // The chain stops at the first missing symbol and leaves the table half filled.
        bool ok = Resolve(lib, "SDL_Init", &api.Init) && Resolve(lib, "SDL_Quit", &api.Quit) &&
                  Resolve(lib, "SDL_GetError", &api.GetError) && Resolve(lib, "SDL_CreateWindow", &api.CreateWindow) &&
                  Resolve(lib, "SDL_DestroyWindow", &api.DestroyWindow) &&
                  Resolve(lib, "SDL_SetWindowSize", &api.SetWindowSize) &&
                  Resolve(lib, "SDL_CreateRenderer", &api.CreateRenderer) &&
                  Resolve(lib, "SDL_DestroyRenderer", &api.DestroyRenderer) &&
                  Resolve(lib, "SDL_CreateTexture", &api.CreateTexture) &&
                  Resolve(lib, "SDL_DestroyTexture", &api.DestroyTexture) &&
                  Resolve(lib, "SDL_UpdateTexture", &api.UpdateTexture) &&
                  Resolve(lib, "SDL_RenderClear", &api.RenderClear) && Resolve(lib, "SDL_RenderCopy", &api.RenderCopy) &&
                  Resolve(lib, "SDL_RenderPresent", &api.RenderPresent) &&
                  Resolve(lib, "SDL_PollEvent", &api.PollEvent) && Resolve(lib, "SDL_GetTicks", &api.GetTicks) &&
                  Resolve(lib, "SDL_Delay", &api.Delay);
        // Callers see the table only through this pointer, so an incomplete one is never handed
        // out.
        if (ok)
            loaded = &api;
        else
            failure = "cannot load SDL2: an entry point is missing";
    });
    // Outside the once block, so that each caller gets the reason, not just the first.
    if (loaded == nullptr && error != nullptr) *error = failure;
    return loaded;
}

}  // namespace device::screen
