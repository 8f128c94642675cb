// Copyright (c) 2026 The KV Zazo developers
// SPDX-License-Identifier: MIT
// Build tool: writes each image of the tool's Windows icon as a PNG of the hicolor
// theme, OUT/<n>x<n>/apps/NAME.png.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <cstdio>

// Reads every image of an ICO file and writes each square size once, as a PNG under
// OUTDIR/<n>x<n>/apps/NAME.png, printing each path it writes. Images that fail to read, are not
// square, or repeat a size already written are skipped, so the first image of each size is the one
// kept. The exit code is 2 for wrong arguments. It is 1 when the icon cannot be read, a file
// cannot be written, or no image was usable, and 0 otherwise.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: kvzazo-icons ICON.ico OUTDIR NAME\n");
        return 2;
    }
    QImageReader reader(args[1], "ico");
    const int count = reader.imageCount();
    if (count <= 0) {
        std::fprintf(stderr, "kvzazo-icons: cannot read %s: %s\n", qPrintable(args[1]),
                     qPrintable(reader.errorString()));
        return 1;
    }
    QSet<int> written;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i)) {
            break;
        }
        const QImage image = reader.read();
        if (image.isNull() || image.width() != image.height() || written.contains(image.width())) {
            continue;
        }
        const int size = image.width();
        // arg() fills every %2 with the same number, so OUTDIR out and size 48 give
        // out/48x48/apps.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
        const QString file = dir + QLatin1Char('/') + args[3] + QStringLiteral(".png");
        if (!QDir().mkpath(dir) ||
            !image.convertToFormat(QImage::Format_ARGB32).save(file, "PNG")) {
            std::fprintf(stderr, "kvzazo-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
        written.insert(size);
        std::printf("%s\n", qPrintable(file));
    }
    return written.isEmpty() ? 1 : 0;
}
