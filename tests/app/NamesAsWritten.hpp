// The checks that a window shows names of logs, folders, projects and models as they are
// (core/NameCases.hpp): what a widget shows and copies, not the text it was given.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QClipboard>
#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include "VellumtideApp/design/DesignSystem.hpp"
#include "VellumtideCore/Engine.hpp"
#include "core/NameCases.hpp"

namespace vt::test {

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

// The document shows `expected` character for character (a no-break space too, which Qt's
// plain text turns into an ordinary one), as one paragraph with nothing drawn as markup
// (no bold, no image, no link), and reads in order: each left-to-right letter stands after
// the one before it, each right-to-left letter left of the one before it on its line.
inline void expectDocumentAsWritten(QTextDocument& document, const QString& expected) {
    EXPECT_EQ(document.toRawText().toStdString(), expected.toStdString());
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

// The wrapping text shows `expected` as expectDocumentAsWritten says, and is copied so.
inline void expectShownAsWritten(WrappingText& text, const QString& expected) {
    expectDocumentAsWritten(*text.document(), expected);
    text.selectAll();
    text.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
}

// The label shows `expected` as expectDocumentAsWritten says (its markup laid out as the
// label lays it out), and selecting all of it and pressing the copy keys copies it so. Qt
// gives a label's copy no hook: a no-break space is copied as an ordinary space.
inline void expectShownAsWritten(TextLabel& label, const QString& expected) {
    QTextDocument shown;
    shown.setDefaultFont(label.font());
    shown.setHtml(label.text());
    expectDocumentAsWritten(shown, expected);
    const Qt::TextInteractionFlags flags = label.textInteractionFlags();
    label.setTextInteractionFlags(flags | Qt::TextSelectableByMouse);
    label.setSelection(0, int(shown.toRawText().size()));
    QKeyEvent copyKeys(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(&label, &copyKeys);
    if (!expected.contains(QChar::Nbsp)) {
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected.toStdString());
    }
    label.setTextInteractionFlags(flags);
}

// What a tool tip shows: Qt reads a text that might be markup as markup. A tool tip is
// never copied, and a no-break space looks as any space: both read as spaces here.
inline std::string tipShown(const QString& tip) {
    QTextDocument shown;
    if (Qt::mightBeRichText(tip)) shown.setHtml(tip);
    else shown.setPlainText(tip);
    return shown.toPlainText().toStdString();
}
inline std::string asTipShows(std::string text) {
    for (std::size_t at = 0; (at = text.find("\u00A0", at)) != std::string::npos;) text.replace(at, 2, " ");
    return text;
}

namespace detail {

// A paint engine that keeps the texts drawn through it and draws nothing.
class TextRecorder : public QPaintEngine {
public:
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    QStringList texts;

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    Type type() const override { return QPaintEngine::User; }
};

class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size_(size) {}
    QStringList texts() const { return recorder_.texts; }
    QPaintEngine* paintEngine() const override { return &recorder_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    QSize size_;
    mutable TextRecorder recorder_;
};

inline bool holdsRightToLeft(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar character) { return isLetterOf(character, {QChar::DirR, QChar::DirAL}); });
}

}  // namespace detail

// The texts the widget draws, as Qt hands them to the paint engine: a run of one script
// and direction at a time, the runs in the order they stand on screen.
inline QStringList drawnTexts(QWidget& widget) {
    detail::RecordingDevice device(widget.size());
    widget.render(&device);
    return device.texts();
}

// Among the texts drawn, `expected` shows whole: within one run, or, where it holds
// right-to-left letters (whose runs stand in screen order, not in the order they are
// written), as neighbouring runs that hold exactly its characters.
inline void expectDrawn(const QStringList& drawn, const QString& expected) {
    const auto sorted = [](QString text) {
        std::sort(text.begin(), text.end());
        return text;
    };
    const bool inScreenOrder = detail::holdsRightToLeft(expected);
    for (qsizetype first = 0; first < drawn.size(); ++first) {
        QString runs;
        for (qsizetype last = first; last < drawn.size() && runs.size() < expected.size(); ++last) {
            runs += drawn[last];
            if (inScreenOrder ? sorted(runs) == sorted(expected) : runs.contains(expected)) return;
        }
    }
    ADD_FAILURE() << expected.toStdString() << " is not among the texts drawn: "
                  << drawn.join(QStringLiteral(" | ")).toStdString();
}

// For each name, publishes (through `publish(folders, logs)`) a folder and a log that hold
// it and cannot be read, and checks the notices of both (found by `noticeText(objectName)`).
template <typename Publish, typename NoticeText>
void expectNoticesShowNamesAsWritten(Publish publish, NoticeText noticeText) {
    const std::string folder = "/home/someone/.claude/projects/", log = "/home/someone/.codex/sessions/";
    const std::string after = " could not be read: Permission denied. Its sessions count again once it can be read.";
    for (const auto& [name, shown, oneLine] : namesAsWritten()) {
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
