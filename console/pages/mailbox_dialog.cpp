/*
 * Edits one local mailbox record in a modal dialog that runs in one of two modes. BuildFields runs
 * once from the constructor: it creates every widget and wires the heading label and the OK
 * button. Open then resets the defaults and fills the domain list from DirectoryAdmin. In change
 * mode it also loads the stored record, and then it runs exec. In change mode the box name and
 * domain fields are disabled, so the address read on OK comes from the loaded values. Accept
 * validates the input, writes the record through DirectoryAdmin, and only then sets resultAddress_
 * and closes the dialog as accepted.
 */
#include "console/pages/mailbox_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/pages/named_widget.h"
#include "store/address_form.h"
#include "store/directory_admin.h"
#include "store/text_util.h"

namespace orvex::console {

namespace {

// Converts the text and applies the store's Trim in one full expression, copying the result into a
// new std::string so it never refers to the temporary that toStdString returns. Accept uses it for
// the box name, domain and password, while the personal fields are stored untrimmed.
std::string Trimmed(const QString& text) { return std::string(Trim(text.toStdString())); }

}  // namespace

// In change mode resultAddress_ starts as the given address because LoadMailBox reads the record
// by it. In new-mailbox mode it starts empty and stays empty until Accept has stored a record,
// which is what TfraLocalbox::Add tests.
TfrmUserDetail::TfrmUserDetail(ConsoleContext& context, Mode mode, const QString& address, QWidget* parent)
    : QDialog(parent), context_(context), mode_(mode), resultAddress_(mode == Mode::Change ? address : QString()) {
    setObjectName(QStringLiteral("frmUserDetail"));
    setWindowTitle(QStringLiteral("Mailbox Detail"));
    BuildFields();
    // Must follow BuildFields: layout() is the QVBoxLayout that BuildFields installs on the
    // dialog, and it would be null before that. The fixed-size constraint sizes the dialog to its
    // contents and stops the user resizing it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmUserDetail::BuildFields() {
    // Widgets are made without parents; adding them to layouts that sit on the dialog reparents
    // them, so the dialog owns and deletes them. The object names are the component names the
    // language files look up.
    labMail_ = Named<QLabel>("labMail");
    labMail_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* title = new QHBoxLayout;
    title->addWidget(Caption("lblTitle", "Local Mailbox"));
    title->addWidget(labMail_, 1);

    auto* user = Named<QGroupBox>("grpUser", QStringLiteral("User's Information"));
    auto* userForm = new QFormLayout(user);
    edtName_ = Named<QLineEdit>("edtName");
    rdoMan_ = Named<QRadioButton>("rdoMan", QStringLiteral("Male"));
    rdoWoman_ = Named<QRadioButton>("rdoWoman", QStringLiteral("Female"));
    auto* gender = new QHBoxLayout;
    gender->addWidget(rdoMan_);
    gender->addWidget(rdoWoman_);
    gender->addStretch();
    edtTel_ = Named<QLineEdit>("edtTel");
    edtMobil_ = Named<QLineEdit>("edtMobil");
    edtDepart_ = Named<QLineEdit>("edtDepart");
    edtPosi_ = Named<QLineEdit>("edtPosi");
    userForm->addRow(Caption("lblName", "Name:"), edtName_);
    userForm->addRow(nullptr, gender);
    userForm->addRow(Caption("lblTel", "Tel:"), edtTel_);
    userForm->addRow(Caption("lblMobil", "Mobile:"), edtMobil_);
    userForm->addRow(Caption("lblDepart", "Depart:"), edtDepart_);
    userForm->addRow(Caption("lblPosi", "Duty:"), edtPosi_);

    auto* box = Named<QGroupBox>("grpDomain", QStringLiteral("Domain"));
    auto* boxForm = new QFormLayout(box);
    edtBoxName_ = Named<QLineEdit>("edtBoxName");
    cboDomain_ = Named<QComboBox>("cboDomain");
    edtPassw_ = Named<QLineEdit>("edtPassw");
    edtPasswr_ = Named<QLineEdit>("edtPasswr");
    for (QLineEdit* e : {edtPassw_, edtPasswr_}) e->setEchoMode(QLineEdit::Password);
    boxSize_ = Named<QSpinBox>("boxSize");
    // The spin box bounds come from DirectoryAdmin's limits, so a size stored outside them is
    // clamped when LoadMailBox sets it.
    boxSize_->setRange(static_cast<int>(DirectoryAdmin::kMinBoxSize), static_cast<int>(DirectoryAdmin::kMaxBoxSize));
    auto* size = new QHBoxLayout;
    size->addWidget(boxSize_);
    size->addWidget(Caption("lblM", "M"));
    size->addStretch();
    chkSendOutEnable_ = Named<QCheckBox>("chkSendOutEnable", QStringLiteral("Can Relay Mail:"));
    chkForward_ = Named<QCheckBox>("chkForward", QStringLiteral("Don't Backup"));
    chkAdmin_ = Named<QCheckBox>("chkAdmin", QStringLiteral("Administrator"));
    chkLocked_ = Named<QCheckBox>("chkLocked", QStringLiteral("Locked"));
    boxForm->addRow(Caption("lblBoxName", "Mailbox Name:"), edtBoxName_);
    boxForm->addRow(Caption("lblDomain", "Domain:"), cboDomain_);
    boxForm->addRow(Caption("lblPassw", "Password:"), edtPassw_);
    boxForm->addRow(Caption("lblPasswr", "Repassword:"), edtPasswr_);
    boxForm->addRow(Caption("lblBoxSize", "Box Size:"), size);
    auto* checks = new QGridLayout;
    checks->addWidget(chkSendOutEnable_, 0, 0);
    checks->addWidget(chkForward_, 0, 1);
    checks->addWidget(chkAdmin_, 1, 0);
    checks->addWidget(chkLocked_, 1, 1);
    boxForm->addRow(checks);

    QPushButton* btnOK = nullptr;
    // OkCancelRow wires Cancel to reject but leaves OK unconnected, so the connect below sends OK
    // to Accept, which validates and saves before calling accept.
    QHBoxLayout* buttons = OkCancelRow(this, btnOK);

    auto* fields = new QHBoxLayout;
    fields->addWidget(user);
    fields->addWidget(box);
    auto* all = new QVBoxLayout(this);
    all->addLayout(title);
    all->addLayout(fields);
    all->addLayout(buttons);

    // Both edits refresh the heading label, so it tracks each keystroke and each domain choice;
    // the setText calls in LoadMailBox fire these signals too.
    connect(edtBoxName_, &QLineEdit::textChanged, this, &TfrmUserDetail::UpdateAddressLabel);
    connect(cboDomain_, &QComboBox::currentTextChanged, this, &TfrmUserDetail::UpdateAddressLabel);
    connect(btnOK, &QPushButton::clicked, this, &TfrmUserDetail::Accept);
}

bool TfrmUserDetail::Open() {
    // Reset on every Open, because a change-mode LoadMailBox from an earlier run may have left the
    // combo editable and holding a typed domain.
    cboDomain_->setEditable(false);
    cboDomain_->clear();
    // New-mailbox defaults are 2 M, relaying allowed and male; in change mode LoadMailBox
    // overwrites each of them with the stored value.
    boxSize_->setValue(2);
    chkSendOutEnable_->setChecked(true);
    rdoMan_->setChecked(true);
    try {
        QStringList domains;
        for (const auto& d : DirectoryAdmin(context_.maMain).ListDomains()) domains << QString::fromStdString(d);
        domains.sort(Qt::CaseInsensitive);
        cboDomain_->addItems(domains);
        // No domain is preselected, so a new mailbox needs an explicit choice; while none is
        // chosen the heading reads like "bob@".
        cboDomain_->setCurrentIndex(-1);
        if (mode_ == Mode::Change) LoadMailBox();
    } catch (const std::exception& e) {
        ShowErrorBox(parentWidget(), QString::fromUtf8(e.what()));
        return false;
    }
    // The address fields are editable only for a new mailbox; in change mode the address
    // identifies the record and stays fixed.
    edtBoxName_->setEnabled(mode_ == Mode::NewMailBox);
    cboDomain_->setEnabled(mode_ == Mode::NewMailBox);
    // Called explicitly so the heading is right even when no text signal fired after the fields
    // were set.
    UpdateAddressLabel();
    // Translated each time it opens, so a language chosen meanwhile shows.
    TvkLang::SetTag(this, 0);
    return exec() == QDialog::Accepted;
}

void TfrmUserDetail::LoadMailBox() {
    // Reads by the address given to the constructor; a missing record becomes a StoreError, which
    // Open catches and reports.
    auto box = DirectoryAdmin(context_.maMain).ReadMailBox(resultAddress_.toStdString());
    if (!box) throw StoreError("The LocalMailBox \"" + resultAddress_.toStdString() + "\" doesn't exist.");
    auto text = [](const std::string& s) { return QString::fromStdString(s); };
    chkAdmin_->setChecked(box->admin);
    chkLocked_->setChecked(box->locked);
    // A free-text field, so a domain no longer listed still shows.
    cboDomain_->setEditable(true);
    cboDomain_->setEditText(text(box->domain));
    edtBoxName_->setText(text(box->localBox));
    // Both password fields get the stored password, so Accept's comparison passes unless the user
    // edits only one of them.
    edtPassw_->setText(text(box->password));
    edtPasswr_->setText(text(box->password));
    boxSize_->setValue(static_cast<int>(box->size));
    chkSendOutEnable_->setChecked(box->sendOut);
    chkForward_->setChecked(box->dontBackup);
    edtName_->setText(text(box->name));
    (box->male ? rdoMan_ : rdoWoman_)->setChecked(true);
    edtTel_->setText(text(box->tel));
    edtMobil_->setText(text(box->mobil));
    edtDepart_->setText(text(box->depart));
    edtPosi_->setText(text(box->position));
}

QString TfrmUserDetail::TypedAddress() const {
    return edtBoxName_->text().trimmed() + QLatin1Char('@') + cboDomain_->currentText().trimmed();
}

// Shows the address being typed in the heading, right-aligned beside the title.
void TfrmUserDetail::UpdateAddressLabel() { labMail_->setText(TypedAddress()); }

void TfrmUserDetail::Accept() {
    // Compared after trimming because the password is saved trimmed, so "abc " and "abc" match. A
    // mismatch warns and keeps the dialog open for correction.
    if (edtPassw_->text().trimmed() != edtPasswr_->text().trimmed()) {
        QMessageBox::warning(this, windowTitle(), context_.la.GetMessageText(QStringLiteral("PasswdErr")));
        return;
    }
    // Taken once, so the same text is checked for existence and later kept as resultAddress_.
    QString address = TypedAddress();
    // Everything that can throw runs inside this lambda; a throw skips both the assignment of
    // resultAddress_ and accept(), so the dialog stays open.
    Guarded(this, [&] {
        MailBoxRecord box;
        box.localBox = Trimmed(edtBoxName_->text());
        box.domain = Trimmed(cboDomain_->currentText());
        // The name checks and the existence check run only for a new mailbox. In change mode the
        // record is saved under the loaded address with no existence check.
        if (mode_ == Mode::NewMailBox) {
            // An address mail could never reach is refused before it is stored.
            for (const std::string& fault : {BoxNameFault(box.localBox), DomainNameFault(box.domain)})
                if (!fault.empty()) throw StoreError(fault);
            // An address already in use warns and returns from the lambda without saving, which
            // leaves the dialog open.
            if (context_.maMain.MailBoxExists(address.toStdString())) {
                QMessageBox::warning(this, windowTitle(),
                                     context_.la.GetMessageText(QStringLiteral("MailBox")) + QStringLiteral("“") +
                                         address + QStringLiteral("”") +
                                         context_.la.GetMessageText(QStringLiteral("Exists")));
                return;
            }
        }
        // The password is trimmed like the box name and domain; the personal fields below keep
        // their spaces.
        box.password = Trimmed(edtPassw_->text());
        box.size = boxSize_->value();
        box.name = edtName_->text().toStdString();
        box.tel = edtTel_->text().toStdString();
        box.mobil = edtMobil_->text().toStdString();
        box.depart = edtDepart_->text().toStdString();
        box.position = edtPosi_->text().toStdString();
        box.sendOut = chkSendOutEnable_->isChecked();
        box.dontBackup = chkForward_->isChecked();
        box.male = rdoMan_->isChecked();
        box.locked = chkLocked_->isChecked();
        box.admin = chkAdmin_->isChecked();
        // resultAddress_ and accept() come after the save, so the caller sees an accepted dialog
        // and an address only once the record has been written.
        DirectoryAdmin(context_.maMain).SaveMailBox(box);
        resultAddress_ = address;
        accept();
    });
}

}  // namespace orvex::console
