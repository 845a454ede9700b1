/*
 * Builds the about dialog and draws the program icon in code. The constructor lays out the icon,
 * product name, version and address in a fixed-size modal dialog whose OK button accepts it. The
 * dialog also installs itself as event filter on the address label. eventFilter then turns the
 * label's enter and leave events into underlining on and off, and turns a left-button release into
 * opening the address with the desktop's URL handler.
 */
#include "console/mainwindow/about_box.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace orvex::console {

// Painted on a 64 x 64 transparent pixmap: a rounded rectangle forms the envelope's body, and a
// polyline from its top corners to its middle forms the flap.
QIcon ProgramIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 3));
    p.setBrush(QColor(0xf4, 0xf7, 0xfb));
    p.drawRoundedRect(QRectF(6, 14, 52, 36), 4, 4);
    p.drawPolyline(QPolygonF({QPointF(8, 17), QPointF(32, 36), QPointF(56, 17)}));
    return QIcon(pixmap);
}

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Orvex"));
    setModal(true);

    auto* imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setPixmap(ProgramIcon().pixmap(64, 64));
    auto* lblProduct = new QLabel(QStringLiteral("Orvex"), this);
    lblProduct->setObjectName(QStringLiteral("lblProduct"));
    QFont big = lblProduct->font();
    // Six points above the label's inherited size, and bold.
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    lblProduct->setFont(big);
    auto* lblVersion = new QLabel(QStringLiteral("Version: 4.703"), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblUrl_ = new QLabel(QString::fromLatin1(kProductUrl), this);
    lblUrl_->setObjectName(QStringLiteral("lblUrl"));
    lblUrl_->setCursor(Qt::PointingHandCursor);
    lblUrl_->setStyleSheet(QStringLiteral("color: #1f4e8c"));
    // A plain-text QLabel emits no hover or click signal, so the dialog watches the label's events
    // in eventFilter.
    lblUrl_->installEventFilter(this);
    auto* btnOK = new QPushButton(QStringLiteral("&OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    text->addWidget(lblProduct);
    text->addWidget(lblVersion);
    text->addWidget(lblUrl_);
    auto* top = new QHBoxLayout;
    top->addWidget(imgIcon, 0, Qt::AlignTop);
    top->addSpacing(12);
    top->addLayout(text);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(btnOK, 0, Qt::AlignRight);
    // SetFixedSize pins the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Only the address label's events are handled here. Enter and leave still pass on to
// QDialog::eventFilter after the font change, and so does every other event.
bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblUrl_) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            QFont font = lblUrl_->font();
            font.setUnderline(event->type() == QEvent::Enter);
            lblUrl_->setFont(font);
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            QDesktopServices::openUrl(QUrl(QString::fromLatin1(kProductUrl)));
            // Returning true consumes the release, so the label does nothing more with it.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace orvex::console
