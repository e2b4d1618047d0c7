// The live window: the device screen in an SDL2 window on the host's
// display, the mouse acting as the stylus.
#include <cstdlib>

#include "device_screen.h"
#include "sdl_api.h"

namespace device::screen {

bool RunLiveWindow(int scale, std::string* error) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        if (error) *error = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
        return false;
    }
    if (scale < 1 || scale > 8) scale = 2;
    const SdlApi* sdl = LoadSdl(error);
    if (sdl == nullptr) return false;
    if (sdl->Init(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("cannot open the display: ") + sdl->GetError();
        return false;
    }
    Size size = Current();
    SDL_Window* window = sdl->CreateWindow("Device screen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                           size.width * scale, size.height * scale, 0);
    SDL_Renderer* renderer = window ? sdl->CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr) {
        if (error) *error = std::string("cannot open a window: ") + sdl->GetError();
        if (window) sdl->DestroyWindow(window);
        sdl->Quit();
        return false;
    }
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    bool down = false;
    bool running = true;
    Uint32 lastFrame = 0;
    while (running) {
        SDL_Event ev;
        while (sdl->PollEvent(&ev)) {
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
        Uint32 now = sdl->GetTicks();
        if (now - lastFrame >= 66) {
            lastFrame = now;
            gdi::Surface frame;
            if (!Capture(&frame, nullptr)) {
                Size s = Current();
                frame = gdi::Surface(s.width, s.height, gdi::kOpaque);
            }
            if (frame.width != texW || frame.height != texH) {
                if (texture) sdl->DestroyTexture(texture);
                texture = sdl->CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             frame.width, frame.height);
                texW = frame.width;
                texH = frame.height;
                sdl->SetWindowSize(window, texW * scale, texH * scale);
            }
            if (texture) {
                sdl->UpdateTexture(texture, nullptr, frame.px.data(), frame.width * 4);
                sdl->RenderClear(renderer);
                sdl->RenderCopy(renderer, texture, nullptr, nullptr);
                sdl->RenderPresent(renderer);
            }
        }
        sdl->Delay(10);
    }
    if (texture) sdl->DestroyTexture(texture);
    sdl->DestroyRenderer(renderer);
    sdl->DestroyWindow(window);
    sdl->Quit();
    return true;
}

}  // namespace device::screen
