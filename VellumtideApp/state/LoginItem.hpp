// Starting the application at login, through an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/vellumtide.desktop", ~/.config when the variable is unset).
#pragma once

#include <QObject>
#include <QString>

namespace vt::LoginItem {

// Tells of each change `setEnabled` makes to the entry, so that a window showing the
// login item follows a change made in another one.
class Changes : public QObject {
    Q_OBJECT

signals:
    void changed();
};
Changes& changes();

// The autostart entry's path for the current environment.
QString entryPath();

// The running program's own path.
QString currentExecutable();

// The entry's text for a program at `executable`.
QString entryText(const QString& executable);

// One argument of an Exec key, quoted where the Desktop Entry rules need it and
// escaped for the key's string value.
QString execArgument(const QString& argument);

// Enabled: the entry exists, is not hidden and starts `executable`.
bool isEnabled(const QString& executable = currentExecutable());

// Writes the entry (atomically) unless it is already enabled, or removes it, and tells
// `changes` when it did. Failures are dropped: nothing is reported, retried or told.
void setEnabled(bool enabled, const QString& executable = currentExecutable());

}  // namespace vt::LoginItem
