/*
 * Shows the event log as four tabs, Send, Receive, Dial and System, each with its own grid over
 * one shared PagedTableModel. The tab in front sets view_.category and the grid the navigator
 * moves through. ShowPage installs the model's count and page functions, which read the store
 * through view_. Later tab changes, filters and Refresh reload that same source, and until
 * ShowPage has run the model has no source and shows no rows. Export walks every row of the
 * current query in the active grid's column order, not only the rows already read.
 */
#include "console/pages/events/event_page.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/mainwindow/error_box.h"
#include "console/pages/grid/data_grid.h"
#include "console/pages/grid/paged_table_model.h"
#include "console/pages/text_file.h"
#include "store/mime_subject.h"

namespace orvex::console {

namespace {

// The model's columns: tDate, tSuc, tRcpt, tSender, tSubject, tDetail.
constexpr int kSubjectColumn = 4;
// These indexes follow the order of the model's titles; the same six columns serve every tab.
constexpr int kDetailColumn = 5;

// The text a grid cell shows (a check box column exports as True or False).
QString DisplayText(const QVariant& value) {
    // A bool is caught before toString so it exports as "True" or "False" rather than "true" or
    // "false".
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

}  // namespace

TfraEvent::TfraEvent(ConsoleContext& context, const QString& caption, QWidget* parent)
    : ConsolePage(context, QStringLiteral("fm10"), caption, parent) {
    // These titles are only the defaults; setHeaderData replaces them when the language files
    // apply their captions.
    model_ = new PagedTableModel({QStringLiteral("Date"), QStringLiteral("Success"), QStringLiteral("Recipient"),
                                  QStringLiteral("Sender"), QStringLiteral("Subject"), QStringLiteral("Detail")},
                                 this);
    pgEvent_ = new QTabWidget(this);
    pgEvent_->setObjectName(QStringLiteral("pgEvent"));
    struct Tab {
        const char* name;
        const char* caption;
        const char* grid;
    };
    // The fields are the tab's object name, its caption and its grid's object name. The array
    // order is the tab index, which becomes view_.category and also indexes grids_.
    constexpr std::array<Tab, 4> kTabs = {{{"tabSent", "Send", "dbgMain"},
                                           {"tabReceive", "Receive", "dbgMain1"},
                                           {"tabDial", "Dial", "dbgMain2"},
                                           {"tabSystem", "System", "dbgMain3"}}};
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        auto* tab = new QWidget(pgEvent_);
        tab->setObjectName(QString::fromLatin1(kTabs[i].name));
        // The first two entries, Send and Receive, are the mail tabs.
        bool mail = i < 2;
        // The mail tabs stretch the subject, the others the detail, their only text.
        QTableView* grid = MakeDataGrid(tab, QString::fromLatin1(kTabs[i].grid), model_, {20, 8, 30, 30, 100, 40},
                                        mail ? kSubjectColumn : kDetailColumn);
        if (!mail)
            for (int column = 1; column < kDetailColumn; ++column) grid->setColumnHidden(column, true);
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid);
        pgEvent_->addTab(tab, QString::fromLatin1(kTabs[i].caption));
        grids_[i] = grid;
    }

    navigator_ = new GridNavigator(QStringLiteral("navMain"), context_.la, this);
    // The filter is stored in view_, which the count and page functions read, so the Reload that
    // follows counts and reads only matching rows. ApplyCategory leaves it in place across tab
    // changes.
    navigator_->onFilter = [this](const QString& text) {
        view_.filter = text.toStdString();
        Guarded(this, [this] { model_->Reload(); });
    };
    // Returns no row when the store finds nothing or the call fails; the navigator then wraps to
    // the top or beeps.
    navigator_->onSearch = [this](const QString& text, int from) -> std::optional<int> {
        std::optional<int> found;
        Guarded(this, [&] {
            if (auto row = context_.maMain.FindInEventList(view_, text.toStdString(), from))
                found = static_cast<int>(*row);
        });
        return found;
    };

