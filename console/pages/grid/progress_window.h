// TvkProgress (prgMain): the progress window of long commands. TfmProgress is a
// stay-on-top window titled "Progress", centred on its owner's window, with an upper
// bar "Progress" (the steps of the command) and a lower bar "Total Progress" (the
// whole), both showing their percentage. A maximum or position below 1 counts as 1;
// each change repaints at once, since the command keeps the event loop busy.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

class QProgressBar;

namespace orvex::console {

class TfmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfmProgress(QWidget* owner);
    QProgressBar* Upper() const { return upper_; }
    QProgressBar* Lower() const { return lower_; }

private:
    QProgressBar* upper_;
    QProgressBar* lower_;
};

class TvkProgress : public QObject {
    Q_OBJECT
public:
    TvkProgress(const QString& name, QWidget* owner);
    ~TvkProgress() override;

    // together: both bars move with SetUpper and share upperMax.
    void Open(bool together, int upperMax, int lowerMax);
    void SetUpper(int position);
    void SetLower(int position);
    void SetLowerMax(int max);
    void Close();
    TfmProgress* Window() const { return window_; }

private:
    QWidget* owner_;
    QPointer<TfmProgress> window_;
    bool together_ = false;
};

// Closes the progress window when it goes out of scope, also when an error ends the command.
struct ProgressClose {
    TvkProgress& progress;
    ~ProgressClose() { progress.Close(); }
};

}  // namespace orvex::console
