// Loading SDL2 on first use.
#include "sdl_api.h"

#include <mutex>

#include "device.h"

namespace device::screen {

const SdlApi* LoadSdl(std::string* error) {
    static std::once_flag once;
    static SdlApi api;
    static const SdlApi* loaded = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        // Kept for the life of the process: SDL does not unload cleanly.
        void* lib = OpenHostLibrary("libSDL2-2.0.so.0", "SDL2", &failure);
        if (lib == nullptr) return;
        bool ok = ResolveEntry(lib, "SDL_Init", &api.Init) && ResolveEntry(lib, "SDL_Quit", &api.Quit) &&
                  ResolveEntry(lib, "SDL_GetError", &api.GetError) &&
                  ResolveEntry(lib, "SDL_CreateWindow", &api.CreateWindow) &&
                  ResolveEntry(lib, "SDL_DestroyWindow", &api.DestroyWindow) &&
                  ResolveEntry(lib, "SDL_SetWindowSize", &api.SetWindowSize) &&
                  ResolveEntry(lib, "SDL_CreateRenderer", &api.CreateRenderer) &&
                  ResolveEntry(lib, "SDL_DestroyRenderer", &api.DestroyRenderer) &&
                  ResolveEntry(lib, "SDL_CreateTexture", &api.CreateTexture) &&
                  ResolveEntry(lib, "SDL_DestroyTexture", &api.DestroyTexture) &&
                  ResolveEntry(lib, "SDL_UpdateTexture", &api.UpdateTexture) &&
                  ResolveEntry(lib, "SDL_RenderClear", &api.RenderClear) &&
                  ResolveEntry(lib, "SDL_RenderCopy", &api.RenderCopy) &&
                  ResolveEntry(lib, "SDL_RenderPresent", &api.RenderPresent) &&
                  ResolveEntry(lib, "SDL_PollEvent", &api.PollEvent) &&
                  ResolveEntry(lib, "SDL_GetTicks", &api.GetTicks) && ResolveEntry(lib, "SDL_Delay", &api.Delay);
        if (ok)
            loaded = &api;
        else
            failure = "cannot load SDL2: an entry point is missing";
    });
    if (loaded == nullptr && error != nullptr) *error = failure;
    return loaded;
}

}  // namespace device::screen
