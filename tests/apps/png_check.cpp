// Checks a screenshot for the hosts' tests:
//   vesker_test_pngcheck FILE WIDTHxHEIGHT
// Exits 0 when FILE is a picture of that size that is not blank: besides its
// most common colour (the background) it holds at least 2% other pixels and
// some dark ones (text, lines). Otherwise prints the problem and exits 1.
#include <QColor>
#include <QHash>
#include <QImage>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc != 3 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: vesker_test_pngcheck FILE WIDTHxHEIGHT\n");
        return 2;
    }
    const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        std::fprintf(stderr, "%s: not a picture (or missing)\n", argv[1]);
        return 1;
    }
    if (image.width() != width || image.height() != height) {
        std::fprintf(stderr, "%s: %dx%d, expected %dx%d\n", argv[1], image.width(), image.height(), width, height);
        return 1;
    }
    QHash<QRgb, long> counts;
    long dark = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb p = image.pixel(x, y);
            ++counts[p];
            if (qGray(p) < 80) ++dark;
        }
    long most = 0;
    for (long c : counts) most = std::max(most, c);
    const long total = long(width) * height, other = total - most;
    if (other * 50 < total || dark < 50) {
        std::fprintf(stderr, "%s: looks blank (%ld of %ld pixels differ from the background, %ld dark)\n", argv[1],
                     other, total, dark);
        return 1;
    }
    return 0;
}
