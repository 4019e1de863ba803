/*
 * Turns the compiled-in XPM into a Windows icon. ReadPicture decodes its text into 32-bit pixels,
 * MakeIcon copies them into a bitmap and has Windows build the icon from it, and HamburgerIcon
 * keeps the handle. Picture data that cannot be read, or a bitmap that is refused, ends in
 * nullptr.
 */
#include "app/HamburgerIcon_win32.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
#include "app/resources/hamburger.xpm"
}  // namespace

namespace kv {

namespace {

// The XPM's pixels as BGRA; transparent where the picture has "None".
bool ReadPicture(int& width, int& height, std::vector<uint32_t>& pixels) {
    int colours = 0;
    int perPixel = 0;
    // The first string holds width, height, number of colours and characters per pixel; only one
    // character per pixel is handled, as the palette is keyed by a single char.
    if (std::sscanf(hamburger[0], "%d %d %d %d", &width, &height, &colours, &perPixel) != 4 ||
        width <= 0 || height <= 0 || perPixel != 1)
        return false;
    std::map<char, uint32_t> palette;
    for (int i = 1; i <= colours; ++i) {
        const char* line = hamburger[i];
        const char key = line[0];
        // Searches behind the key, so that a key that is itself the letter c is not taken for the
        // colour marker.
        const char* value = std::strstr(line + 1, "c ");
        if (value == nullptr) return false;
        value += 2;
        unsigned rgb = 0;
        // "#FF8000" becomes 0xFFFF8000, opaque; a value that is no hex number, such as None,
        // becomes 0, fully transparent.
        if (value[0] == '#' && std::sscanf(value + 1, "%6x", &rgb) == 1) {
            palette[key] = 0xFF000000u | rgb;
        } else {
            palette[key] = 0;
        }
    }
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
        // Rows follow the header and the colour lines: with 5 colours, row 0 is hamburger[6].
        const char* row = hamburger[1 + colours + y];
        // A row shorter than the width leaves its remaining pixels at 0, transparent.
        for (int x = 0; x < width && row[x] != '\0'; ++x) {
            auto found = palette.find(row[x]);
            if (found != palette.end())
                pixels[static_cast<size_t>(y * width + x)] = found->second;
        }
    }
    return true;
}

HICON MakeIcon() {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    if (!ReadPicture(width, height, pixels)) return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    header.bV5Height = -height;  // top row first, as the picture has it
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                        DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (colour == nullptr) return nullptr;
    // Rows of 32-bit pixels need no padding, so the whole picture goes over in one copy.
    std::memcpy(bits, pixels.data(), pixels.size() * sizeof(uint32_t));
    // The alpha channel decides; the mask only has to be there.
    const std::vector<uint8_t> clear(static_cast<size_t>((width + 15) / 16 * 2 * height), 0);
    // Rows of a one-bit bitmap are padded to 16 bits: width 32 gives 2 words, so 4 bytes a row and
    // 128 bytes for height 32.
    HBITMAP mask = ::CreateBitmap(width, height, 1, 1, clear.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    // The icon gets copies of both bitmaps, so they are deleted below whether or not it was made.
    HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    return icon;
}

}  // namespace

void* HamburgerIcon() {
    // Made at the first call; a nullptr is kept too, with no second try. Callers share the one
    // handle, so none of them may destroy it.
    static HICON icon = MakeIcon();
    return icon;
}

}  // namespace kv
