// Writes a PNG of a rectangle of the X display (a window with its frame),
// through Qt's own screen grab.
//
//     grab_window X Y WIDTH HEIGHT OUTPUT.png
//
// Built and used by tools/screenshots.sh.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: grab_window X Y WIDTH HEIGHT OUTPUT.png\n");
        return 2;
    }
    int place[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool valid = false;
        place[i] = QString::fromLocal8Bit(argv[i + 1]).toInt(&valid);
        if (!valid) {
            std::fprintf(stderr, "grab_window: not a number: %s\n", argv[i + 1]);
            return 2;
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "grab_window: no screen\n");
        return 2;
    }
    // Window 0 is the whole screen; the rectangle is in screen coordinates.
    const QPixmap picture = screen->grabWindow(0, place[0], place[1], place[2], place[3]);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[5]), "PNG")) {
        std::fprintf(stderr, "grab_window: could not write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
