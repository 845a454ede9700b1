#include "console/lang/lang.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <stdexcept>

#include "console/lang/component_text.h"

namespace orvex::console {

namespace {

constexpr const char* kTagProperty = "vkTag";
constexpr const char* kOwnerProperty = "vkOwner";
constexpr const char* kCharsetProperty = "FontCharset";
constexpr const char* kRuntimeTextProperty = "vkRuntimeText";
// A font's character set when nobody set one (the platform's default set).
constexpr int kDefaultCharset = 1;

// A separate window (dialog, main window) rather than a part of its parent; menus are
// popup windows but belong to the window whose menu bar holds them.
bool IsSeparateWindow(const QObject* o) {
    auto* w = qobject_cast<const QWidget*>(o);
    return w && w->isWindow() && !qobject_cast<const QMenu*>(w);
}

bool IsComponent(const QObject* o) {
    if (o->objectName().isEmpty() || o->objectName().startsWith(QLatin1String("qt_"))) return false;
    // Qt's own dialogs that name themselves after their class (the file dialog) carry
    // Qt's texts, not the console's.
    if (o->objectName() == QLatin1String(o->metaObject()->className())) return false;
    return o->isWidgetType() || qobject_cast<const QAction*>(o);
}

void CollectOwned(QObject* parent, QList<QObject*>& out) {
    for (QObject* child : parent->children()) {
        if (IsSeparateWindow(child)) continue;
        if (IsComponent(child)) out.append(child);
        // A page owns what is inside it; anything else hands its contents to the owner.
        if (!child->property(kOwnerProperty).toBool()) CollectOwned(child, out);
    }
}

}  // namespace

QList<QObject*> OwnedComponents(QObject* owner) {
    QList<QObject*> owned;
    CollectOwned(owner, owned);
    return owned;
}

TvkLang::TvkLang(const QString& localDir, QObject* parent) : QObject(parent), localDir_(localDir) {
    if (qApp) qApp->installEventFilter(this);
}

TvkLang::~TvkLang() {
    if (qApp) qApp->removeEventFilter(this);
}

int TvkLang::Tag(const QObject* component) { return component->property(kTagProperty).toInt(); }
void TvkLang::SetTag(QObject* component, int tag) { component->setProperty(kTagProperty, tag); }

void TvkLang::LoadParas(const QString& paraFileName) {
    QFile file(TvkIniSetting::Resolve(localDir_, paraFileName, QStringLiteral("Para.ini")));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2")
                                     .arg(file.fileName(), file.errorString())
                                     .toStdString());
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Paras = text.split(QLatin1Char('\n'));
}

QString TvkLang::GetMessageText(const QString& key) const {
    for (const QString& line : Paras) {
        qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(line).left(eq) == key) return line.mid(eq + 1);
    }
    return {};
}

bool TvkLang::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && OnActiveFormChange)
        OnActiveFormChange();
    // A window is translated as it is shown, before it first paints, and again
    // whenever it is shown after its tag was reset.
    // Unnamed windows (message boxes, tool tips, Qt's own dialogs) have no texts here.
    if ((event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) && Enabled &&
        IsSeparateWindow(watched) && IsComponent(watched))
        Translate(watched, {});
    return QObject::eventFilter(watched, event);
}

void TvkLang::Translate(QObject* component, const QString& path) {
    if (!ForceLanguageChange && Tag(component) >= 1) return;
    TvkIniSetting ini(localDir_, FileName);
    bool isNumber = false;
    int charset = ini.ReadIni(QStringLiteral("Font"), QStringLiteral("FontCharset"), QStringLiteral("0")).toInt(&isNumber);
    TranslateWith(component, path, ini, isNumber ? charset : 0);
}

void TvkLang::TranslateWith(QObject* component, const QString& path, TvkIniSetting& ini, int charset) {
    if (!ForceLanguageChange && Tag(component) >= 1) return;
    struct TagOnExit {
        QObject* c;
        ~TagOnExit() { SetTag(c, 1); }
    } tagOnExit{component};

    const QString own = path.isEmpty() ? component->objectName() : path + QLatin1Char('_') + component->objectName();
    ApplyFont(component, ini, charset);
    if (!OnlyFont && path.isEmpty()) ApplyText(component, "Caption", own + QLatin1String("_Caption"), ini);
    // Only windows (translated with an empty path) and pages own components.
    const bool owner = path.isEmpty() || component->property(kOwnerProperty).toBool();
    for (QObject* child : owner ? OwnedComponents(component) : QList<QObject*>()) {
        ApplyFont(child, ini, charset);
        if (!OnlyFont) {
            if (auto* tree = qobject_cast<QTreeWidget*>(child)) ApplyTree(tree, own + tree->objectName(), ini);
            for (const char* property : {"Caption", "Hint", "DisplayLabel"})
                ApplyText(child, property, own + QLatin1Char('_') + QLatin1String(property), ini);
        }
        if (OnTranslate) OnTranslate(child, own + child->objectName(), ini);
        TranslateWith(child, own, ini, charset);
    }
}

void TvkLang::ApplyText(QObject* c, const char* property, const QString& section, TvkIniSetting& ini) {
    if (c->property(kRuntimeTextProperty).toBool()) return;
    auto current = ComponentText(c, property);
    if (!current) return;
    QString value = ini.ReadIni(section, c->objectName(), {});
    if (value.isEmpty()) {
        if (!current->trimmed().isEmpty()) ini.WriteIni(section, c->objectName(), *current);
    } else if (value == QLatin1String("^")) {
        SetComponentText(c, property, {});
    } else if (value != QLatin1String("%")) {
        SetComponentText(c, property, value);
    }
}

void TvkLang::ApplyTree(QTreeWidget* tree, const QString& section, TvkIniSetting& ini) {
    int index = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++index) {
        const QString key = QString::number(index);
        QString value = ini.ReadIni(section, key, {});
        if (value.isEmpty()) {
            if (!(*it)->text(0).trimmed().isEmpty()) ini.WriteIni(section, key, (*it)->text(0));
        } else if (value != QLatin1String("%")) {
            (*it)->setText(0, value);
        }
    }
}

void TvkLang::ApplyFont(QObject* c, TvkIniSetting& ini, int charset) {
    QFont font;
    if (auto* w = qobject_cast<QWidget*>(c))
        font = w->font();
    else if (auto* a = qobject_cast<QAction*>(c))
        font = a->font();
    else
        return;
    // Qt fonts carry no character set: the number is kept on the component, applied
    // and recorded as the language file says, for the files' sake.
    if (charset != 0) {
        c->setProperty(kCharsetProperty, charset);
    } else {
        QVariant own = c->property(kCharsetProperty);
        ini.WriteIni(QStringLiteral("Font"), QStringLiteral("FontCharset"),
                     QString::number(own.isValid() ? own.toInt() : kDefaultCharset));
    }
    int size = font.pointSize();
    if (size <= 0) return;  // a pixel-sized font has no point size to raise
    int wanted = std::max(size, MinFontSize);
    if (OnFontSize) OnFontSize(wanted);
    if (wanted == size) return;
    font.setPointSize(wanted);
    if (auto* w = qobject_cast<QWidget*>(c))
        w->setFont(font);
    else
        static_cast<QAction*>(c)->setFont(font);
}

}  // namespace orvex::console
