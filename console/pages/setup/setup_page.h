// TfraServerSetup (fm8): the server parameters without a page of their own, on six
// tabs. Loaded when shown with an empty directory field, on Refresh and on Cancel;
// written back on Save, the web port first to the web server's configuration file.
#pragma once

#include <vector>

#include "console/pages/console_page.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace orvex::console {

class TfraServerSetup : public ConsolePage {
    Q_OBJECT
public:
    TfraServerSetup(ConsoleContext& context, const QString& caption, QWidget* parent);

    // Loads the fields while the directory field is empty.
    void ShowPage() override;
    void ReloadAll() override { Load(); }
    // Both stop at the first failing step with its error in a message box: the fields
    // (load) or parameters (save) before it keep what they got.
    void Load();
    void Save();
    // The folder browser for the directory field.
    void ChooseDirectory();

private:
    // A flag box: checked exactly when the parameter is "Y"; saved as "Y" or "N".
    struct Flag {
        const char* para;
        QCheckBox* box;
    };
    // A number field and the box beside it, checked on loading when the number is not 0
    // and never read when saving. The field's range is the parameter's in the catalogue.
    struct Number {
        const char* para;
        QSpinBox* field;
        QCheckBox* indicator;
    };

    QWidget* BuildMailTab();
    QWidget* BuildRelayTab();
    QWidget* BuildSystemTab();
    QWidget* BuildBackupTab();
    QWidget* BuildDynamicDirectTab();
    QWidget* BuildMtaTab();
    Number MakeNumber(const char* para, const char* indicatorName, const char* caption, const char* fieldName);
    Flag MakeFlag(const char* para, const char* name, const char* caption);

    void LoadFlags(const std::vector<Flag>& flags);
    void LoadNumbers(const std::vector<Number>& numbers);
    void SaveFlags(const std::vector<Flag>& flags);
    void SaveNumbers(const std::vector<Number>& numbers);
    // Raises the catalogue's reason when a field holds no value of its parameter.
    void CheckNumbers(const std::vector<Number>& numbers) const;
    // "Protect" checked with the password field blank and no password stored: every
    // login would fail, so the save is refused.
    bool LocksOut();
    // Stores the trimmed password enciphered under the settings key; a blank field keeps
    // the stored one.
    void SavePassword(const char* para, const QLineEdit* field);
    void SaveDirectory();

    QTabWidget* pgcMain_;
    Flag chkSenderFiltered_, chkAuth_, chkIn_, chkBackup_, chkUseDD_, chkMtaUseSmtp_, chkBootStartService_,
        chkAction_;
    Number smtpMailLimit_, smtpRcptCount_, smtpCount_;
    Number firstTry_, expired_, secondTry_, thirdTry_, otherTry_;
    Number smtpPort_, pop3Port_, imapPort_, submissionPort_;
    QCheckBox* chkMailManage_;
    QLineEdit* edtMailManage_;
    QLineEdit* edtAdministrator_;
    QLineEdit* edtPass_;
    QSpinBox* intWebPort_;
    QLineEdit* edtDir_;
    QLineEdit* edtDDUser_;
    QLineEdit* edtDDPass_;
    QLineEdit* edtMTASmtp_;
    QLineEdit* edtMtaAuthUser_;
    QLineEdit* edtMtaAuthPass_;
};

}  // namespace orvex::console
