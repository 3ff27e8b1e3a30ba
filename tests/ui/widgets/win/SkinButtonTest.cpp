// The skinned button painted into memory bitmaps and compared pixel by pixel, and driven
// with mouse and keyboard messages (under Xvfb).
#include "ui/widgets/win/SkinButton.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/win/GuiTestKit.h"
#include "ui/widgets/win/Form.h"

namespace {

class HostForm : public ui::Form {
public:
    HostForm() : Form("CorvaneSkinButtonTestForm", "Botões", 360, 120) {}
};

// A 32-bit top-down image whose pixels can be read and written.
class Image {
public:
    Image(int width, int height) : width_(width), height_(height) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<uint32_t*>(bits);
    }
    ~Image() {
        if (bitmap_) DeleteObject(bitmap_);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    HBITMAP bitmap() const { return bitmap_; }
    int width() const { return width_; }
    int height() const { return height_; }
    COLORREF at(int x, int y) const {
        GdiFlush();
        const uint32_t v = bits_[y * width_ + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    void set(int x, int y, COLORREF c) {
        GdiFlush();
        bits_[y * width_ + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    void fill(COLORREF c) {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                set(x, y, c);
    }

private:
    int width_, height_;
    HBITMAP bitmap_ = nullptr;
    uint32_t* bits_ = nullptr;
};

const COLORREF kBackground = RGB(255, 0, 255);

// Paints the button into a fresh image of its size, over the background colour.
void paintInto(ui::TSkinButton& button, Image& image) {
    image.fill(kBackground);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image.bitmap());
    button.Paint(dc);
    SelectObject(dc, old);
    DeleteDC(dc);
}

// The test strip: every pixel of glyph g, column c, row r has a colour of its own.
constexpr int kGlyphWidth = 12;
constexpr int kGlyphHeight = 10;
COLORREF stripColour(int glyph, int column, int row) {
    return RGB(20 + 60 * glyph, 5 + 10 * column, 100 + 5 * row);
}

void drawStrip(Image& strip, int glyphs) {
    for (int g = 0; g < glyphs; ++g)
        for (int c = 0; c < kGlyphWidth; ++c)
            for (int r = 0; r < kGlyphHeight; ++r)
                strip.set(g * kGlyphWidth + c, r, stripColour(g, c, r));
}

class SkinButton : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(form.create(nullptr, 0)); }

    // A button of the given size with the test strip of `glyphs` glyphs and no caption.
    void makeButton(ui::TSkinButton& button, int width, int height, int glyphs, int x = 10) {
        ASSERT_TRUE(button.create(form.handle(), 200, x, 10, width, height));
        Image strip(kGlyphWidth * glyphs, kGlyphHeight);
        drawStrip(strip, glyphs);
        ASSERT_TRUE(button.SetBitmap(strip.bitmap()));
        button.SetNumGlyphs(glyphs);
    }
    static void send(const ui::TSkinButton& b, UINT message, WPARAM w, int x, int y) {
        SendMessageA(b.handle(), message, w, MAKELPARAM(x, y));
    }

    HostForm form;
};

// Checks the painted glyph area against glyph `glyph` of the strip: ends copied unchanged,
// the middle filled with the glyph's middle column. Returns the first mismatch.
std::string glyphMismatch(const Image& image, int glyph, int glyphWidth = kGlyphWidth) {
    const int half = glyphWidth / 2;
    const int w = image.width();
    for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < w; ++x) {
            int column;
            if (x < half) {
                column = x;
            } else if (x >= w - half) {
                column = glyphWidth - (w - x);
            } else {
                column = half - 1;
            }
            // A glyph wider than the strip's glyphs spans several of them.
            const int g = glyph + column / kGlyphWidth;
            const COLORREF want = stripColour(g, column % kGlyphWidth, y);
            if (image.at(x, y) != want)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       std::to_string(image.at(x, y)) + ", not " + std::to_string(want);
        }
    }
    return "";
}

// Which glyph is drawn in each state: pressed and Down take the second; hovering takes the
// third only in a strip of three.
enum class State { Normal, Hover, Pressed, Down, HoverThenPressed };

struct GlyphCase {
    int glyphs;
    State state;
    int width;
    int expectedGlyph;
    const char* name;
};

