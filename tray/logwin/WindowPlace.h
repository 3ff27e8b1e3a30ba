// Where the message window goes when it is shown: its top at the main window's bottom
// whenever it fits there, the whole window inside the work area of the screen.
#pragma once

struct PlaceRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct PlacePoint {
    int x = 0;
    int y = 0;
};

// The top-left corner for a window of `width` x `height`: under `main` (left edges
// aligned, top at its bottom) and then moved as little as needed to lie inside `work`
// (its left and top edges win when the window is larger than the work area).
PlacePoint messageWindowOrigin(const PlaceRect& main, int width, int height, const PlaceRect& work);
