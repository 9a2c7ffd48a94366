// Draws the window icon and the three window-button images into a folder (default: assets).
// The committed images were made with it; run it again after changing the drawing.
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

QImage draw(int size, QColor background, const Drawing& drawing)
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

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    QDir().mkpath(folder);
    const struct {
        const char* name;
        QImage image;
    } images[] = {
        {"Talvenir.jpg", draw(256, Qt::white, icon)},
        {"exit.png", draw(15, Qt::transparent, cross)},
        {"max.png", draw(15, Qt::transparent, square)},
        {"min.png", draw(15, Qt::transparent, bar)},
    };
    for (const auto& [name, image] : images) {
        const QString path = folder + "/" + name;
        if (!image.save(path, nullptr, 95)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
