// Draws the window icon and the three window-button images into a folder (default: assets); the
// committed images were made with it, so run it again after changing the drawing. The build runs
// it for the desktop icons that `cmake --install` puts into the icon theme.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&, double size)>;

QImage draw(int size, const QColor& background, const Drawing& drawing)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter, size);
    return image;
}

QPen white_pen(double width)
{
    return QPen(QColor(255, 255, 255, 235), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A speech bubble of sound waves on a blue tile.
void icon(QPainter& p, double s)
{
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    QLinearGradient gradient(0, 0, s, s);
    gradient.setColorAt(0, QColor("#1C86EE"));
    gradient.setColorAt(1, QColor("#232C51"));
    p.fillPath(tile, gradient);
    p.setPen(white_pen(s * 0.07));
    const double centre = s * 0.5;
    const double bars[] = {0.18, 0.34, 0.52, 0.34, 0.18};
    for (int i = 0; i < 5; ++i) {
        const double x = s * (0.26 + 0.12 * i);
        const double half = s * bars[i] / 2;
        p.drawLine(QPointF(x, centre - half), QPointF(x, centre + half));
    }
}

// Window buttons: the glyph is drawn in the middle of the 15 x 15 button.
void cross(QPainter& p, double s)
{
    p.setPen(white_pen(1.6));
    p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.7, s * 0.7));
    p.drawLine(QPointF(s * 0.7, s * 0.3), QPointF(s * 0.3, s * 0.7));
}

void square(QPainter& p, double s)
{
    p.setPen(white_pen(1.4));
    p.drawRect(QRectF(s * 0.3, s * 0.3, s * 0.4, s * 0.4));
}

void bar(QPainter& p, double s)
{
    p.setPen(white_pen(1.6));
    p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
}

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, nullptr, 95))
        return true;
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
}

// The images the window shows.
bool write_window_images(const QString& folder)
{
    const struct {
        const char* name;
        QImage image;
    } images[] = {
        {"Talvenir.jpg", draw(256, Qt::white, icon)},
        {"exit.png", draw(15, Qt::transparent, cross)},
        {"max.png", draw(15, Qt::transparent, square)},
        {"min.png", draw(15, Qt::transparent, bar)},
    };
    for (const auto& [name, image] : images)
        if (!save(image, folder + "/" + name))
            return false;
    return true;
}

// The desktop's icon, <size>.png at each of the icon theme's usual sizes, drawn afresh at each
// size and with transparent corners.
bool write_desktop_icons(const QString& folder)
{
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        if (!save(draw(size, Qt::transparent, icon), folder + "/" + QString::number(size) + ".png"))
            return false;
    return true;
}

}  // namespace

// talvenir-make-assets [FOLDER]: the window's images (default folder: assets);
// talvenir-make-assets --icons FOLDER: the desktop icons.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const bool icons = argc > 2 && QByteArray(argv[1]) == "--icons";
    const QString folder = QString::fromLocal8Bit(icons ? argv[2] : argc > 1 ? argv[1] : "assets");
    QDir().mkpath(folder);
    return (icons ? write_desktop_icons(folder) : write_window_images(folder)) ? 0 : 1;
}
