/*
 * Shows the internet mailboxes beside a receive interval and a 25 by 8 week grid. Row 0 names the
 * days, column 0 the hours 0 to 23, and cell (hour + 1, day) holds whether the line may be used in
 * that hour. Each cell keeps its meaning under kAvailableRole, and its text is only a caption, so
 * a language change redraws from the role and clicks flip the role. Grid changes pass through
 * StoreCell, which shows the new state and then stores it. The interval is written on every spin
 * box change except while ShowPage loads it. Testing and receiving share one progress window made
 * on first use.
 */
#include "console/pages/inetbox/inetbox_page.h"

#include <QAction>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <algorithm>
#include <QToolBar>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/mainwindow/wait_cursor.h"
#include "console/pages/confirm.h"
#include "console/pages/inetbox/inetbox_dialog.h"
#include "console/pages/inetbox/receive_window.h"
#include "console/pages/named_widget.h"
#include "store/collect/inet_box_collection.h"
#include "store/collect/pop_mail.h"
#include "store/collect/pop_mail_worker.h"
#include "store/inet_box_admin.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::console {

namespace {

// Upper bound of the spin box in minutes; 90000 minutes is 62.5 days.
constexpr int kMaxInterval = 90000;
// Monday comes first: column day reads kWeekdays[day - 1], so column 1 is Monday. The names also
// serve as message keys for the language.
constexpr const char* kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// A cell of the week grid: whether the line may be used in that hour.
constexpr int kAvailableRole = Qt::UserRole + 1;

QAction* MakeAction(QWidget* page, const char* name, const char* text) {
    auto* action = new QAction(QString::fromLatin1(text), page);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

}  // namespace

TfraInetBox::TfraInetBox(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm4"), caption, parent), actions_(MakePageActions(this)) {
    levItem_ = MakeItemList(this, QStringLiteral("levItem"), QStringLiteral("External Mailbox"), false);
    QToolBar* bar = MakePageToolBar(this, actions_, levItem_);
    mnuTestMail_ = MakeAction(this, "mnuTestMail", "Test Selected External Mailbox");
    mnuRecvSel_ = MakeAction(this, "mnuRecvSel", "Receive Selected External Mailbox");
    mnuRecvAll_ = MakeAction(this, "mnuRecvAll", "Receive All External Mailbox");
    levItem_->addActions({mnuTestMail_, mnuRecvSel_, mnuRecvAll_});

    fspSize_ = Named<QSpinBox>("fspSize");
    fspSize_->setRange(1, kMaxInterval);
    // Set before the valueChanged connection is made, so it writes nothing; ShowPage later loads
    // the stored interval.
    fspSize_->setValue(5);
    auto* interval = new QHBoxLayout;
    interval->addWidget(Caption("lblEvery", "Every"));
    interval->addWidget(fspSize_);
    interval->addWidget(Caption("lblMinutes", "Minutes to receive external mail"));
    interval->addStretch();

    // One heading row and 24 hour rows; one heading column and seven day columns.
    sgdMain_ = Named<QTableWidget>("sgdMain", 25, 8);
    sgdMain_->horizontalHeader()->hide();
    sgdMain_->verticalHeader()->hide();
    // Cells are never edited as text; a click or the context menu changes them.
    sgdMain_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgdMain_->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* mnuAvailable = MakeAction(this, "mnuAvailable", "Available");
    auto* mnuUnavailable = MakeAction(this, "mnuUnavailable", "Unavailable");
    sgdMain_->addActions({mnuAvailable, mnuUnavailable});
    // Every cell gets an item here, so item(row, column) is never null later.
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 8; ++column) sgdMain_->setItem(row, column, new QTableWidgetItem);

    auto* grid = new QVBoxLayout;
    grid->addLayout(interval);
    grid->addWidget(Caption("lblPeriod", "Available receive external mail peroid"));
    grid->addWidget(sgdMain_, 1);
    auto* columns = new QHBoxLayout;
    columns->addWidget(levItem_, 1);
    columns->addLayout(grid, 2);
    auto* body = static_cast<QBoxLayout*>(layout());
    body->insertWidget(1, bar);
    body->insertLayout(2, columns, 1);

