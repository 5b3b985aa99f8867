// Names of logs and folders that a window must show as they are, and the check that a
// wrapping text shows a notice so: what its document holds, not the text it was given.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideCore/Engine.hpp"

namespace vt::test {

struct NameAsWritten {
    std::string name;   // as the file system holds it
    std::string shown;  // as a notice shows it
};

// Markup, an override that would turn the rest of the sentence around, runs of spaces,
// a line break, a tab, and right-to-left letters that must read as their scripts do.
inline std::vector<NameAsWritten> namesAsWritten() {
    return {
        {"<b>x</b>", "<b>x</b>"},
        {"<img src=x>", "<img src=x>"},
        {"rtl-\u202Egnp.exe", "rtl-<U+202E>gnp.exe"},
        {"two  spaces", "two  spaces"},
        {"line\nbreak", "line<U+000A>break"},
        {"a\ttab", "a<U+0009>tab"},
        {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD/\u0645\u0644\u0641",
         "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD/\u0645\u0644\u0641"},
    };
}

namespace detail {

// Where the character at `position` of `block` is drawn: its line, and the middle of its
// glyphs along it (a cursor between a left-to-right and a right-to-left run could stand at
// either end of the latter).
inline std::pair<int, qreal> placeOf(const QTextBlock& block, int position) {
    const QTextLine line = block.layout()->lineForTextPosition(position);
    QRectF drawn;
    for (const QGlyphRun& run : line.glyphRuns(position, 1)) drawn |= run.boundingRect();
    return {line.lineNumber(), drawn.center().x()};
}

inline bool isLetterOf(QChar character, std::initializer_list<QChar::Direction> directions) {
    return character.isLetter() &&
           std::find(directions.begin(), directions.end(), character.direction()) != directions.end();
}

}  // namespace detail

// The text shows `expected` character for character, as one paragraph with nothing drawn as
// markup (no bold, no image, no link), is copied so, and reads in order: each left-to-right
// letter stands after the one before it, each right-to-left letter left of the one before
// it on its line.
inline void expectShownAsWritten(WrappingText& text, const QString& expected) {
    QTextDocument& document = *text.document();
    EXPECT_EQ(document.toPlainText().toStdString(), expected.toStdString());
    text.selectAll();
    text.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
    EXPECT_EQ(document.blockCount(), 1) << expected.toStdString();
    document.documentLayout()->documentSize();  // lays the text out
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            EXPECT_LE(format.fontWeight(), QFont::Normal) << it.fragment().text().toStdString();
            EXPECT_FALSE(format.isImageFormat()) << it.fragment().text().toStdString();
            EXPECT_FALSE(format.isAnchor()) << it.fragment().text().toStdString();
        }
        const QString shown = block.text();
        for (int i = 0; i + 1 < shown.size(); ++i) {
            const auto here = detail::placeOf(block, i), next = detail::placeOf(block, i + 1);
            if (detail::isLetterOf(shown[i], {QChar::DirL}) && detail::isLetterOf(shown[i + 1], {QChar::DirL})) {
                EXPECT_LT(here, next) << "left to right at " << i << " of " << shown.toStdString();
            }
            if (detail::isLetterOf(shown[i], {QChar::DirR, QChar::DirAL}) &&
                detail::isLetterOf(shown[i + 1], {QChar::DirR, QChar::DirAL}) && here.first == next.first) {
                EXPECT_GT(here.second, next.second) << "right to left at " << i << " of " << shown.toStdString();
            }
        }
    }
}

// For each name, publishes (through `publish(folders, logs)`) a folder and a log that hold
// it and cannot be read, and checks the notices of both (found by `noticeText(objectName)`).
template <typename Publish, typename NoticeText>
void expectNoticesShowNamesAsWritten(Publish publish, NoticeText noticeText) {
    const std::string folder = "/home/someone/.claude/projects/", log = "/home/someone/.codex/sessions/";
    const std::string after = " could not be read: Permission denied. Its sessions count again once it can be read.";
    for (const auto& [name, shown] : namesAsWritten()) {
        SCOPED_TRACE(name);
        publish(UnreadablePaths{1, folder + name, "Permission denied"},
                UnreadablePaths{1, log + name + ".jsonl", "Permission denied"});
        expectShownAsWritten(*noticeText("unreadableFoldersNotice"),
                             QString::fromStdString("Session log folder " + folder + shown + after));
        expectShownAsWritten(*noticeText("unreadableLogsNotice"),
                             QString::fromStdString("Session log " + log + shown + ".jsonl" + after));
    }
}

}  // namespace vt::test
