// TfrmUserDetail ("Mailbox Detail"): one local mailbox's fields. In new-mailbox mode the
// box name and domain are typed and picked; in change mode they are shown and fixed,
// since a mailbox's address never changes.
#pragma once

#include <QDialog>

#include "console/pages/console_context.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace orvex::console {

class TfrmUserDetail : public QDialog {
    Q_OBJECT
public:
    enum class Mode { NewMailBox, Change };

    // The dialog of the address (change mode) or of a new mailbox, centred on parent.
    TfrmUserDetail(ConsoleContext& context, Mode mode, const QString& address, QWidget* parent);

    // Fills the fields and runs the dialog; false when it was cancelled or the mailbox
    // could not be read.
    bool Open();
    // The saved mailbox's address; empty until OK stored it.
    const QString& ResultAddress() const { return resultAddress_; }

private:
    void BuildFields();
    void LoadMailBox();
    void UpdateAddressLabel();
    QString TypedAddress() const;
    void Accept();

    ConsoleContext& context_;
    Mode mode_;
    QString resultAddress_;

    QLabel* labMail_;
    QLineEdit* edtName_;
    QRadioButton* rdoMan_;
    QRadioButton* rdoWoman_;
    QLineEdit* edtTel_;
    QLineEdit* edtMobil_;
    QLineEdit* edtDepart_;
    QLineEdit* edtPosi_;
    QLineEdit* edtBoxName_;
    QComboBox* cboDomain_;
    QLineEdit* edtPassw_;
    QLineEdit* edtPasswr_;
    QSpinBox* boxSize_;
    QCheckBox* chkSendOutEnable_;
    QCheckBox* chkForward_;
    QCheckBox* chkAdmin_;
    QCheckBox* chkLocked_;
};

}  // namespace orvex::console
