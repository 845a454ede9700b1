// TvkFormPosition: the main window's size and state kept across runs with QSettings,
// organisation Manufacturer, application the title, group "Position", integer values
// Left, Top, Width, Height (the normal bounds) and State (0 normal, 1 minimised,
// 2 maximised).
#pragma once

#include <QString>

class QWidget;

namespace orvex::console {

class TvkFormPosition {
public:
    QString Manufacturer = QStringLiteral("Velkaro");

    // Applies the stored values in order, stopping silently at the first one missing
    // or unreadable; nothing changes when nothing is stored.
    void Restore(QWidget* window, const QString& title) const;
    void Save(QWidget* window, const QString& title) const;
};

}  // namespace orvex::console
