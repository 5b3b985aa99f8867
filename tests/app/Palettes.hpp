// A light and a dark desktop palette, for tests and pictures that must show both looks,
// and the colour schemes a desktop theme offers, for tests that try them all.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QDir>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include "VellumtideApp/design/ContrastStyle.hpp"

namespace vt::test {

inline QPalette lightPalette() {
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette palette = fusion->standardPalette();
    delete fusion;
    return palette;
}

inline QPalette darkPalette() {
    QPalette palette;
    const QColor window(45, 45, 48), base(30, 30, 32), text(235, 235, 240), button(60, 60, 64);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::ToolTipBase, base);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, QColor(150, 150, 155));
        palette.setColor(group, QPalette::Highlight, QColor(10, 132, 255));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, QColor(100, 170, 255));
        palette.setColor(group, QPalette::Light, QColor(80, 80, 85));
        palette.setColor(group, QPalette::Midlight, QColor(70, 70, 74));
        palette.setColor(group, QPalette::Mid, QColor(50, 50, 54));
        palette.setColor(group, QPalette::Dark, QColor(25, 25, 27));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    palette.setColor(QPalette::Disabled, QPalette::Button, button);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(120, 120, 125));
    return palette;
}

// The colour schemes the qt6ct theme offers, by name, where it is installed: each lists
// the colours of the palette's roles in their order, per colour group.
inline std::vector<std::pair<std::string, QPalette>> qt6ctPalettes() {
    std::vector<std::pair<std::string, QPalette>> schemes;
    const QDir folder(QStringLiteral("/usr/share/qt6ct/colors"));
    for (const QString& file : folder.entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name)) {
        QSettings scheme(folder.filePath(file), QSettings::IniFormat);
        QPalette palette;
        const std::pair<const char*, QPalette::ColorGroup> groups[] = {{"ColorScheme/active_colors", QPalette::Active},
                                                                       {"ColorScheme/inactive_colors", QPalette::Inactive},
                                                                       {"ColorScheme/disabled_colors", QPalette::Disabled}};
        for (const auto& [key, group] : groups) {
            const QStringList colours = scheme.value(QLatin1String(key)).toStringList();
            for (int role = 0; role < colours.size() && role < QPalette::NColorRoles; ++role)
                palette.setColor(group, QPalette::ColorRole(role), QColor(colours[role]));
        }
        schemes.emplace_back("qt6ct " + file.chopped(5).toStdString(), palette);
    }
    return schemes;
}

// Every palette a window is tried in: the light and the dark one, then the qt6ct schemes.
inline std::vector<std::pair<std::string, QPalette>> desktopPalettes() {
    std::vector<std::pair<std::string, QPalette>> all = {{"light", lightPalette()}, {"dark", darkPalette()}};
    for (auto& scheme : qt6ctPalettes()) all.push_back(std::move(scheme));
    return all;
}

// `palette` as the application's style hands it to its windows.
inline QPalette polished(QPalette palette) {
    ContrastStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    style.polish(palette);
    return palette;
}

}  // namespace vt::test
