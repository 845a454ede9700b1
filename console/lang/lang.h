// TvkLang: the console's texts come from files, never from the program. A language
// file (ini) gives each component's caption, hint and display label, found by the
// chain of objectNames from its window down to its owner (frmMain_Caption,
// frmMain_fm8_Hint, tree nodes by index); a message file gives the console's messages
// by key. Windows are translated when they are first shown; a component counts as
// translated while its tag ("vkTag") is 1 or more.
//
// A component whose property "vkRuntimeText" is true shows data, not a designed caption:
// the language files neither set nor record its texts.
//
// Owners: a window owns every named widget and action inside it, except other windows
// and what a page (a widget with the property "vkOwner") owns; a page owns its own.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

#include "console/lang/ini_setting.h"

class QTreeWidget;

namespace orvex::console {

class TvkLang : public QObject {
    Q_OBJECT
public:
    // localDir: the data directory holding the language and message files.
    TvkLang(const QString& localDir, QObject* parent = nullptr);
    ~TvkLang() override;

    bool Enabled = true;
    QStringList Paras;
    QString FileName;
    bool ForceLanguageChange = false;
    int MinFontSize = 9;
    bool OnlyFont = false;
    const QString& LocalDir() const { return localDir_; }

    // Loads Paras from the message file (resolved like a language file; blank means
    // "Para.ini"). Throws std::runtime_error when the file cannot be read.
    void LoadParas(const QString& paraFileName);
    // The text after the first "=" of the first line whose key (before that "=") is key,
    // compared exactly; "" when there is none.
    QString GetMessageText(const QString& key) const;

    void Translate(QObject* component, const QString& path);

    static int Tag(const QObject* component);
    static void SetTag(QObject* component, int tag);

    std::function<void()> OnActiveFormChange;
    std::function<void(int& fontSize)> OnFontSize;
    // For every translated child: the child, its section (owner's path + its name, no
    // separator) and the open language file.
    std::function<void(QObject* component, const QString& section, TvkIniSetting& ini)> OnTranslate;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TranslateWith(QObject* component, const QString& path, TvkIniSetting& ini, int charset);
    void ApplyFont(QObject* component, TvkIniSetting& ini, int charset);
    void ApplyText(QObject* component, const char* property, const QString& section, TvkIniSetting& ini);
    void ApplyTree(QTreeWidget* tree, const QString& section, TvkIniSetting& ini);

    QString localDir_;
};

// The named components an owner owns, in creation order.
QList<QObject*> OwnedComponents(QObject* owner);

}  // namespace orvex::console
