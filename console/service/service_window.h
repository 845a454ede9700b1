// TfrmService ("Orvex Service Manager"): the three services with a picture of their
// state and Start and Stop buttons, Refresh and Close; every status text goes to its
// status bar. It refreshes the states when made and every 10 seconds after, shown or
// not. It is also the console's one place for stopping a service (compaction, import).
#pragma once

#include <QDialog>
#include <array>

#include "control/service_ctrl.h"

class QLabel;
class QTimer;

namespace orvex::console {

class TfrmService : public QDialog {
    Q_OBJECT
public:
    TfrmService(service::ServiceBackend& backend, QWidget* parent);

    // Stops the service when it runs; errors are raised to the caller.
    void StopNamedService(const std::string& service);
    // Starts the service when it does not run; errors are dropped (the picture and the
    // last status text show the outcome).
    void StartNamedService(const std::string& service);
    void RefreshStates();

    service::TvkServiceCtrl& Ctrl() { return ctrl_; }
    // Whether the picture of service 0 (SMTP), 1 (POP3) or 2 (web) shows it started.
    bool ShownStarted(int index) const;
    QString StatusText() const;

private:
    void PointAt(const std::string& service);
    void SetStatus(const QString& text);
    void ShowState(int index, bool started);

    service::TvkServiceCtrl ctrl_;
    std::array<QLabel*, 3> images_{};
    QLabel* status_;
    QTimer* timRefresh_;
};

}  // namespace orvex::console
