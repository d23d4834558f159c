#pragma once

#include <QString>
#include <QStringList>

// Answers a chooser dialog on a test's own X display the way a user would, with xdotool: it
// waits for the dialog's window by its title, gives it the keyboard focus and types. The
// test's event loop runs while it waits.
class ChooserDriver
{
public:
    explicit ChooserDriver(const QString& display) : m_strDisplay(display) {}

    // Types `text` into the dialog's file name field and presses Return.
    bool choose(const QString& title, const QString& text);
    // Accepts what the dialog proposes.
    bool accept(const QString& title);
    bool cancel(const QString& title);

private:
    bool focusWindow(const QString& title);
    bool xdotool(const QStringList& arguments, QByteArray* output = nullptr);

    QString m_strDisplay;
};
