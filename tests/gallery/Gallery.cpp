// vt-gallery --out DIR [--check] [--scheme NAME]...: renders every registered screen,
// light and dark, into DIR; with --check it then reads each picture back and fails unless
// every one exists, has its screen's width and some height, and is not all one colour.
// Each --scheme adds the qt6ct colour scheme of that name ("airy", "waves", …), where
// qt6ct is installed, as one more appearance: "<screen>-<scheme>.png".
#include "gallery/Gallery.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "VellumtideApp/design/ContrastStyle.hpp"
#include "VellumtideApp/design/DesignSystem.hpp"
#include "app/Palettes.hpp"

namespace vt::gallery {

std::vector<Screen>& screens() {
    static std::vector<Screen> all;
    return all;
}

bool tabTo(QWidget& window, const QWidget& target) {
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    for (int presses = 0; presses < 100 && QApplication::focusWidget() != &target; ++presses) {
        QWidget* focused = window.focusWidget();
        QTest::keyClick(focused ? focused : &window, Qt::Key_Tab);
    }
    return QApplication::focusWidget() == &target;
}

namespace {

struct Appearance {
    std::string name;
    QPalette palette;
};

QString pictureOf(const QDir& out, const Screen& screen, const Appearance& appearance) {
    return out.filePath(QString::fromStdString(screen.name + '-' + appearance.name) + QStringLiteral(".png"));
}

bool render(const QDir& out, const Screen& screen, const Appearance& appearance) {
    // As a desktop's palette does, the appearance's goes through the application's style.
    QPalette palette = appearance.palette;
    QApplication::style()->polish(palette);
    QApplication::setPalette(palette);
    std::unique_ptr<Stage> stage = screen.build();
    QWidget& widget = stage->widget();
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) return false;
    // Layouts settle over a few rounds: a child that grows asks its parent to lay out again.
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    const QPixmap picture = stage->asShown() ? widget.screen()->grabWindow(widget.winId()) : widget.grab();
    const bool saved = picture.save(pictureOf(out, screen, appearance));
    widget.hide();
    return saved;
}

// Empty when the picture is as it should be; otherwise what is wrong with it.
std::string problemWith(const QString& file, const Screen& screen) {
    QImage image;
    if (!image.load(file)) return "missing or unreadable";
    if (screen.width > 0 && image.width() != screen.width)
        return "is " + std::to_string(image.width()) + " wide, not " + std::to_string(screen.width);
    if (image.height() < 20) return "is only " + std::to_string(image.height()) + " high";
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return {};
    return "is all one colour";
}

}  // namespace

}  // namespace vt::gallery

int main(int argc, char** argv) {
    using namespace vt::gallery;
    constexpr const char* usage = "usage: vt-gallery --out DIR [--check] [--scheme NAME]...\n";
    std::optional<QString> outDir;
    bool check = false;
    std::vector<std::string> schemes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) outDir = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--check") == 0) check = true;
        else if (std::strcmp(argv[i], "--scheme") == 0 && i + 1 < argc) schemes.emplace_back(argv[++i]);
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (!outDir) {
        std::cerr << usage;
        return 2;
    }
    // The same pictures on every machine: offscreen, one zone, one locale, one style,
    // no animations.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "UTC", 1);
    tzset();
    QApplication app(argc, argv);
    QApplication::setStyle(new vt::ContrastStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    vt::DesignSystem::setAnimationsEnabled(false);
    std::vector<Appearance> appearances = {{"light", vt::test::lightPalette()}, {"dark", vt::test::darkPalette()}};
    const auto installed = vt::test::qt6ctPalettes();
    for (const std::string& name : schemes) {
        const auto scheme = std::find_if(installed.begin(), installed.end(),
                                         [&](const auto& entry) { return entry.first == "qt6ct " + name; });
        if (scheme == installed.end()) {
            std::cerr << "vt-gallery: no qt6ct colour scheme " << name << "\n";
            return 2;
        }
        appearances.push_back({name, scheme->second});
    }

    QDir out(*outDir);
    if (!out.mkpath(QStringLiteral("."))) {
        std::cerr << "vt-gallery: cannot make " << outDir->toStdString() << "\n";
        return 1;
    }
    int failures = 0;
    int pictures = 0;
    for (const Screen& screen : screens()) {
        for (const Appearance& appearance : appearances) {
            const QString file = pictureOf(out, screen, appearance);
            if (!render(out, screen, appearance)) {
                std::cerr << "vt-gallery: could not render " << file.toStdString() << "\n";
                ++failures;
                continue;
            }
            ++pictures;
            if (!check) continue;
            if (const std::string problem = problemWith(file, screen); !problem.empty()) {
                std::cerr << "vt-gallery: " << file.toStdString() << " " << problem << "\n";
                ++failures;
            }
        }
    }
    std::cout << "vt-gallery: " << pictures << " pictures in " << out.absolutePath().toStdString()
              << (check ? ", checked" : "") << "\n";
    return failures == 0 ? 0 : 1;
}
