// The tray icon at the sizes tray hosts give it (16, 22, 24 and 32 pixels), at 7 %,
// 82 %, 100 % and 130 %, with the update mark, and before the first reading: each at its
// own size on the panel, then four times as large, pixel for pixel, to be looked at.
#include <QPainter>

#include "VellumtideApp/tray/TrayIcon.hpp"
#include "gallery/Gallery.hpp"

namespace vt::gallery {

namespace {

struct Shown {
    const char* label;
    MenuBarStatus status;
};

const Shown kShown[] = {
    {"7 %", {7, false}},   {"82 %", {82, false}}, {"100 %", {100, false}},
    {"130 %", {130, false}}, {"update", {73, true}}, {"no reading", {}},
};
constexpr int kSizes[] = {16, 22, 24, 32};
constexpr int kLabelWidth = 72;
constexpr int kGap = 10;
constexpr int kEnlarged = 4;
constexpr int kWidth = kGap + kLabelWidth + 4 * (32 * kEnlarged + kGap);

class TraySheet : public QWidget {
public:
    TraySheet() {
        setFixedWidth(kWidth);
        setFixedHeight(rowHeight(1) * int(std::size(kShown)) + rowHeight(kEnlarged) * int(std::size(kShown)) + 3 * kGap);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        int y = kGap;
        for (const int scale : {1, kEnlarged}) {
            for (const Shown& shown : kShown) {
                painter.setPen(palette().color(QPalette::WindowText));
                painter.drawText(QRect(kGap, y, kLabelWidth, rowHeight(scale)), Qt::AlignLeft | Qt::AlignVCenter,
                                 QString::fromLatin1(shown.label));
                int x = kGap + kLabelWidth;
                for (const int size : kSizes) {
                    const QImage icon = TrayIcon::render(shown.status, size);
                    const QRect place(x, y + (rowHeight(scale) - size * scale) / 2, size * scale, size * scale);
                    painter.drawImage(place, icon);  // no smoothing: each pixel as a square
                    x += 32 * scale + kGap;
                }
                y += rowHeight(scale);
            }
            y += kGap;
        }
    }

private:
    static int rowHeight(int scale) { return 32 * scale + 6; }
};

class TrayStage : public Stage {
public:
    QWidget& widget() override { return sheet_; }

private:
    TraySheet sheet_;
};

const Registration trayIcon({"tray-icon", kWidth, [] { return std::make_unique<TrayStage>(); }});

}  // namespace

}  // namespace vt::gallery
