// SDL2 as the live window uses it, loaded the first time the window
// opens rather than with the library: every device process links the
// screen, and loading SDL2 with its dozens of libraries at each start
// cost more than a small download.
#pragma once

#include <SDL.h>

#include <string>

namespace device::screen {

struct SdlApi {
    decltype(&::SDL_Init) Init;
    decltype(&::SDL_Quit) Quit;
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_CreateWindow) CreateWindow;
    decltype(&::SDL_DestroyWindow) DestroyWindow;
    decltype(&::SDL_SetWindowSize) SetWindowSize;
    decltype(&::SDL_CreateRenderer) CreateRenderer;
    decltype(&::SDL_DestroyRenderer) DestroyRenderer;
    decltype(&::SDL_CreateTexture) CreateTexture;
    decltype(&::SDL_DestroyTexture) DestroyTexture;
    decltype(&::SDL_UpdateTexture) UpdateTexture;
    decltype(&::SDL_RenderClear) RenderClear;
    decltype(&::SDL_RenderCopy) RenderCopy;
    decltype(&::SDL_RenderPresent) RenderPresent;
    decltype(&::SDL_PollEvent) PollEvent;
    decltype(&::SDL_GetTicks) GetTicks;
    decltype(&::SDL_Delay) Delay;
};

// The entry points, loaded once and kept; null with *error set when the
// library or one of them is missing.
const SdlApi* LoadSdl(std::string* error);

}  // namespace device::screen
