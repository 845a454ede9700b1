/*
 * TfraMail shows either the outbound queue or one mailbox through a PagedTableModel, which asks
 * the store for a row count and for pages of rows matching view_. view_ is the MailListView that
 * every load, search, export and deletion works from. A choice in either drop-down goes through
 * ChooseEntry, which rebuilds view_, clears the navigator's filter and refreshes. The navigator's
 * filter and search callbacks read view_ as well. Refresh closes the store's database and then
 * calls Reload, and Reload shows the attempts and last-error columns only for the queue. Store
 * calls run inside Guarded, and the grid's message-ID column maps the current row back to a
 * message for opening, saving and deleting.
 */
#include "console/pages/mail/mail_page.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QUrl>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/pages/confirm.h"
#include "console/pages/grid/data_grid.h"
#include "console/pages/grid/paged_table_model.h"
#include "console/pages/grid/progress_window.h"
#include "console/pages/mail/message_files.h"
#include "store/directory_admin.h"
#include "store/mime_subject.h"

namespace orvex::console {

namespace {

// Indices into the model's header list below; they must follow its order (Date, Sender, Recipient,
// Subject, Size, Message ID, ...).
constexpr int kSubjectColumn = 3;
constexpr int kMsgIdColumn = 5;
// The queue view's own columns: why a row waits.
constexpr int kAttemptsColumn = 6, kLastErrorColumn = 7;
// Marks the drop-down entry of the queue, whatever language its caption is in.
constexpr int kQueueEntryRole = Qt::UserRole + 1;

// Read-only drop-down that shows at most 20 entries at a time and is wide enough for 24
// characters.
QComboBox* DropDown(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(false);
    box->setMaxVisibleItems(20);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(24);
    return box;
}

// The entries sorted; queueEntry, when given, is added among them marked as the queue.
void Fill(QComboBox* box, QStringList entries, const QString& queueEntry = {}) {
    // The default {} is a null string, which means the box gets no queue entry.
    if (!queueEntry.isNull()) entries << queueEntry;
    entries.sort(Qt::CaseInsensitive);
    box->clear();
    box->addItems(entries);
    // Sorting moves the queue caption to an unknown position, so findText locates it to attach the
    // marker role.
    if (!queueEntry.isNull()) box->setItemData(box->findText(queueEntry), true, kQueueEntryRole);
    // With no current entry the box stays blank until the administrator picks one.
    box->setCurrentIndex(-1);
}

bool IsQueueEntry(const QComboBox* box, const QString& text) {
    int index = box->findText(text);
    // Checks the role rather than comparing the caption, so the test still holds after
    // LanguageChanged renames the entry.
    return index >= 0 && box->itemData(index, kQueueEntryRole).toBool();
}

QStringList Texts(const std::vector<std::string>& values) {
    QStringList out;
    for (const auto& v : values) out << QString::fromStdString(v);
    return out;
}

// Scoped wait cursor: the destructor restores the cursor on every exit from DeleteAll, including
// when Guarded's body throws.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TfraMail::TfraMail(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm7"), caption, parent) {
    lblTitle_->setObjectName(QStringLiteral("labCaption"));
    lblTitle_->setText(QStringLiteral("Mails"));

    auto* group = new QGroupBox(QStringLiteral("Mailbox"), this);
    group->setObjectName(QStringLiteral("grpMailbox"));
    auto* grid = new QGridLayout(group);
    auto* lblAll = new QLabel(QStringLiteral("All Mailbox"), group);
    lblAll->setObjectName(QStringLiteral("lblAll"));
    auto* lblWatch = new QLabel(QStringLiteral("Backup Mailbox/Waiting to Relay"), group);
    lblWatch->setObjectName(QStringLiteral("lblWatch"));
    cboAll_ = DropDown(group, "cboAll");
    cboWatch_ = DropDown(group, "cboWatch");
    grid->addWidget(lblAll, 0, 0);
    grid->addWidget(cboAll_, 0, 1);
    grid->addWidget(lblWatch, 1, 0);
    grid->addWidget(cboWatch_, 1, 1);
    grid->setColumnStretch(1, 1);

    model_ = new PagedTableModel({QStringLiteral("Date"), QStringLiteral("Sender"), QStringLiteral("Recipient"),
                                  QStringLiteral("Subject"), QStringLiteral("Size"), QStringLiteral("Message ID"),
                                  QStringLiteral("Failed Attempts"), QStringLiteral("Last Error")},
                                 this);
    dbgMain_ = MakeDataGrid(this, QStringLiteral("dbgMain"), model_, {20, 36, 36, 100, 10, 20, 8, 32}, kSubjectColumn);
    navigator_ = new GridNavigator(QStringLiteral("navMain"), context_.la, this);
    navigator_->SetGrid(dbgMain_);
    // Keeps the filter text in view_ and reloads without closing the database, unlike Refresh.
    navigator_->onFilter = [this](const QString& text) {
        view_.filter = text.toStdString();
        Reload();
    };
    // Returns the store's row for the text from position from; it stays nullopt when nothing
    // matches or the store call fails inside Guarded.
    navigator_->onSearch = [this](const QString& text, int from) -> std::optional<int> {
        std::optional<int> found;
        Guarded(this, [&] {
            if (auto row = context_.maMain.FindInMailList(view_, text.toStdString(), from))
                found = static_cast<int>(*row);
        });
        return found;
    };
    prgMain_ = new TvkProgress(QStringLiteral("prgMain"), this);

