// The Qt side of Twips.h: a place in twips as a widget's pixel rectangle.
#pragma once

#include <QRect>

#include "app/Twips.h"

namespace kv {

inline QRect PixelRect(const TwipsRect& place) {
    return QRect(TwipsToPixels(place.Left), TwipsToPixels(place.Top), TwipsToPixels(place.Width),
                 TwipsToPixels(place.Height));
}

}  // namespace kv
