/*
 * Builds the service manager dialog: for each entry of kServices, a group box with a lamp label
 * and Start and Stop buttons, then Refresh, Close and a status bar. The one ctrl_ serves every
 * service, so each action first re-targets it with PointAt and then queries or changes that
 * service's state. RefreshStates redraws the lamps. It runs when the dialog is built, on Refresh,
 * after each start or stop, and on a timer every kRefreshMs. Status texts from ctrl_.OnStatus and
 * from caught errors go to the status bar label.
 */
#include "console/service/service_window.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "console/mainwindow/error_box.h"
#include "console/mainwindow/wait_cursor.h"

namespace orvex::console {

namespace {

// The refresh period in milliseconds: 10000 gives a query of every service each 10 seconds.
constexpr int kRefreshMs = 10000;
// The index into this array is also the index into boxes, prefixes and images_, so all of them
// must keep the same order.
constexpr std::array<const char*, 4> kServices = {service::kSmtpService, service::kPop3Service,
                                                  service::kImapService, service::kWebService};

// A lamp: green for a started service, red for a stopped one.
QPixmap Lamp(bool started) {
    // The circle is inset 3 px with a 22 px diameter in a 28 px square, which leaves room for the
    // antialiased 1.5 px outline.
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
    p.setBrush(started ? QColor(0x2e, 0xa0, 0x43) : QColor(0xc6, 0x28, 0x28));
    p.drawEllipse(QRectF(3, 3, 22, 22));
    return pixmap;
}

}  // namespace

TfrmService::TfrmService(service::ServiceBackend& backend, QWidget* parent) : QDialog(parent), ctrl_(backend) {
    setObjectName(QStringLiteral("frmService"));
    setWindowTitle(QStringLiteral("Orvex Service Manager"));

    const std::array<std::pair<const char*, const char*>, kServices.size()> boxes = {{{"grpSmtp", "SMTP Service"},
                                                                                     {"grpPop3", "POP3 Service"},
                                                                                     {"grpImap", "IMAP Service"},
                                                                                     {"grpWeb", "WEB Service"}}};
    const std::array<const char*, kServices.size()> prefixes = {"Smtp", "Pop3", "Imap", "Web"};
    auto* layout = new QVBoxLayout(this);
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        auto* box = new QGroupBox(QString::fromLatin1(boxes[i].second), this);
        box->setObjectName(QString::fromLatin1(boxes[i].first));
        images_[i] = new QLabel(box);
        // Object names join the prefix with a fixed pattern, e.g. "Smtp" gives imgSmtp,
        // btnSmtpStart and btnSmtpStop.
        images_[i]->setObjectName(QStringLiteral("img%1").arg(QLatin1String(prefixes[i])));
        auto* start = new QPushButton(QStringLiteral("Start"), box);
        start->setObjectName(QStringLiteral("btn%1Start").arg(QLatin1String(prefixes[i])));
        auto* stop = new QPushButton(QStringLiteral("Stop"), box);
        stop->setObjectName(QStringLiteral("btn%1Stop").arg(QLatin1String(prefixes[i])));
        auto* row = new QHBoxLayout(box);
        row->addWidget(images_[i]);
        row->addStretch();
        row->addWidget(start);
        row->addWidget(stop);
        layout->addWidget(box);
        // The name is copied into each lambda, so the lambda owns its own string.
        const std::string name = kServices[i];
        connect(start, &QPushButton::clicked, this, [this, name] { StartNamedService(name); });
        // Stop runs through Guarded because StopNamedService passes its errors on, while
        // StartNamedService catches its own.
        connect(stop, &QPushButton::clicked, this, [this, name] { Guarded(this, [&] { StopNamedService(name); }); });
        // Each lamp is drawn as stopped until the first RefreshStates call.
        ShowState(i, false);
    }
    auto* btnRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    auto* btnClose = new QPushButton(QStringLiteral("&Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnRefresh);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("stuService"));
    bar->setSizeGripEnabled(false);
    status_ = new QLabel(bar);
    bar->addWidget(status_, 1);
    layout->addWidget(bar);
    // A height of 0 lets the layout settle on its minimum height.
    resize(360, 0);

    connect(btnRefresh, &QPushButton::clicked, this, &TfrmService::RefreshStates);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    ctrl_.OnStatus = [this](const std::string& text) { SetStatus(QString::fromStdString(text)); };

    // The first refresh runs before the timer starts, so the lamps are right when the dialog first
    // shows.
    RefreshStates();
    timRefresh_ = new QTimer(this);
    timRefresh_->setObjectName(QStringLiteral("timRefresh"));
    connect(timRefresh_, &QTimer::timeout, this, &TfrmService::RefreshStates);
    timRefresh_->start(kRefreshMs);
}

void TfrmService::SetStatus(const QString& text) {
    status_->setText(text);
    status_->setToolTip(text);
}

QString TfrmService::StatusText() const { return status_->text(); }

void TfrmService::ShowState(std::size_t index, bool started) {
    images_[index]->setPixmap(Lamp(started));
    // The state is stored on the label so that ShownStarted can read what is shown without
    // querying the service again.
    images_[index]->setProperty("started", started);
}

bool TfrmService::ShownStarted(int index) const { return images_[index]->property("started").toBool(); }

void TfrmService::PointAt(const std::string& service) {
    // The target is changed only while ctrl_ is inactive: deactivate, set an empty machine, name
    // the service, then activate again.
    ctrl_.SetActive(false);
    ctrl_.SetMachine("");
    ctrl_.SetService(service);
    ctrl_.SetActive(true);
}

void TfrmService::StopNamedService(const std::string& service) {
    WaitCursor cursor;
    PointAt(service);
    // A stop request is sent only when the service reports kRunning; any error from the query or
    // the stop goes to the caller.
    if (ctrl_.QueryState() == service::kRunning) ctrl_.StopServiceAndWait();
    RefreshStates();
}

void TfrmService::StartNamedService(const std::string& service) {
    WaitCursor cursor;
    QString failure;
    try {
        PointAt(service);
        // The error is kept rather than thrown, so the lamps are still refreshed after a failed
        // start.
        if (ctrl_.QueryState() != service::kRunning) ctrl_.StartServiceAndWait();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    RefreshStates();
    // The start's own error stays the last status text.
    if (!failure.isEmpty()) SetStatus(failure);
}

// Each service is queried in its own try, so one failing query does not block the rest. A service
// that fails keeps its previous lamp, and the status bar keeps the last error.
void TfrmService::RefreshStates() {
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        try {
            PointAt(kServices[i]);
            ShowState(i, ctrl_.QueryState() == service::kRunning);
        } catch (const std::exception& e) {
            SetStatus(QString::fromUtf8(e.what()));
        }
    }
}

}  // namespace orvex::console