void PrintTo(const GlyphCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinButtonGlyph : public SkinButton, public ::testing::WithParamInterface<GlyphCase> {};

TEST_P(SkinButtonGlyph, DrawsTheStatesGlyphWithItsEndsUnchangedAndItsMiddleStretched) {
    const GlyphCase& c = GetParam();
    ui::TSkinButton button;
    makeButton(button, c.width, kGlyphHeight, c.glyphs);
    switch (c.state) {
        case State::Normal:
            break;
        case State::Hover:
            send(button, WM_MOUSEMOVE, 0, 3, 3);
            ASSERT_TRUE(button.hover());
            break;
        case State::Pressed:
            send(button, WM_LBUTTONDOWN, MK_LBUTTON, 3, 3);
            ASSERT_TRUE(button.pressed());
            break;
        case State::Down:
            button.SetFDown(true);
            break;
        case State::HoverThenPressed:
            send(button, WM_MOUSEMOVE, 0, 3, 3);
            send(button, WM_LBUTTONDOWN, MK_LBUTTON, 3, 3);
            send(button, WM_MOUSEMOVE, MK_LBUTTON, 4, 3);  // hovering again while pressed
            ASSERT_TRUE(button.hover() && button.pressed());
            break;
    }
    Image image(c.width, kGlyphHeight);
    paintInto(button, image);
    EXPECT_EQ(glyphMismatch(image, c.expectedGlyph), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkinButtonGlyph,
    ::testing::Values(GlyphCase{2, State::Normal, 40, 0, "NormalWider"},
                      GlyphCase{2, State::Normal, kGlyphWidth, 0, "NormalGlyphWide"},
                      GlyphCase{2, State::Hover, 40, 0, "HoverKeepsTheGlyphWithTwo"},
                      GlyphCase{3, State::Hover, 40, 2, "HoverTakesTheThirdWithThree"},
                      GlyphCase{2, State::Pressed, 40, 1, "Pressed"},
                      GlyphCase{3, State::Pressed, 40, 1, "PressedWithThree"},
                      GlyphCase{2, State::Down, 40, 1, "Down"},
                      GlyphCase{3, State::Down, 40, 1, "DownWithThree"},
                      GlyphCase{3, State::HoverThenPressed, 40, 1, "PressedWinsOverHover"}),
    [](const ::testing::TestParamInfo<GlyphCase>& info) { return std::string(info.param.name); });

// A strip said to hold no glyphs is one glyph (the glyph width is the strip's width
// divided by the count).
TEST_F(SkinButton, NoGlyphsIsTakenAsOne) {
    ui::TSkinButton button;
    makeButton(button, 60, kGlyphHeight, 2);
    button.SetNumGlyphs(0);
    EXPECT_EQ(button.NumGlyphs(), 1);
    Image image(60, kGlyphHeight);
    paintInto(button, image);
    EXPECT_EQ(glyphMismatch(image, 0, 2 * kGlyphWidth), "");
}

// The caption: its shadow one pixel below in ColorShadow, the text over it in the font's
// colour, ColorHover while hovered, ColorInctive while disabled.
struct CaptionCase {
    State state;
    bool enabled;
    COLORREF textColour;
    const char* name;
};

void PrintTo(const CaptionCase& c, std::ostream* os) {
    *os << c.name;
}

class SkinButtonCaption : public SkinButton, public ::testing::WithParamInterface<CaptionCase> {};

const COLORREF kFontColour = RGB(0, 160, 0);

LOGFONTA sharpFont() {
    LOGFONTA f{};
    f.lfHeight = -13;
    f.lfWeight = FW_BOLD;
    f.lfQuality = NONANTIALIASED_QUALITY;
    lstrcpyA(f.lfFaceName, "Tahoma");
    return f;
}

TEST_P(SkinButtonCaption, DrawsTheShadowBelowAndTheTextInTheStatesColour) {
    const CaptionCase& c = GetParam();
    ui::TSkinButton button;
    ASSERT_TRUE(button.create(form.handle(), 201, 10, 10, 60, 24));
    ASSERT_TRUE(button.SetFont(sharpFont(), kFontColour));
    button.MySetCaption("Ok");
    EXPECT_STREQ(button.MyGetCaption().c_str(), "Ok");
    if (c.state == State::Hover) send(button, WM_MOUSEMOVE, 0, 3, 3);
    button.SetEnabled(c.enabled);
    Image image(60, 24);
    paintInto(button, image);
    int text = 0, shadow = 0, minX = 60, maxX = -1;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 60; ++x) {
            const COLORREF p = image.at(x, y);
            ASSERT_TRUE(p == kBackground || p == c.textColour || p == RGB(255, 255, 255))
                << x << "," << y << " " << p;
            if (p == kBackground) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            if (p == c.textColour) {
                ++text;
                // The shadow was drawn one pixel below before the text.
                const COLORREF below = y + 1 < 24 ? image.at(x, y + 1) : kBackground;
                EXPECT_TRUE(below == c.textColour || below == RGB(255, 255, 255)) << x << "," << y;
            } else {
                ++shadow;
            }
        }
    }
    EXPECT_GT(text, 10);
    EXPECT_GT(shadow, 0);
    // Centred when no position is given.
    EXPECT_LE(std::abs(minX - (59 - maxX)), 2) << minX << " " << maxX;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkinButtonCaption,
    ::testing::Values(CaptionCase{State::Normal, true, kFontColour, "Normal"},
                      CaptionCase{State::Hover, true, RGB(0, 0, 128), "Hover"},
                      CaptionCase{State::Normal, false, RGB(128, 128, 128), "Disabled"},
                      CaptionCase{State::Hover, false, RGB(128, 128, 128), "DisabledWinsOverHover"}),
    [](const ::testing::TestParamInfo<CaptionCase>& info) { return std::string(info.param.name); });

