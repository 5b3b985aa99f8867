#include "VellumtideApp/design/Texts.hpp"

#include <cmath>
#include <functional>
#include <vector>

#include <QDateTime>
#include <QLocale>

#include "VellumtideCore/Text.hpp"

namespace vt {

// ---------------------------------------------------------------------------------------
// Token counts

std::string fmtTokens(int64_t count) {
    const double d = static_cast<double>(count);
    const double m = std::fabs(d);
    // The thresholds test the unrounded magnitude: 999,999 reads "1000.0K".
    if (m >= 1e9) return Text::fixed(d / 1e9, 2) + "B";
    if (m >= 1e6) return Text::fixed(d / 1e6, 1) + "M";
    if (m >= 1e3) return Text::fixed(d / 1e3, 1) + "K";
    return std::to_string(count);
}

// ---------------------------------------------------------------------------------------
// Percents

namespace DesignSystem {

QString oneLine(const QString& text) { return QString::fromStdString(Text::onOneLine(text.toStdString())); }

QString nameText(std::string_view name) { return QString::fromStdString(Text::withControlsShown(name)); }

QString tokenCount(int64_t count) {
    return QString::fromStdString(fmtTokens(count)) + QLatin1Char(' ') +
           Text::forCount(count, QStringLiteral("token"), QStringLiteral("tokens"));
}

QString percentText(double percent) {
    const double rounded = std::round(percent);  // halves away from zero
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18) return QStringLiteral("\u2014%");
    return QString::number(static_cast<long long>(rounded)) + QLatin1Char('%');
}

}  // namespace DesignSystem

// ---------------------------------------------------------------------------------------
// Dates

namespace Fmt {

namespace {

QDateTime local(Date date) { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.epoch * 1000)); }

// A pattern of Qt's as pieces: fields ("yyyy", "MMM", "ss", "AP") and the literal text
// between them, quotes kept as written.
struct Piece {
    QString raw;
    bool field = false;
    bool lettered = false;  // a literal with letters belongs to a field ("年", "'г'.")
};

bool isFieldLetter(QChar c) { return QStringView(u"dMyhHmszaApPt").contains(c); }

// The quoted text that starts at `from`: up to the next lone quote ("''" is a quote).
qsizetype quotedEnd(const QString& pattern, qsizetype from) {
    qsizetype end = from + 1;
    while (end < pattern.size()) {
        if (pattern[end] != u'\'') {
            ++end;
        } else if (end + 1 < pattern.size() && pattern[end + 1] == u'\'') {
            end += 2;
        } else {
            return end + 1;
        }
    }
    return end;
}

std::vector<Piece> piecesOf(const QString& pattern) {
    std::vector<Piece> pieces;
    const auto addLiteral = [&pieces](QStringView text) {
        if (pieces.empty() || pieces.back().field) pieces.push_back({});
        pieces.back().raw += text;
        for (const QChar c : text)
            if (c.isLetter()) pieces.back().lettered = true;
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        qsizetype end = i + 1;
        if (c == u'\'') {
            end = quotedEnd(pattern, i);
            addLiteral(QStringView(pattern).mid(i, end - i));
        } else if (isFieldLetter(c)) {
            // "AP" and "ap" are one field; any other is a run of one letter.
            if ((c == u'A' || c == u'a') && end < pattern.size() && pattern[end].toLower() == u'p') ++end;
            else while (end < pattern.size() && pattern[end] == c) ++end;
            pieces.push_back({pattern.mid(i, end - i), true, false});
        } else {
            addLiteral(QStringView(pattern).mid(i, 1));
        }
        i = end;
    }
    return pieces;
}

// The pattern without the fields `drop` picks, each with the literal that goes with it: the
// lettered suffix after it ("年"), else the separator before it (", ", ":"), else, for a
// leading field, the separator after it. `rename` may change the fields that stay.
QString rebuilt(const QString& pattern, const std::function<bool(const QString&)>& drop,
                const std::function<QString(const QString&)>& rename = {}) {
    std::vector<Piece> pieces = piecesOf(pattern);
    for (std::size_t i = 0; i < pieces.size();) {
        if (!pieces[i].field || !drop(pieces[i].raw)) {
            ++i;
            continue;
        }
        const bool hasAfter = i + 1 < pieces.size() && !pieces[i + 1].field;
        std::size_t first = i, last = i;
        if (hasAfter && pieces[i + 1].lettered) last = i + 1;
        else if (i > 0 && !pieces[i - 1].lettered) first = i - 1;
        else if (i == 0 && hasAfter) last = i + 1;
        pieces.erase(pieces.begin() + std::ptrdiff_t(first), pieces.begin() + std::ptrdiff_t(last + 1));
        i = first;
    }
    QString result;
    for (const Piece& piece : pieces) result += piece.field && rename ? rename(piece.raw) : piece.raw;
    return result.trimmed();
}

bool isSecondsOrZone(const QString& field) {
    return field.startsWith(u's') || field.startsWith(u'z') || field.startsWith(u't');
}

}  // namespace

QString shortTimePattern(const QLocale& locale) {
    return rebuilt(locale.timeFormat(QLocale::ShortFormat), isSecondsOrZone);
}

QString datePattern(const QLocale& locale) {
    return rebuilt(
        locale.dateFormat(QLocale::LongFormat), [](const QString& field) { return field == u"ddd" || field == u"dddd"; },
        [](const QString& field) { return field == u"MMMM" ? QStringLiteral("MMM") : field; });
}

QString monthDayPattern(const QLocale& locale) {
    return rebuilt(datePattern(locale), [](const QString& field) { return field.startsWith(u'y'); });
}

QString time(Date date) {
    const QLocale locale;
    return locale.toString(local(date), shortTimePattern(locale));
}

QString dateTime(Date date) {
    const QLocale locale;
    return locale.toString(local(date), datePattern(locale) + QLatin1Char(' ') + shortTimePattern(locale));
}

QString weekdayTime(Date date) {
    const QLocale locale;
    return locale.toString(local(date), QStringLiteral("ddd ") + shortTimePattern(locale));
}

QString monthDayTime(Date date) {
    const QLocale locale;
    return locale.toString(local(date), monthDayPattern(locale) + QStringLiteral(", ") + shortTimePattern(locale));
}

QString timeWithSeconds(Date date) {
    QString pattern = QLocale().timeFormat(QLocale::LongFormat);
    pattern.remove(QStringLiteral(" t"));  // the zone name
    return QLocale().toString(local(date), pattern.trimmed());
}

QString monthDay(Date date) { return QLocale::c().toString(local(date), QStringLiteral("MMM d")); }

}  // namespace Fmt

}  // namespace vt
