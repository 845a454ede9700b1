// Answers the modal windows an operation opens, one step per window, the way a user
// would: a message box is recorded and answered with a button, a dialog is filled and
// its button pressed. A window left open when the steps run out or after ten seconds
// is closed, so a failed step ends the test instead of hanging it. The newest script
// answers; one made before it waits until the newer one is gone.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace orvex::console::test {

class ModalScript {
public:
    // A step handles the active modal window and returns true, or returns false when
    // the window is not the one it expects.
    using Step = std::function<bool(QWidget* modal)>;

    explicit ModalScript(QList<Step> steps) : steps_(std::move(steps)), outer_(Newest()) {
        Newest() = this;
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(20);
    }
    ~ModalScript() {
        if (Newest() == this) Newest() = outer_;
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    // True when every step ran and no window had to be closed.
    bool Done() const { return steps_.isEmpty() && !closedLeftover_; }
    QStringList messages;  // the texts of the message boxes answered

    // Presses a button once the current event has been handled.
    static void Press(QAbstractButton* button) {
        QTimer::singleShot(0, button, [button] { button->click(); });
    }

    // A message box answered with button (or closed when it has no such button).
    static Step AnswerBox(QMessageBox::StandardButton button) {
        return [button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return false;
            box->setProperty("vkScriptText", box->text());
            if (QAbstractButton* b = box->button(button))
                Press(b);
            else
                QTimer::singleShot(0, box, [box] { box->reject(); });
            return true;
        };
    }

    // A window of type T handled by act, which presses one of its buttons.
    template <class T>
    static Step On(std::function<void(T*)> act) {
        return [act](QWidget* modal) {
            auto* window = qobject_cast<T*>(modal);
            if (!window) return false;
            act(window);
            return true;
        };
    }

private:
    static ModalScript*& Newest() {
        static ModalScript* newest = nullptr;
        return newest;
    }

    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (Newest() != this || !modal || modal == handled_) return;
        if (!steps_.isEmpty() && !deadline_.hasExpired() && steps_.front()(modal)) {
            if (modal->property("vkScriptText").isValid()) messages << modal->property("vkScriptText").toString();
            steps_.removeFirst();
            handled_ = modal;
            // The same dialog may be met again once the window it opened is closed.
            QTimer::singleShot(100, &timer_, [this] { handled_ = nullptr; });
            return;
        }
        closedLeftover_ = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) messages << box->text();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        handled_ = modal;
    }

    QList<Step> steps_;
    ModalScript* outer_;
    QTimer timer_;
    QDeadlineTimer deadline_{10000};
    QPointer<QWidget> handled_;
    bool closedLeftover_ = false;
};

}  // namespace orvex::console::test
