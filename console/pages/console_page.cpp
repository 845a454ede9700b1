/*
 * Builds the frame every page shares: its instance name, the vkOwner property and a bold heading
 * three points larger than the frame's font, in a vertical layout.
 */
#include "console/pages/console_page.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvex::console {

ConsolePage::ConsolePage(ConsoleContext& context, const QString& name, const QString& caption, QWidget* parent)
    : QFrame(parent), context_(context) {
    setObjectName(name);
    setProperty("vkOwner", true);
    lblTitle_ = new QLabel(caption, this);
    lblTitle_->setObjectName(QStringLiteral("lblTitle"));
    QFont font = lblTitle_->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 3);
    lblTitle_->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle_);
    // The stretch stays last, after the heading at index 0, so pages insert their own widgets at
    // 1, 2, ... ahead of it.
    layout->addStretch();
}

}  // namespace orvex::console
