#include "VellumtideApp/design/Texts.hpp"

#include <cmath>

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

QString shortTime() { return QLocale().timeFormat(QLocale::ShortFormat); }

}  // namespace

QString dateTime(Date date) {
    return QLocale().toString(local(date), QStringLiteral("MMM d, yyyy ") + shortTime());
}

QString weekdayTime(Date date) { return QLocale().toString(local(date), QStringLiteral("ddd ") + shortTime()); }

QString monthDayTime(Date date) {
    return QLocale().toString(local(date), QStringLiteral("MMM d, ") + shortTime());
}

QString timeWithSeconds(Date date) {
    QString pattern = QLocale().timeFormat(QLocale::LongFormat);
    pattern.remove(QStringLiteral(" t"));  // the zone name
    return QLocale().toString(local(date), pattern.trimmed());
}

QString monthDay(Date date) { return QLocale::c().toString(local(date), QStringLiteral("MMM d")); }

}  // namespace Fmt

}  // namespace vt
