// Notification bubbles on the composed screen: where the parts of the
// bubble on top lie, drawing them, and the stylus and keys on them.
#pragma once

#include <string>
#include <vector>

#include "device_screen.h"
#include "device_tray.h"

namespace device::screen {

// The bubble on top, laid out for the screen, with what the user has done
// in it so far. The older bubbles only peek out below it.
struct BubbleLayout {
    bool shown = false;
    tray::Notification n;
    tray::HtmlDocument doc;
    tray::BubbleState state;
    RECT box{}, titleBar{};
    std::vector<RECT> older;  // the older bubbles' boxes, oldest first

    struct Word {
        RECT r{};
        std::wstring text;
        bool bold = false;
        bool link = false;
    };
    std::vector<Word> words;

    struct Choice {
        BubbleTarget::Kind kind = BubbleTarget::Radio;
        int form = -1, field = -1, option = -1;  // a radio
        int link = -1;                           // a link
        RECT hit{};                              // where a tap takes it
        RECT mark{};                             // the radio's circle
        std::wstring label;
        bool checked = false;
    };
    std::vector<Choice> choices;  // in the order the keys go through them
    int focus = -1;               // the choice the keys have reached

    RECT bar{};  // the soft keys, over the menu bar's place
    RECT keys[2]{};
    tray::SoftKeyView keyView[2];

    struct Row {
        RECT r{};
        std::wstring text;
        UINT command = 0;
        bool selectable = false;
        bool separator = false;
    };
    RECT menuBox{};
    std::vector<Row> rows;  // the open soft key's menu, when one is open
};

BubbleLayout LayoutBubbles(int width, int height);

// Draws the bubbles, the newest on top, over the screen.
void DrawBubbles(gdi::Surface* screen);

// The stylus and the keys on the bubble on top. True when the bubble took
// the event; false leaves it to the windows.
bool BubbleStylus(Stylus kind, POINT pt);
bool BubbleKey(Key key);
// Whether a bubble is up, for input that finds no program in front.
bool BubbleShown();

}  // namespace device::screen