TEST_F(SkinButton, CaptionGoesWhereTextPosPutsItInTheColoursSet) {
    ui::TSkinButton button;
    ASSERT_TRUE(button.create(form.handle(), 201, 10, 10, 80, 24));
    ASSERT_TRUE(button.SetFont(sharpFont(), kFontColour));
    button.MySetCaption("Ok");
    button.SetTextPosX(0);
    button.SetTextPosY(0);
    button.SetColorShadow(RGB(1, 2, 3));
    Image image(80, 24);
    paintInto(button, image);
    int minX = 80, minTextY = 24, minShadowY = 24;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 80; ++x) {
            const COLORREF p = image.at(x, y);
            if (p == kBackground) continue;
            ASSERT_TRUE(p == kFontColour || p == RGB(1, 2, 3)) << p;
            minX = std::min(minX, x);
            if (p == kFontColour) minTextY = std::min(minTextY, y);
            if (p == RGB(1, 2, 3)) minShadowY = std::min(minShadowY, y);
        }
    }
    EXPECT_LT(minX, 4);
    EXPECT_LT(minTextY, 6);
    EXPECT_EQ(minShadowY, minTextY + 1);
}

TEST_F(SkinButton, FocusDrawsTheFocusRectangleTwoPixelsIn) {
    ui::TSkinButton button;
    makeButton(button, 40, 20, 2);
    form.show();
    Image unfocused(40, 20), focused(40, 20);
    paintInto(button, unfocused);
    SetFocus(button.handle());
    ASSERT_EQ(GetFocus(), button.handle());
    paintInto(button, focused);
    int changed = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (focused.at(x, y) == unfocused.at(x, y)) continue;
            ++changed;
            const bool onOutline =
                ((y == 2 || y == 17) && x >= 2 && x <= 37) || ((x == 2 || x == 37) && y >= 2 && y <= 17);
            EXPECT_TRUE(onOutline) << x << "," << y;
        }
    }
    EXPECT_GT(changed, 20);
    SetFocus(form.handle());
}

// Mouse: a left release inside after a press clicks; one outside does not, and leaves the
// button released and hovered until the mouse moves outside.
TEST_F(SkinButton, LeftReleaseInsideClicksAndOneOutsideOnlyReleases) {
    ui::TSkinButton button;
    makeButton(button, 40, 20, 2);
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };

    send(button, WM_MOUSEMOVE, 0, 5, 5);
    EXPECT_TRUE(button.hover());
    EXPECT_EQ(GetCapture(), button.handle());
    send(button, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    EXPECT_TRUE(button.pressed());
    EXPECT_FALSE(button.hover());
    send(button, WM_LBUTTONUP, 0, 5, 5);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.pressed());
    EXPECT_TRUE(button.hover());
    EXPECT_NE(GetCapture(), button.handle());

    send(button, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    send(button, WM_MOUSEMOVE, MK_LBUTTON, 60, 5);  // dragged out: still held
    EXPECT_TRUE(button.pressed());
    EXPECT_FALSE(button.hover());
    EXPECT_EQ(GetCapture(), button.handle());
    send(button, WM_LBUTTONUP, 0, 60, 5);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.pressed());
    EXPECT_TRUE(button.hover());
    send(button, WM_MOUSEMOVE, 0, 60, 5);
    EXPECT_FALSE(button.hover());

    // With Shift, Ctrl or Alt, or another button, nothing is pressed.
    send(button, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 5, 5);
    EXPECT_FALSE(button.pressed());
    send(button, WM_RBUTTONDOWN, MK_RBUTTON, 5, 5);
    EXPECT_FALSE(button.pressed());
    send(button, WM_RBUTTONUP, 0, 5, 5);
    EXPECT_EQ(clicks, 1);
    // The edges belong to the button for hovering (x == width counts as over it).
    send(button, WM_MOUSEMOVE, 0, 40, 20);
    EXPECT_TRUE(button.hover());
    send(button, WM_MOUSEMOVE, 0, 41, 20);
    EXPECT_FALSE(button.hover());
}

