#include "VellumtideApp/state/LoginItem.hpp"

#include <algorithm>
#include <system_error>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>

#include "VellumtideCore/Files.hpp"
#include "VellumtideCore/Paths.hpp"

namespace vt::LoginItem {

namespace {

const QString kGroup = QStringLiteral("[Desktop Entry]");

// Characters that make an Exec argument need quotes.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Characters that need a backslash inside a quoted Exec argument.
const QString kEscapedInQuotes = QStringLiteral("\"`$\\");

// A key's value as written: backslash escapes of the string type.
QString escapeValue(const QString& value) {
    QString out;
    for (QChar c : value) {
        if (c == '\\') out += QStringLiteral("\\\\");
        else if (c == '\n') out += QStringLiteral("\\n");
        else if (c == '\t') out += QStringLiteral("\\t");
        else if (c == '\r') out += QStringLiteral("\\r");
        else out += c;
    }
    return out;
}

// Reverses escapeValue and also reads \s as a space; any other escaped character stands for
// itself, and a lone backslash at the end is kept.
QString unescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        QChar next = value[++i];
        if (next == 's') out += ' ';
        else if (next == 'n') out += '\n';
        else if (next == 't') out += '\t';
        else if (next == 'r') out += '\r';
        else out += next;
    }
    return out;
}

// The program an Exec value (already unescaped) starts: its first argument.
QString firstExecArgument(const QString& exec) {
    QString argument;
    qsizetype i = 0;
    // Inside quotes a backslash keeps the next character and the first unescaped quote ends the
    // argument; unquoted, the first space ends it, so "/opt/my app/vt" --x gives /opt/my app/vt.
    if (exec.startsWith('"')) {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            argument += exec[i];
        }
    } else {
        for (; i < exec.size() && exec[i] != ' '; ++i) argument += exec[i];
    }
    // Undoes the doubling of percent signs that execArgument makes, so the result compares equal
    // to the path it was written from.
    return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The keys of the entry's main group, values unescaped.
QMap<QString, QString> readEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return keys;
    bool inGroup = false;
    // A later duplicate key replaces an earlier one, and a file that cannot be opened gives no
    // keys, which isEnabled reads as disabled.
    for (const QString& raw : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == kGroup;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || line.startsWith('#') || equals < 0) continue;
        keys.insert(line.left(equals).trimmed(), unescapeValue(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

}  // namespace

// Manages the XDG autostart entry that starts the program at login. Writing goes from
// execArgument, which quotes and escapes the program path, through entryText to setEnabled, which
// writes the file atomically or removes it. Reading goes the other way: readEntry unescapes the
// main group's values and firstExecArgument undoes the quoting, so that isEnabled can compare the
// program it finds with the one given. Each change setEnabled makes is told through the one
// Changes object.
Changes& changes() {
    // Made on first use and never deleted: it must outlive every window that listens.
    static Changes* const changes = new Changes;
    return *changes;
}

QString entryPath() {
    return QString::fromStdString(Paths::configDirectory()) + QStringLiteral("/autostart/vellumtide.desktop");
}

QString currentExecutable() {
    return QCoreApplication::applicationFilePath();
}

// Percent signs are doubled in every case, but quotes come only when the original argument holds a
// reserved character; the string-type escaping afterwards doubles each backslash again, so /opt/my
// app/vt becomes "/opt/my app/vt".
QString execArgument(const QString& argument) {
    QString quoted = argument;
    quoted.replace('%', QStringLiteral("%%"));
    if (std::any_of(argument.begin(), argument.end(), [](QChar c) { return kReserved.contains(c); })) {
        QString inner;
        for (QChar c : quoted) {
            if (kEscapedInQuotes.contains(c)) inner += '\\';
            inner += c;
        }
        quoted = '"' + inner + '"';
    }
    return escapeValue(quoted);
}

QString entryText(const QString& executable) {
    return QStringList{
               kGroup,
               QStringLiteral("Type=Application"),
               QStringLiteral("Name=Vellumtide"),
               QStringLiteral("Comment=Token usage and rate limits of your coding agents"),
               QStringLiteral("Exec=") + execArgument(executable),
               QStringLiteral("Icon=vellumtide"),
               QStringLiteral("Terminal=false"),
               QStringLiteral("X-GNOME-Autostart-enabled=true"),
           }
               .join('\n') +
           '\n';
}

bool isEnabled(const QString& executable) {
    const QMap<QString, QString> keys = readEntry(entryPath());
    if (!keys.contains(QStringLiteral("Exec"))) return false;
    // Only the exact value true hides the entry, and arguments after the first one in Exec are not
    // compared.
    if (keys.value(QStringLiteral("Hidden")) == QStringLiteral("true")) return false;
    return firstExecArgument(keys.value(QStringLiteral("Exec"))) == executable;
}

void setEnabled(bool enabled, const QString& executable) {
    const QString path = entryPath();
    // Disabling tells of a change only when a file was actually removed.
    if (!enabled) {
        if (QFile::remove(path)) emit changes().changed();
        return;
    }
    // An entry that is hidden or starts another program is overwritten; an already enabled one is
    // left alone and nothing is told.
    if (isEnabled(executable)) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        Files::writeAtomically(path.toStdString(), entryText(executable).toStdString(), 0644);
    } catch (const std::system_error&) {
        // The switch keeps the position the user set; the entry stays as it was.
        return;
    }
    emit changes().changed();
}

}  // namespace vt::LoginItem
