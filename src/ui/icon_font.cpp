#include "icon_font.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <array>
#include <optional>
#include <utility>

// The font lives in this static library; naming its resource here makes the linker keep it
// and registers it before first use, in the program and in every test alike.
// (Q_INIT_RESOURCE must stand outside any namespace.)
static void register_icon_font_resource()
{
    Q_INIT_RESOURCE(icon_font);
}

namespace fa {
namespace {

constexpr std::array<std::pair<const char*, char16_t>, 7> glyphs{{
    {"fa.cog", 0xf013},
    {"fa.hand-o-right", 0xf0a4},
    {"fa.download", 0xf019},
    {"fa.comment", 0xf075},
    {"fa.star", 0xf005},
    {"fa.question", 0xf128},
    {"fa.key", 0xf084},
}};

std::optional<QChar> glyph(const QString& name)
{
    for (const auto& [glyph_name, code] : glyphs)
        if (name == QLatin1String(glyph_name))
            return QChar(code);
    return std::nullopt;
}

// Empty when the font could not be loaded; the fallback font then draws what it can.
QString family()
{
    static const QString loaded = [] {
        register_icon_font_resource();
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/fontawesome-webfont.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return loaded;
}

// Draws the glyph afresh for every size, so the icon stays sharp in any button.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(QChar glyph, QColor color) : glyph_(glyph), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        QFont font(family());
        font.setPixelSize(qRound(rect.height() * 0.9));
        painter->save();
        painter->setFont(font);
        painter->setPen(color_);
        painter->drawText(rect, Qt::AlignCenter, QString(glyph_));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(glyph_, color_); }

private:
    QChar glyph_;
    QColor color_;
};

}  // namespace

QFont icon_font(int size)
{
    QFont font(family());
    font.setPointSize(size);
    return font;
}

QIcon icon(const QString& glyph_name, const QColor& color)
{
    const std::optional<QChar> code = glyph(glyph_name);
    if (!code)
        return {};
    return QIcon(new GlyphIconEngine(*code, color));
}

}  // namespace fa
