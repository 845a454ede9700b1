// TfraEvent (fm10): the event log, newest first, one tab per category (Send, Receive,
// Dial, System) over one query whose category follows the tab; Refresh reads it again,
// Export writes the rows of the active tab to a text file.
#pragma once

#include <array>

#include "console/pages/console_page.h"
#include "store/mail_server.h"

class QTabWidget;
class QTableView;

namespace orvex::console {

class GridNavigator;
class PagedTableModel;

class TfraEvent : public ConsolePage {
    Q_OBJECT
public:
    TfraEvent(ConsoleContext& context, const QString& caption, QWidget* parent);

    void ShowPage() override;
    void Refresh();
    // Export asks for the file; ExportTo writes the active tab's rows as the grid shows
    // them, columns joined by four blanks, each line ended by CR LF.
    void Export();
    void ExportTo(const QString& file);

    int Category() const { return view_.category; }
    QTabWidget* Tabs() const { return pgEvent_; }

private:
    // Applies the category of the active tab and reads the rows again.
    void ApplyCategory();
    QTableView* ActiveGrid() const;

    TvkMailServer::EventListView view_;
    QTabWidget* pgEvent_;
    PagedTableModel* model_;
    std::array<QTableView*, 4> grids_{};
    GridNavigator* navigator_;
};

}  // namespace orvex::console