    auto* buttons = new ButtonPanel(QStringLiteral("pnlButtons"), this);
    connect(buttons->Add("btnExport", "Export"), &QPushButton::clicked, this, &TfraMail::Export);
    connect(buttons->Add("btnHelp", "Help"), &QPushButton::clicked, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tMail.htm")); });
    connect(buttons->Add("btnRefresh", "Refresh"), &QPushButton::clicked, this, &TfraMail::Refresh);
    connect(buttons->Add("btnDelete", "Delete"), &QPushButton::clicked, this, &TfraMail::Delete);
    connect(buttons->Add("btnDeleteAll", "Delete All"), &QPushButton::clicked, this, &TfraMail::DeleteAll);

    auto* body = static_cast<QBoxLayout*>(layout());
    body->insertWidget(1, group);
    body->insertWidget(2, dbgMain_, 1);
    body->insertWidget(3, navigator_);
    body->insertWidget(4, buttons);
    delete body->takeAt(body->count() - 1);  // the base frame's stretch: the grid takes the room

    // textActivated fires only on a user's pick, not when Fill resets the current index, so
    // refilling a box does not change the view.
    connect(cboAll_, &QComboBox::textActivated, this, [this](const QString& text) { ChooseEntry(cboAll_, text); });
    connect(cboWatch_, &QComboBox::textActivated, this, [this](const QString& text) { ChooseEntry(cboWatch_, text); });
    connect(dbgMain_, &QTableView::doubleClicked, this, &TfraMail::OpenMessage);
}

void TfraMail::ShowPage() {
    if (cboAll_->count() == 0) {
        // The first showing (or no mailbox yet): the drop-downs, and the queue on view.
        Guarded(this, [this] { FillDropDowns(); });
        view_ = {};
        navigator_->ClearFilter();
    }
    // Later showings reload the kept view_ and its filter as they are.
    Reload();
}

void TfraMail::FillDropDowns() {
    Fill(cboAll_, Texts(DirectoryAdmin(context_.maMain).ListMailBoxes()));
    // The queue's caption is the language file's WaitSend text, marked by role so that ChooseEntry
    // can recognise it.
    Fill(cboWatch_, Texts(context_.maMain.WatchList()), context_.la.GetMessageText(QStringLiteral("WaitSend")));
}

void TfraMail::ReloadAll() {
    Guarded(this, [this] { FillDropDowns(); });
    // A default-constructed view_ is the queue view: ChooseEntry sets queue to false only when a
    // mailbox is chosen.
    view_ = {};
    navigator_->ClearFilter();
    lblTitle_->setText(context_.la.GetMessageText(QStringLiteral("Mail")) +
                       context_.la.GetMessageText(QStringLiteral("WaitSend")));
    Refresh();
}

void TfraMail::LanguageChanged() {
    // Finds the queue entry by its role and renames it in place; the entries are not sorted again,
    // so its position stays the same.
    for (int i = 0; i < cboWatch_->count(); ++i)
        if (cboWatch_->itemData(i, kQueueEntryRole).toBool())
            cboWatch_->setItemText(i, context_.la.GetMessageText(QStringLiteral("WaitSend")));
}

void TfraMail::ChooseEntry(const QComboBox* box, const QString& text) {
    // Resetting to the default gives the queue view with no filter, which already fits the queue
    // entry; a mailbox choice then overrides queue and mailbox.
    view_ = {};
    if (!IsQueueEntry(box, text)) {
        view_.queue = false;
        view_.mailbox = text.trimmed().toStdString();
    }
    navigator_->ClearFilter();
    Refresh();
    // The title pairs the language file's Mail text with the chosen caption, whether that is a
    // mailbox or the queue.
    lblTitle_->setText(context_.la.GetMessageText(QStringLiteral("Mail")) + text);
}

void TfraMail::Refresh() {
    // Refresh differs from Reload only by closing the store's database first; the navigator's
    // filter callback calls Reload alone.
    context_.maMain.CloseDatabase();
    Reload();
}

void TfraMail::Reload() {
    // Failed Attempts and Last Error are shown only in the queue view and hidden for a mailbox.
    dbgMain_->setColumnHidden(kAttemptsColumn, !view_.queue);
    dbgMain_->setColumnHidden(kLastErrorColumn, !view_.queue);
    Guarded(this, [this] {
        // The model gets two callbacks: a total count, and a page of up to limit rows starting at
        // offset. Subjects are decoded from their MIME header words, and size and attempts are
        // passed as qlonglong.
        model_->Reload({[this] { return context_.maMain.CountMailList(view_); },
                        [this](std::int64_t offset, std::int64_t limit) {
                            std::vector<PagedTableModel::Row> rows;
                            for (auto& r : context_.maMain.MailListPage(view_, offset, limit))
                                rows.push_back({QString::fromStdString(r.date), QString::fromStdString(r.sender),
                                                QString::fromStdString(r.rcpt),
                                                QString::fromStdString(DecodeHeaderWords(r.subject)),
                                                QVariant::fromValue<qlonglong>(r.size), QString::fromStdString(r.msgId),
                                                QVariant::fromValue<qlonglong>(r.attempts),
                                                QString::fromStdString(r.lastError)});
                            return rows;
                        }});
    });
}

std::string TfraMail::CurrentMsgId() const {
    int row = CurrentRow(dbgMain_);
    if (row < 0) return {};
    auto values = model_->RowAt(row);
    // A short row or no current row gives an empty identifier, and every caller then does nothing.
    return values.size() > kMsgIdColumn ? values[kMsgIdColumn].toString().toStdString() : std::string();
}

void TfraMail::OpenMessage() {
    std::string id = CurrentMsgId();
    if (id.empty()) return;
    bool opened = false;
    // Each opening overwrites the same reader copy. When Guarded reports a failure of the copy or
    // the open, the page returns without offering to save.
    if (!Guarded(this, [&] { opened = QDesktopServices::openUrl(QUrl::fromLocalFile(WriteReaderCopy(context_.maMain, id))); }))
        return;
    // openUrl returns false when no program takes the file, which leads to the offer below.
    if (opened) return;
    // No program takes the message: offer it as a file the administrator can open elsewhere.
    if (QMessageBox::question(this, lblTitle_->text(), context_.la.GetMessageText(QStringLiteral("NoMailReader")),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    // The suggested file name is the message identifier plus ".eml".
    QString file = QFileDialog::getSaveFileName(this, lblTitle_->text(), QString::fromStdString(id + ".eml"),
                                                context_.la.GetMessageText(QStringLiteral("EmlFilter")));
    if (!file.isEmpty()) SaveMessageAs(file);
}

void TfraMail::SaveMessageAs(const QString& file) {
    // The identifier is read again here so that SaveMessageAs also works when it is called
    // directly with a file.
    std::string id = CurrentMsgId();
    if (!id.empty()) Guarded(this, [&] { SaveMessage(context_.maMain, id, file); });
}

void TfraMail::Export() {
    QString folder = QFileDialog::getExistingDirectory(this, context_.la.GetMessageText(QStringLiteral("ExportMailDir")));
    if (folder.isEmpty()) return;
    ExportTo(folder);
}

void TfraMail::ExportTo(const QString& path) {
    Guarded(this, [&] {
        // Throws for a path that is not a writable directory, which ends the export before any
        // file is written.
        QString folder = CheckExportFolder(path);
        auto ids = context_.maMain.MailListIds(view_);
        int total = static_cast<int>(ids.size());
        // Both bars count the files written, on the scale of the rows.
        prgMain_->Open(true, total, total);
        ProgressClose close{*prgMain_};
        int written = 0;
        for (const auto& id : ids) {
            ExportMessage(context_.maMain, folder, id);
            // The bar advances after each file is written; a throwing ExportMessage stops the loop
            // and leaves the earlier files in place.
            prgMain_->SetUpper(++written);
        }
    });
}

void TfraMail::Delete() {
    // The confirmation comes before the identifier check, so it is asked even when no row is
    // selected.
    if (!ConfirmYesNo(this, context_.la.GetMessageText(QStringLiteral("DeleteMail")),
                      context_.la.GetMessageText(QStringLiteral("DeleteMailWarning")))) return;
    std::string id = CurrentMsgId();
    if (id.empty()) return;
    // The row number is kept so the selection returns to the same position once Refresh has
    // reloaded the list.
    int row = CurrentRow(dbgMain_);
    Guarded(this, [&] {
        context_.maMain.CloseDatabase();
        context_.maMain.DeleteMsg(id, !view_.queue);
    });
    Refresh();
    GoToRow(dbgMain_, row);
}

void TfraMail::DeleteAll() {
    if (!ConfirmYesNo(this, context_.la.GetMessageText(QStringLiteral("DeleteAll")),
                      context_.la.GetMessageText(QStringLiteral("DeleteAllWarning")))) return;
    WaitCursor cursor;
    Guarded(this, [this] {
        auto ids = context_.maMain.MailListIds(view_);
        int n = static_cast<int>(ids.size());
        // The upper bar follows the index of the deleted message, 0..n-1 (0..9 for 10 messages),
        // and the lower bar counts three stages: 1 deleting, 2 reloading, 3 done.
        prgMain_->Open(false, n - 1, 3);
        ProgressClose close{*prgMain_};
        prgMain_->SetLower(1);
        // The database is closed once before the loop, not before each deletion as in Delete.
        context_.maMain.CloseDatabase();
        for (int i = 0; i < n; ++i) {
            context_.maMain.DeleteMsg(ids[static_cast<std::size_t>(i)], !view_.queue);
            prgMain_->SetUpper(i);
        }
        prgMain_->SetLower(2);
        // Because Refresh runs inside the guarded body, a deletion that throws skips the reload.
        Refresh();
        prgMain_->SetLower(3);
    });
}

}  // namespace orvex::console
