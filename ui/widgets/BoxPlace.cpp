#include "ui/widgets/BoxPlace.h"

#include <cstdlib>

namespace ui {

namespace {

bool empty(const BoxRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// `piece` minus `cut`, as up to four rectangles appended to `out`.
void subtract(const BoxRect& piece, const BoxRect& cut, std::vector<BoxRect>& out) {
    const BoxRect overlap{piece.left > cut.left ? piece.left : cut.left, piece.top > cut.top ? piece.top : cut.top,
                          piece.right < cut.right ? piece.right : cut.right,
                          piece.bottom < cut.bottom ? piece.bottom : cut.bottom};
    if (empty(overlap)) {
        out.push_back(piece);
        return;
    }
    const BoxRect parts[] = {
        {piece.left, piece.top, piece.right, overlap.top},              // above
        {piece.left, overlap.bottom, piece.right, piece.bottom},        // below
        {piece.left, overlap.top, overlap.left, overlap.bottom},        // left
        {overlap.right, overlap.top, piece.right, overlap.bottom},      // right
    };
    for (const BoxRect& p : parts)
        if (!empty(p)) out.push_back(p);
}

BoxRect moved(const BoxRect& r, int dx, int dy) { return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

bool inside(const BoxRect& r, const BoxRect& work) {
    return r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom;
}

}  // namespace

bool partlyUncovered(const BoxRect& area, const std::vector<BoxRect>& covers) {
    if (empty(area)) return false;
    std::vector<BoxRect> left{area};
    for (const BoxRect& cover : covers) {
        std::vector<BoxRect> next;
        for (const BoxRect& piece : left) subtract(piece, cover, next);
        left.swap(next);
        if (left.empty()) return false;
    }
    return true;
}

BoxRect uncoveredBoxPlace(const BoxRect& box, const BoxRect& inner, const std::vector<BoxRect>& covers,
                          const BoxRect& work) {
    if (partlyUncovered(inner, covers)) return box;
    const int midX = (inner.left + inner.right) / 2;
    const int midY = (inner.top + inner.bottom) / 2;
    bool found = false;
    long best = 0;
    BoxRect place = box;
    for (const BoxRect& cover : covers) {
        // The inside's middle on each edge of this window: half of it sticks out there.
        const int shifts[][2] = {{0, cover.top - midY}, {0, cover.bottom - midY},
                                 {cover.left - midX, 0}, {cover.right - midX, 0}};
        for (const auto& s : shifts) {
            const BoxRect candidate = moved(box, s[0], s[1]);
            if (!inside(candidate, work) || !partlyUncovered(moved(inner, s[0], s[1]), covers)) continue;
            const long distance = std::labs(static_cast<long>(s[0])) + std::labs(static_cast<long>(s[1]));
            if (!found || distance < best) {
                found = true;
                best = distance;
                place = candidate;
            }
        }
    }
    return place;
}

}  // namespace ui
