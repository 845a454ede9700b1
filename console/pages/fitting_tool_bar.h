// A page's toolbar that never hides an action in its overflow menu: its buttons show
// icon and text while the bar is wide enough for that, only their icons (the text as
// tool tip) when it is not.
#pragma once

#include <QToolBar>

namespace orvex::console {

class FittingToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit FittingToolBar(QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void actionEvent(QActionEvent* event) override;

private:
    // The width the bar needs to show every button with its text beside the icon.
    int TextWidth() const;
    void Fit();
};

}  // namespace orvex::console
