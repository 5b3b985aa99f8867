/*
 * Maps the symbol names the views ask for to glyphs of the icon font, and draws them through a
 * painter, into an icon or inside a widget. A name is looked up in kTable. paint then draws that
 * glyph in the family that family() registers on its first use. It draws a small filled dot
 * instead when the name is not in the table or the font did not load. icon renders paint into
 * pixmaps, and SymbolView calls paint from its own paint event.
 */
#include "VellumtideApp/design/Symbols.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace vt::Symbols {

namespace {

// One row of the lookup table. Several names may share one glyph, as both bar-chart names and both
// gauge names do.
struct Entry {
    std::string_view name;       // the name the views ask for
    char16_t glyph;              // its Material Icons codepoint
};

// Each symbol the windows use, with the Material Icons glyph closest to its meaning
// (the glyph's own name in the font's style sheet follows as a comment).
constexpr std::array kTable = {
    Entry{"arrow.clockwise", 0xe5d5},                             // refresh
    Entry{"arrow.down.circle.fill", 0xf181},                      // arrow_circle_down
    Entry{"arrow.triangle.2.circlepath", 0xe627},                 // sync
    Entry{"arrow.triangle.branch", 0xe0b6},                       // call_split
    Entry{"arrow.turn.down.right", 0xe5da},                       // subdirectory_arrow_right
    Entry{"arrow.up.to.line.compact", 0xe255},                    // publish
    Entry{"bolt.fill", 0xea0b},                                   // bolt
    Entry{"bolt.slash.fill", 0xe3e6},                             // flash_off
    Entry{"bubble.left", 0xe0cb},                                 // chat_bubble_outline
    Entry{"bubble.left.and.bubble.right.fill", 0xe0bf},           // forum
    Entry{"chart.bar", 0xe26b},                                   // bar_chart
    Entry{"chart.bar.fill", 0xe26b},                              // bar_chart
    Entry{"chart.pie.fill", 0xe6c4},                              // pie_chart
    Entry{"checkmark.seal.fill", 0xef76},                         // verified
    Entry{"chevron.left", 0xe5cb},                                // chevron_left
    Entry{"chevron.right", 0xe5cc},                               // chevron_right
    Entry{"circle.fill", 0xef4a},                                 // circle
    Entry{"dollarsign.circle.fill", 0xe263},                      // monetization_on
    Entry{"exclamationmark.triangle.fill", 0xe002},               // warning
    Entry{"flame.fill", 0xef55},                                  // local_fire_department
    Entry{"folder.fill", 0xe2c7},                                 // folder
    Entry{"gauge.with.needle", 0xe9e4},                           // speed
    Entry{"gauge.with.needle.fill", 0xe9e4},                      // speed
    Entry{"gearshape.fill", 0xe8b8},                              // settings
    Entry{"info.circle.fill", 0xe88e},                            // info
    Entry{"internaldrive.fill", 0xe1db},                          // storage
    Entry{"lightbulb.fill", 0xe0f0},                              // lightbulb
    Entry{"macwindow.on.rect", 0xe069},                           // web_asset
    Entry{"magnifyingglass", 0xe8b6},                             // search
    Entry{"person.2.fill", 0xe7ef},                               // group
    Entry{"power", 0xe8ac},                                       // power_settings_new
    Entry{"sparkles", 0xe65f},                                    // auto_awesome
    Entry{"square.and.arrow.up", 0xe6b8},                         // ios_share
    Entry{"text.line.last.and.arrowtriangle.forward", 0xe25b},    // wrap_text
    Entry{"trash", 0xe92e},                                       // delete_outline
    Entry{"tray", 0xe156},                                        // inbox
    Entry{"tray.and.arrow.down.fill", 0xe168},                    // move_to_inbox
    Entry{"xmark.circle.fill", 0xe5c9},                           // cancel
};

// The family the font registered, or empty when it could not be loaded.
const QString& family() {
    // The lambda runs only on the first call, and its result is kept for the rest of the process.
    // A failed load is never retried, so fontAvailable stays false once the first attempt fails.
    static const QString loaded = [] {
        const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(fontPath));
        if (id < 0) return QString();
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // A font file may register no family at all. When it registers several, only the first one
        // is used.
        return families.isEmpty() ? QString() : families.first();
    }();
    return loaded;
}

// The fallback mark: a dot whose radius is 18% of the box's shorter side, drawn at the box's
// centre. A 24×20 box gets a 3.6-pixel radius. save and restore keep the pen, brush and hints from
// reaching the caller's painter.
void paintDot(QPainter& painter, const QRectF& box, const QColor& colour) {
    const double radius = std::min(box.width(), box.height()) * 0.18;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(box.center(), radius, radius);
    painter.restore();
}

}  // namespace

std::optional<char16_t> codepoint(std::string_view name) {
    // A linear search by exact name, starting from the top of the table on each call.
    const auto entry = std::find_if(kTable.begin(), kTable.end(), [&](const Entry& e) { return e.name == name; });
    if (entry == kTable.end()) return std::nullopt;
    return entry->glyph;
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> all;
    for (const Entry& entry : kTable) all.push_back(entry.name);
    return all;
}

bool fontAvailable() { return !family().isEmpty(); }

QFont font(int pixelSize) {
    QFont symbols(family());
    // A size below 1 becomes 1, so an empty or negative box still yields a font with a valid pixel
    // size.
    symbols.setPixelSize(std::max(1, pixelSize));
    symbols.setStyleStrategy(QFont::NoFontMerging);  // another face's glyph would be a wrong symbol
    return symbols;
}

void paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour) {
    const std::optional<char16_t> glyph = codepoint(name);
    // Either failure falls back to the dot, so an unknown name or a missing font still leaves a
    // visible mark.
    if (!glyph || !fontAvailable()) {
        paintDot(painter, box, colour);
        return;
    }
    painter.save();
    // The pixel size is the box's shorter side, truncated: a 24.7×30 box draws at 24 pixels. Each
    // table glyph fits in one UTF-16 unit, so a single QChar holds it.
    painter.setFont(font(static_cast<int>(std::min(box.width(), box.height()))));
    painter.setPen(colour);
    painter.drawText(box, Qt::AlignCenter, QString(QChar(*glyph)));
    painter.restore();
}

QIcon icon(std::string_view name, int size, const QColor& colour) {
    QIcon result;
    // Two pixmaps, at 1× and 2×, are each marked with their device pixel ratio so that QIcon can
    // pick the sharper one on high-density screens. A size of 16 gives 16- and 32-pixel images.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        paint(painter, name, QRectF(0, 0, size * scale, size * scale), colour);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace vt::Symbols

namespace vt {

SymbolView::SymbolView(std::string name, int size, Color colour, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), size_(size), colour_(colour) {
    // A fixed policy plus sizeHint keeps the widget at the size_ square it was made with.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(std::string name) {
    name_ = std::move(name);
    // setName and setColor only schedule a repaint. The size does not depend on the symbol, so the
    // layout is left alone.
    update();
}

void SymbolView::setColor(Color colour) {
    colour_ = colour;
    update();
}

QSize SymbolView::sizeHint() const { return {size_, size_}; }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The colour is resolved at every paint, so a palette change shows on the next repaint. The
    // symbol is sized to the widget's actual rect, not to size_.
    Symbols::paint(painter, name_, QRectF(rect()), colour_.resolve(palette()));
}

}  // namespace vt
