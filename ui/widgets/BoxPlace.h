// Where a message box goes so that some of it lies outside every other window of its
// program. Under Wine (8, X11) a top-level window lying wholly inside another window of
// its own process is never shown on the screen: its X window stays black, whatever the
// styles of either window or the X11 driver's settings. One that sticks out of that
// window is drawn, even where the rest of it lies over another window of the process, and
// so is one over a window of another process. The box is kept partly outside all of the
// program's windows together, which is more than that needs but holds wherever they stand.
#pragma once

#include <vector>

namespace ui {

struct BoxRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Whether some of `area` lies outside every rectangle of `covers`.
bool partlyUncovered(const BoxRect& area, const std::vector<BoxRect>& covers);

// The top-left corner for the box whose window is `box` and whose inside (client area) is
// `inside`, both in screen coordinates: where it is when part of its inside already lies
// outside `covers`; otherwise the nearest place, inside `work`, at which half of its
// inside sticks out over an edge of one of `covers` (and so out of all of them); where
// it is when no such place exists.
BoxRect uncoveredBoxPlace(const BoxRect& box, const BoxRect& inside, const std::vector<BoxRect>& covers,
                          const BoxRect& work);

}  // namespace ui
