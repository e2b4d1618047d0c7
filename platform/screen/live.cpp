// The live window: the device screen in an SDL2 window on the host's
// display, the mouse acting as the stylus.
#include <SDL.h>

#include <cstdlib>

#include "device_screen.h"

namespace device::screen {

bool RunLiveWindow(int scale, std::string* error) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        if (error) *error = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
        return false;
    }
    if (scale < 1 || scale > 8) scale = 2;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("cannot open the display: ") + SDL_GetError();
        return false;
    }
    Size size = Current();
    SDL_Window* window = SDL_CreateWindow("Device screen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          size.width * scale, size.height * scale, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr) {
        if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return false;
    }
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    bool down = false;
    bool running = true;
    Uint32 lastFrame = 0;
    while (running) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            switch (ev.type) {
                case SDL_QUIT: running = false; break;
                case SDL_MOUSEBUTTONDOWN:
                    if (ev.button.button == SDL_BUTTON_LEFT) {
                        down = true;
                        StylusSend(Stylus::Press, POINT{ev.button.x / scale, ev.button.y / scale}, nullptr);
                    }
                    break;
                case SDL_MOUSEMOTION:
                    if (down) StylusSend(Stylus::Move, POINT{ev.motion.x / scale, ev.motion.y / scale}, nullptr);
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (ev.button.button == SDL_BUTTON_LEFT && down) {
                        down = false;
                        StylusSend(Stylus::Release, POINT{ev.button.x / scale, ev.button.y / scale}, nullptr);
                    }
                    break;
                default: break;
            }
        }
        Uint32 now = SDL_GetTicks();
        if (now - lastFrame >= 66) {
            lastFrame = now;
            gdi::Surface frame;
            if (!Capture(&frame, nullptr)) {
                Size s = Current();
                frame = gdi::Surface(s.width, s.height, gdi::kOpaque);
            }
            if (frame.width != texW || frame.height != texH) {
                if (texture) SDL_DestroyTexture(texture);
                texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            frame.width, frame.height);
                texW = frame.width;
                texH = frame.height;
                SDL_SetWindowSize(window, texW * scale, texH * scale);
            }
            if (texture) {
                SDL_UpdateTexture(texture, nullptr, frame.px.data(), frame.width * 4);
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
            }
        }
        SDL_Delay(10);
    }
    if (texture) SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return true;
}

}  // namespace device::screen
