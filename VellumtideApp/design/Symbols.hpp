// The symbols the windows show, drawn from the Material Icons font that Debian's
// fonts-material-design-icons-iconfont installs. Each symbol is asked for by the name
// the views use ("arrow.clockwise", "folder.fill", …); one table maps every name to a
// glyph of that font. Without the font, or for a name the table lacks, a neutral dot is
// drawn instead: a missing symbol never stops a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QWidget>

#include "VellumtideApp/design/Color.hpp"

class QPainter;

namespace vt::Symbols {

// Where the font is installed.
inline constexpr const char* fontPath =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// The glyph of a symbol name; none for a name the table lacks.
std::optional<char16_t> codepoint(std::string_view name);
// Every name of the table, in the table's order.
std::vector<std::string_view> names();

// Loads the font once; false when it is not installed or cannot be read.
bool fontAvailable();
// The symbol font at a pixel size.
QFont font(int pixelSize);

// Draws the symbol centred in `box`, as large as fits.
void paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour);
// The symbol as an icon of `size` pixels.
QIcon icon(std::string_view name, int size, const QColor& colour);

}  // namespace vt::Symbols

namespace vt {

// A symbol as a widget of its own, in a colour resolved when it is painted.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(std::string name, int size, Color colour = DesignSystem::primary(), QWidget* parent = nullptr);

    const std::string& name() const { return name_; }
    void setName(std::string name);
    void setColor(Color colour);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    int size_;
    Color colour_;
};

}  // namespace vt