    auto* panel = new ButtonPanel(QStringLiteral("pnlButtons"), this);
    connect(panel->Add("btnExport", "Export"), &QPushButton::clicked, this, &TfraEvent::Export);
    connect(panel->Add("btnHelp", "&Help"), &QPushButton::clicked, this,
            [this] { context_.hlpMain.ShowHelpTopic(QStringLiteral("tEvent.htm")); });
    connect(panel->Add("btnRefresh", "Refresh"), &QPushButton::clicked, this, &TfraEvent::Refresh);

    // The heading is at 0, so the tabs go to 1 and take the spare height, followed by the buttons
    // and then the navigator.
    auto* body = static_cast<QBoxLayout*>(layout());
    body->insertWidget(1, pgEvent_, 1);
    body->insertWidget(2, panel);
    body->insertWidget(3, navigator_);
    delete body->takeAt(body->count() - 1);  // the base frame's stretch: the tabs take the room

    // Connected only after every tab is added, so building the tabs does not trigger a reload.
    connect(pgEvent_, &QTabWidget::currentChanged, this, &TfraEvent::ApplyCategory);
}

void TfraEvent::ShowPage() {
    // The category and the navigator's grid are set before the source is installed, so the first
    // count already uses the tab in front.
    view_.category = pgEvent_->currentIndex();
    navigator_->SetGrid(ActiveGrid());
    Guarded(this, [this] {
        // Both functions capture this and read view_ each time they are called, so a later change
        // to view_ takes effect on the next Reload without installing a new source.
        model_->Reload({[this] { return context_.maMain.CountEventList(view_); },
                        [this](std::int64_t offset, std::int64_t limit) {
                            std::vector<PagedTableModel::Row> rows;
                            for (auto& e : context_.maMain.EventListPage(view_, offset, limit))
                                rows.push_back({QString::fromStdString(e.date), e.success,
                                                QString::fromStdString(e.rcpt), QString::fromStdString(e.sender),
                                                QString::fromStdString(DecodeHeaderWords(e.subject)), QString::fromStdString(e.detail)});
                            return rows;
                        }});
    });
}

void TfraEvent::ApplyCategory() {
    view_.category = pgEvent_->currentIndex();
    navigator_->SetGrid(ActiveGrid());
    Guarded(this, [this] { model_->Reload(); });
}

// grids_ is filled in tab order, so the current tab index picks that tab's grid.
QTableView* TfraEvent::ActiveGrid() const { return grids_[static_cast<std::size_t>(pgEvent_->currentIndex())]; }

void TfraEvent::Refresh() {
    // The store's database is closed before the model counts the rows again and forgets every page
    // it has read.
    context_.maMain.CloseDatabase();
    Guarded(this, [this] { model_->Reload(); });
}

void TfraEvent::Export() {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(context_.la.GetMessageText(QStringLiteral("TextFiles")));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // If the dialog is cancelled or returns no file, nothing is written.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    ExportTo(dialog.selectedFiles().front());
}

void TfraEvent::ExportTo(const QString& file) {
    // Guarded's result decides whether the Exported message appears, so a failure while reading or
    // writing skips it.
    bool written = Guarded(this, [&] {
        QTableView* grid = ActiveGrid();
        // The grid's shown columns in display order.
        std::vector<int> columns;
        QHeaderView* header = grid->horizontalHeader();
        // Visual order follows any columns the user has dragged, and hidden columns are left out,
        // so the System tab exports only Date and Detail.
        for (int visual = 0; visual < header->count(); ++visual) {
            int logical = header->logicalIndex(visual);
            if (!grid->isColumnHidden(logical)) columns.push_back(logical);
        }
        std::string text;
        // ForEachRow reads the query from offset 0 directly through the source, bypassing the
        // model's kept pages, while the whole text builds up in memory.
        model_->ForEachRow([&](const PagedTableModel::Row& row) {
            QStringList cells;
            // A short row gets empty cells for its missing columns. For example, cells "A" and
            // true are written as "A    True" followed by CR LF.
            for (int column : columns) cells << (column < row.size() ? DisplayText(row[column]) : QString());
            text += cells.join(QStringLiteral("    ")).toStdString() + "\r\n";
        });
        WriteTextFile(file.toStdString(), text);
    });
    if (written)
        QMessageBox::information(this, windowTitle(), context_.la.GetMessageText(QStringLiteral("Exported")));
}

}  // namespace orvex::console
