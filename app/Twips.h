// Sizes and places of the windows are kept in twips, as the forms were drawn;
// this is the one place where they become pixels (15 twips are one pixel at
// 96 dpi).
#pragma once

namespace kv {

inline constexpr int kTwipsPerPixel = 15;

struct TwipsRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TwipsRect&) const = default;
};

// Rounded to the nearest pixel (halves up).
constexpr int TwipsToPixels(int twips) {
    return twips >= 0 ? (twips + kTwipsPerPixel / 2) / kTwipsPerPixel
                      : -((-twips + kTwipsPerPixel / 2) / kTwipsPerPixel);
}

constexpr int PixelsToTwips(int pixels) { return pixels * kTwipsPerPixel; }

}  // namespace kv
