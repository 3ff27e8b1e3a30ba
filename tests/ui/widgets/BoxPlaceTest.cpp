// Where a message box goes so that part of it lies outside the program's other windows.
#include <gtest/gtest.h>

#include <vector>

#include "ui/widgets/BoxPlace.h"

using ui::BoxRect;

namespace {

BoxRect at(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

TEST(BoxPlace, PartlyUncoveredAgainstEveryCover) {
    const BoxRect area = at(100, 100, 50, 20);
    struct Case {
        const char* name;
        std::vector<BoxRect> covers;
        bool uncovered;
    };
    const Case cases[] = {
        {"no window", {}, true},
        {"inside one window", {at(0, 0, 400, 300)}, false},
        {"one pixel out on the right", {at(0, 0, 149, 300)}, true},
        {"inside two windows side by side", {at(0, 0, 120, 300), at(120, 0, 200, 300)}, false},
        {"a gap between two windows", {at(0, 0, 120, 300), at(121, 0, 200, 300)}, true},
        {"inside two windows one above the other", {at(0, 0, 400, 110), at(0, 110, 400, 100)}, false},
        {"a window beside it", {at(300, 0, 100, 300)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.uncovered, ui::partlyUncovered(area, c.covers));
    }
    EXPECT_FALSE(ui::partlyUncovered(at(10, 10, 0, 5), {}));   // nothing to show
}

// A box 259 x 105 (inside 253 x 80 below a 22-pixel caption) over a window 458 x 334,
// both in the middle of a 1280 x 1024 screen, as the tray's boxes come up.
TEST(BoxPlace, ABoxWhollyInsideMovesTheLeastToHalfStickOut) {
    const BoxRect work = at(0, 0, 1280, 1024);
    const BoxRect box = at(510, 459, 259, 105);
    const BoxRect inner = at(513, 481, 253, 80);
    struct Case {
        const char* name;
        std::vector<BoxRect> covers;
        BoxRect expected;
    };
    const Case cases[] = {
        {"already out on the left", {at(520, 300, 400, 400)}, box},
        {"main window: the nearer bottom edge", {at(411, 345, 458, 334)}, at(510, 617, 259, 105)},
        {"near its top edge", {at(300, 470, 700, 300)}, at(510, 408, 259, 105)},
        {"two windows, one below the other: not onto the lower one, out over the upper one's top",
         {at(411, 345, 458, 334), at(411, 679, 606, 262)}, at(510, 283, 259, 105)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoxRect got = ui::uncoveredBoxPlace(box, inner, c.covers, work);
        EXPECT_EQ(c.expected.left, got.left);
        EXPECT_EQ(c.expected.top, got.top);
        EXPECT_EQ(c.expected.right, got.right);
        EXPECT_EQ(c.expected.bottom, got.bottom);
        const int dx = got.left - box.left, dy = got.top - box.top;
        EXPECT_TRUE(ui::partlyUncovered({inner.left + dx, inner.top + dy, inner.right + dx, inner.bottom + dy},
                                        c.covers));
    }
}

TEST(BoxPlace, StaysInsideTheWorkAreaOrWhereItIs) {
    const BoxRect box = at(10, 10, 100, 50);
    const BoxRect inner = at(13, 32, 94, 25);
    // A window filling the work area: no place out of it inside the work area.
    const BoxRect work = at(0, 0, 800, 600);
    EXPECT_EQ(box.top, ui::uncoveredBoxPlace(box, inner, {work}, work).top);
    EXPECT_EQ(box.left, ui::uncoveredBoxPlace(box, inner, {work}, work).left);
    // A window at the top of the work area: out over its bottom edge, not above the screen.
    const BoxRect got = ui::uncoveredBoxPlace(box, inner, {at(0, 0, 300, 200)}, work);
    EXPECT_EQ(10, got.left);
    EXPECT_EQ(200 - (inner.top + inner.bottom) / 2 + box.top, got.top);
}

}  // namespace
