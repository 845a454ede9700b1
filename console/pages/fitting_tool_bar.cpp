/*
 * Switches a toolbar between text-beside-icon and icon-only buttons depending on whether its
 * current width holds every visible button with its text. Fit compares width() with TextWidth,
 * which adds up the style's size for each visible action's tool button as if it showed text beside
 * the icon, plus the bar's margins, frame and item spacing. Resizes and added or changed actions
 * call Fit.
 */
#include "console/pages/fitting_tool_bar.h"

#include <QActionEvent>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>

namespace orvex::console {

FittingToolBar::FittingToolBar(QWidget* parent) : QToolBar(parent) {
    setMovable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

int FittingToolBar::TextWidth() const {
    // Spacing is added after each button, and the item margin and frame width count once on each
    // side.
    const int spacing = style()->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, this);
    int width = 2 * (style()->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, this) +
                     style()->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, this));
    for (QAction* action : actions()) {
        auto* button = qobject_cast<QToolButton*>(widgetForAction(action));
        if (!action->isVisible() || !button) continue;
        // As the button measures itself with its text beside the icon.
        QStyleOptionToolButton option;
        option.initFrom(button);
        option.toolButtonStyle = Qt::ToolButtonTextBesideIcon;
        option.iconSize = iconSize();
        option.icon = action->icon();
        option.text = action->text();
        const QFontMetrics metrics = button->fontMetrics();
        QSize text = metrics.size(Qt::TextShowMnemonic, action->text());
        // The content estimate is the icon, a 4-pixel gap, the text and one blank's advance on
        // each side; the height is the taller of icon and text.
        QSize content(iconSize().width() + 4 + text.width() + 2 * metrics.horizontalAdvance(QLatin1Char(' ')),
                      std::max(iconSize().height(), text.height()));
        option.rect.setSize(content);
        // sizeFromContents adds the style's own button padding to the estimate.
        width += style()->sizeFromContents(QStyle::CT_ToolButton, &option, content, button).width() + spacing;
    }
    return width;
}

void FittingToolBar::Fit() {
    if (orientation() != Qt::Horizontal) return;
    // Buttons are measured with their text even in icon-only mode, so the bar switches back once
    // it is wide enough again.
    Qt::ToolButtonStyle fitting = width() >= TextWidth() ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    // The style is set only when it changes, so a resize that keeps the same style does not
    // relayout the buttons.
    if (fitting != toolButtonStyle()) setToolButtonStyle(fitting);
}

void FittingToolBar::resizeEvent(QResizeEvent* event) {
    QToolBar::resizeEvent(event);
    Fit();
}

void FittingToolBar::actionEvent(QActionEvent* event) {
    QToolBar::actionEvent(event);
    // A new text (another language) may no longer fit, or fit again.
    if (event->type() == QEvent::ActionChanged || event->type() == QEvent::ActionAdded) Fit();
}

}  // namespace orvex::console