    // One dialog is kept for both add and modify; Open resets its fields each time.
    dialog_ = new TfrmInetBoxSetting(context_, this);
    connect(actions_.add, &QAction::triggered, this, &TfraInetBox::Add);
    connect(actions_.remove, &QAction::triggered, this, &TfraInetBox::Delete);
    connect(actions_.modify, &QAction::triggered, this, &TfraInetBox::Modify);
    connect(actions_.refresh, &QAction::triggered, this, &TfraInetBox::Refresh);
    connect(actions_.help, &QAction::triggered, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tInetBox.htm")); });
    connect(levItem_, &QTableWidget::cellDoubleClicked, this, &TfraInetBox::Modify);
    connect(mnuTestMail_, &QAction::triggered, this, &TfraInetBox::TestSelected);
    connect(mnuRecvSel_, &QAction::triggered, this, &TfraInetBox::ReceiveSelected);
    connect(mnuRecvAll_, &QAction::triggered, this, &TfraInetBox::ReceiveAll);
    connect(mnuAvailable, &QAction::triggered, this, [this] { SetSelectedCells(true); });
    connect(mnuUnavailable, &QAction::triggered, this, [this] { SetSelectedCells(false); });
    connect(sgdMain_, &QTableWidget::cellClicked, this, &TfraInetBox::ClickCell);
    // Every change is written at once as ReceiveInterval, in minutes.
    connect(fspSize_, &QSpinBox::valueChanged, this, [this](int minutes) {
        Guarded(this, [&] { context_.maMain.SetPara("ReceiveInterval", std::to_string(minutes)); });
    });
}

void TfraInetBox::CaptionHeadings() {
    for (int day = 1; day <= 7; ++day) {
        QString name = context_.la.GetMessageText(QString::fromLatin1(kWeekdays[day - 1]));
        sgdMain_->item(0, day)->setText(name);
        // 32 pixels, or what the weekday's name of the language needs.
        sgdMain_->setColumnWidth(day, std::max(32, sgdMain_->fontMetrics().horizontalAdvance(name) + 12));
    }
    // Rows 1 to 24 are captioned with the hours 0 to 23.
    for (int hour = 0; hour < 24; ++hour) sgdMain_->item(hour + 1, 0)->setText(QString::number(hour));
    sgdMain_->setRowHeight(0, 16);
    sgdMain_->setColumnWidth(0, 20);
}

void TfraInetBox::ShowPage() {
    // An empty Monday heading means the headings were never drawn.
    if (sgdMain_->item(0, 1)->text().isEmpty()) CaptionHeadings();
    // The rest runs only once, until ReloadAll clears loaded_.
    if (loaded_) return;
    if (levItem_->rowCount() == 0) Refresh();
    FillGrid();
    loaded_ = true;
    std::string interval(Trim(context_.maMain.GetPara("ReceiveInterval")));
    QSignalBlocker quiet(fspSize_);  // showing the stored value writes nothing
    // QSpinBox clamps to its range: an empty or non-numeric parameter gives 0, which is shown as
    // 1, and with signals blocked that 1 is not written back.
    fspSize_->setValue(interval.empty() ? 0 : QString::fromStdString(interval).toInt());
}

void TfraInetBox::ReloadAll() {
    // The list is filled first, so when it holds any mailbox, ShowPage below skips its own Refresh
    // and reloads only the grid and the interval.
    Refresh();
    loaded_ = false;
    ShowPage();
}

void TfraInetBox::LanguageChanged() {
    CaptionHeadings();
    // Nothing is reread from the store: each cell is redrawn from its kAvailableRole value.
    for (int row = 1; row <= 24; ++row)
        for (int day = 1; day <= 7; ++day) ShowCell(row, day, sgdMain_->item(row, day)->data(kAvailableRole).toBool());
}

void TfraInetBox::ShowCell(int row, int column, bool available) {
    // The cell keeps what it means beside its caption: clicks compare the meaning.
    QTableWidgetItem* cell = sgdMain_->item(row, column);
    cell->setData(kAvailableRole, available);
    // The dash for an unavailable hour is the same in every language.
    cell->setText(available ? context_.la.GetMessageText(QStringLiteral("Available")) : QStringLiteral("-"));
}

void TfraInetBox::FillGrid() {
    // The schedule is indexed [hour][day - 1]: cell row 1, column 1 reads schedule[0][0], which is
    // hour 0 on Monday.
    auto schedule = context_.maMain.LoadDialSchedule();
    for (int hour = 0; hour < 24; ++hour)
        for (int day = 1; day <= 7; ++day)
            ShowCell(hour + 1, day, schedule[static_cast<std::size_t>(hour)][static_cast<std::size_t>(day - 1)]);
}

void TfraInetBox::StoreCell(int row, int column, bool available) {
    ShowCell(row, column, available);
    // The store takes day, then hour: row 10, column 3 becomes SetAvailable(3, 9, ...), which is
    // hour 9 on the third day.
    InetBoxAdmin(context_.maMain).SetAvailable(column, row - 1, available);
}

void TfraInetBox::ClickCell(int row, int column) {
    // Only a click that leaves exactly one cell selected toggles it, and never on a heading;
    // larger selections use the Available and Unavailable actions.
    if (sgdMain_->selectedItems().size() != 1 || row == 0 || column == 0) return;
    // The new state is the inverse of the role, not of the shown text.
    bool available = !sgdMain_->item(row, column)->data(kAvailableRole).toBool();
    Guarded(this, [&] { StoreCell(row, column, available); });
}

void TfraInetBox::SetSelectedCells(bool available) {
    Guarded(this, [&] {
        // Each selected cell is stored on its own, so a large selection takes a while.
        WaitCursor cursor;
        // The heading cells name the days and hours; they hold no availability.
        for (QTableWidgetItem* item : sgdMain_->selectedItems())
            if (item->row() > 0 && item->column() > 0) StoreCell(item->row(), item->column(), available);
    });
}

void TfraInetBox::Refresh() {
    Guarded(this, [this] { FillList(levItem_, InetBoxAdmin(context_.maMain).ListCaptions()); });
}

void TfraInetBox::Add() {
    // Nothing is added when the dialog was cancelled or saved no caption; the new row becomes
    // current.
    if (!dialog_->Open(TfrmInetBoxSetting::Mode::Add, {}) || dialog_->ResultCaption().isEmpty()) return;
    levItem_->setCurrentCell(AppendItem(levItem_, dialog_->ResultCaption()), 0);
}

void TfraInetBox::Modify() {
    QString caption = SelectedCaption(levItem_);
    // The list is left as it is, since a modify keeps the caption.
    if (!caption.isEmpty()) dialog_->Open(TfrmInetBoxSetting::Mode::Modify, caption);
}

void TfraInetBox::Delete() {
    QString caption = SelectedCaption(levItem_);
    if (caption.isEmpty()) return;
    if (!ConfirmYesNo(this, context_.la.GetMessageText(QStringLiteral("DelInetBox")),
                      context_.la.GetMessageText(QStringLiteral("DelWarning"))))
        return;
    // The row is taken before the call and removed only after Delete returns.
    int row = levItem_->currentRow();
    Guarded(this, [&] {
        InetBoxAdmin(context_.maMain).Delete(caption.toStdString());
        levItem_->removeRow(row);
        context_.setStatus(context_.la.GetMessageText(QStringLiteral("Deleted")));
    });
}

QString TfraInetBox::MailboxTitle(const QString& caption) const {
    return context_.la.GetMessageText(QStringLiteral("InetBox")) + QLatin1Char('"') + caption + QLatin1Char('"');
}

TfrmMsgForm& TfraInetBox::ProgressWindow() {
    // Created on first use with the top-level window as parent, then reused by every test and
    // receive.
    if (!progress_) progress_ = new TfrmMsgForm(window());
    return *progress_;
}

void TfraInetBox::TestSelected() {
    QString caption = SelectedCaption(levItem_);
    if (caption.isEmpty()) return;
    Guarded(this, [&] {
        InetBoxRecord box = InetBoxAdmin(context_.maMain).Read(caption.toStdString());
        HostPort server = SplitHostPort(box.pop3Server, kInetBoxPop3Port);
        TvkPopMail pop;
        ConfigureCollector(pop, context_.maMain, box.caption);
        // The collector reports to the progress window, which shows a single mailbox.
        pop.View = &ProgressWindow();
        ProgressWindow().SetMailboxes(1);
        ProgressWindow().SetMailbox(0, MailboxTitle(caption));
        pop.TestLogin(server.host, box.user, server.port, box.password);
    });
}

void TfraInetBox::ReceiveSelected() {
    QString caption = SelectedCaption(levItem_);
    if (!caption.isEmpty()) Receive({caption});
}

void TfraInetBox::ReceiveAll() { Receive(Captions(levItem_)); }

void TfraInetBox::Receive(const QStringList& captions) {
    TfrmMsgForm& window = ProgressWindow();
    window.SetMailboxes(static_cast<int>(captions.size()));
    // Cancelled is checked before each mailbox, so a cancel takes effect when the current one
    // ends.
    for (int i = 0; i < captions.size() && !window.Cancelled(); ++i) {
        window.SetMailbox(i, MailboxTitle(captions[i]));
        try {
            InetBoxRecord box = InetBoxAdmin(context_.maMain).Read(captions[i].toStdString());
            // A fresh collector per mailbox: its UIDL lists are that mailbox's alone.
            TvkPopMail pop;
            ConfigureCollector(pop, context_.maMain, box.caption);
            pop.View = &window;
            // Called for each fetched message: the subject and sender come from its head, and the
            // file is stored in the local box the collector passes.
            pop.OnPopMail = [this](const FetchedMessage& message, const std::string& localBox) {
                CollectedHeader header = ParseCollectedHeader(message.head);
                // A failure ends the run without QUIT, so the ISP keeps what could not be stored.
                context_.maMain.StoreCollectedFile(message.file, message.size, header.subject, localBox,
                                                   header.sender);
            };
            // The collector gets the caption, the server, the login, the local box and the remain
            // flag read from the record.
            CollectInetBox(context_.maMain, pop,
                           {box.caption, box.pop3Server, box.user, box.password, box.localBox, box.remain});
        } catch (const std::exception& e) {
            // Only exceptions derived from std::exception are shown here.
            window.ShowMessage(e.what());
        }
    }
    // Called after the loop, also after a cancel, with an index one past the last mailbox and an
    // empty title: three captions give SetMailbox(3, {}).
    window.SetMailbox(static_cast<int>(captions.size()), {});
}

}  // namespace orvex::console
