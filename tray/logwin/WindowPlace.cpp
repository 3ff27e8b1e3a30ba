#include "tray/logwin/WindowPlace.h"

namespace {

int keepInside(int start, int size, int low, int high) {
    if (start + size > high) start = high - size;
    if (start < low) start = low;
    return start;
}

}  // namespace

PlacePoint messageWindowOrigin(const PlaceRect& main, int width, int height, const PlaceRect& work) {
    PlacePoint at;
    at.x = keepInside(main.left, width, work.left, work.right);
    at.y = keepInside(main.bottom, height, work.top, work.bottom);
    return at;
}