// Keyboard: Enter clicks at once; space presses on the way down and clicks on the way up;
// losing the focus lets go without a click.
TEST_F(SkinButton, EnterAndSpaceClick) {
    ui::TSkinButton button;
    makeButton(button, 40, 20, 2);
    form.show();
    int clicks = 0;
    std::vector<WORD> keys;
    button.OnClick = [&] { ++clicks; };
    button.OnKeyDown = [&](WORD key) { keys.push_back(key); };
    SetFocus(button.handle());

    // Through the form's dialog navigation, as the message loop hands keys on.
    MSG enter{};
    enter.hwnd = button.handle();
    enter.message = WM_KEYDOWN;
    enter.wParam = VK_RETURN;
    ASSERT_TRUE(IsDialogMessageA(form.handle(), &enter));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.pressed());

    SendMessageA(button.handle(), WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(button.pressed());
    EXPECT_EQ(clicks, 1);
    SendMessageA(button.handle(), WM_KEYUP, VK_SPACE, 0);
    EXPECT_FALSE(button.pressed());
    EXPECT_EQ(clicks, 2);
    SendMessageA(button.handle(), WM_KEYUP, VK_SPACE, 0);  // not pressed: nothing
    EXPECT_EQ(clicks, 2);

    SendMessageA(button.handle(), WM_KEYDOWN, VK_SPACE, 0);
    SetFocus(form.handle());
    EXPECT_FALSE(button.pressed());
    SendMessageA(button.handle(), WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(keys, (std::vector<WORD>{VK_RETURN, VK_SPACE, VK_SPACE}));
}

TEST_F(SkinButton, BackgroundIsNeverErased) {
    ui::TSkinButton button;
    makeButton(button, 40, 20, 2);
    HDC dc = GetDC(button.handle());
    EXPECT_EQ(SendMessageA(button.handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    ReleaseDC(button.handle(), dc);
}

// A strip that looks like a button: normal, pressed and hover glyphs.
void drawPictureStrip(Image& strip) {
    const COLORREF faces[3][2] = {{RGB(236, 236, 236), RGB(200, 200, 200)},
                                  {RGB(170, 170, 170), RGB(210, 210, 210)},
                                  {RGB(225, 238, 252), RGB(170, 200, 235)}};
    const int w = strip.width() / 3, h = strip.height();
    for (int g = 0; g < 3; ++g) {
        for (int c = 0; c < w; ++c) {
            for (int r = 0; r < h; ++r) {
                const bool border = c == 0 || c == w - 1 || r == 0 || r == h - 1;
                const COLORREF top = faces[g][0], bottom = faces[g][1];
                const COLORREF face = RGB(GetRValue(top) + (GetRValue(bottom) - GetRValue(top)) * r / h,
                                          GetGValue(top) + (GetGValue(bottom) - GetGValue(top)) * r / h,
                                          GetBValue(top) + (GetBValue(bottom) - GetBValue(top)) * r / h);
                strip.set(g * w + c, r, border ? RGB(90, 90, 110) : face);
            }
        }
    }
}

TEST_F(SkinButton, PictureOfTheStates) {
    Image strip(3 * 16, 24);
    drawPictureStrip(strip);
    const char* captions[] = {"Normal", "Sobre", "Pressionado", "Down", "Inativo", "Foco"};
    ui::TSkinButton buttons[6];
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(
            buttons[i].create(form.handle(), 300 + i, 10 + (i % 3) * 115, 20 + (i / 3) * 45, 105, 24));
        ASSERT_TRUE(buttons[i].SetBitmap(strip.bitmap()));
        buttons[i].SetNumGlyphs(3);
        buttons[i].SetColorShadow(RGB(255, 255, 255));
        buttons[i].MySetCaption(captions[i]);
    }
    form.show();
    send(buttons[1], WM_MOUSEMOVE, 0, 5, 5);
    ReleaseCapture();
    send(buttons[2], WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    ReleaseCapture();
    buttons[3].SetFDown(true);
    buttons[4].SetEnabled(false);
    SetFocus(buttons[5].handle());
    EXPECT_TRUE(guitest::saveWindowPicture(
        form.handle(), guitest::pictureFolder(CV_BINARY_DIR) + "\\skin_button_states.bmp"));
    EXPECT_TRUE(buttons[1].hover());
    EXPECT_TRUE(buttons[2].pressed());
}

}  // namespace
