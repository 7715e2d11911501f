// The button and label images compiled into the program (assets/img) are
// what make_button_images draws. Run over a copy of the checked-in folder,
// the tool leaves every file as it stands, also where this processor's
// raster code rounds an antialiased edge a level off the one that drew the
// file; a file that no longer holds its drawing, or is missing, is drawn
// afresh.
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

const QString kImages = QStringLiteral(KRM_ASSETS_DIR "/img");

// The largest difference of a channel between two images of one size; 256
// when they cannot be compared.
int largestDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.isNull() || x.size() != y.size())
        return 256;
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            for (const int shift : {0, 8, 16, 24})
                largest = std::max(largest,
                                   std::abs(int((p[col] >> shift) & 0xff) - int((q[col] >> shift) & 0xff)));
        }
    }
    return largest;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ButtonImages, TheToolLeavesTheCheckedInImagesAsTheyStandAndDrawsWhatDiffers)
{
    const QStringList names = QDir(kImages).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), 8);
    testutil::TempDir dir;
    const QString copy = dir.path("img");
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const QString& name : names)
        ASSERT_TRUE(QFile::copy(kImages + "/" + name, copy + "/" + name));

    // Damage to three of the copies: a level off at one pixel (as another
    // processor draws it), a pixel of another colour, and a missing file.
    struct Row {
        const char* what;
        QString name;
        int change;  // added to one pixel's red; 0: the file is removed
        bool drawnAfresh;
    };
    const Row rows[] = {
        {"a level off at one pixel", "btn_play.png", 1, false},
        {"a pixel of another colour", "tempo.png", 90, true},
        {"a missing file", "icon36.png", 0, true},
    };
    for (const Row& row : rows) {
        const QString path = copy + "/" + row.name;
        if (row.change == 0) {
            ASSERT_TRUE(QFile::remove(path));
            continue;
        }
        QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        const QPoint at(image.width() / 2, image.height() / 2);
        const QRgb was = image.pixel(at);
        image.setPixel(at, qRgba((qRed(was) + row.change) % 256, qGreen(was), qBlue(was), qAlpha(was)));
        ASSERT_TRUE(image.save(path, "PNG"));
    }
    QMap<QString, QByteArray> before;
    for (const QString& name : names)
        before[name] = bytesOf(copy + "/" + name);

    QProcess tool;
    tool.start(QStringLiteral(KRM_MAKE_BUTTON_IMAGES), {copy});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = copy + "/" + name;
        const Row* damaged = nullptr;
        for (const Row& row : rows)
            damaged = row.name == name ? &row : damaged;
        if (damaged && damaged->drawnAfresh) {
            SCOPED_TRACE(damaged->what);
            EXPECT_LE(largestDifference(QImage(path), QImage(kImages + "/" + name)), 1) << "drawn afresh";
        } else {
            EXPECT_EQ(bytesOf(path), before[name]) << "left as it stands";
        }
    }
}

}  // namespace
