// The Emails page over a big install: a mailbox of MAILBOX stored messages and a queue of
// QUEUE messages (rows written in bulk, as years of mail leave them). Measures the time
// from choosing the view to the first rows painted, the time to jump to the last row and
// paint it, the console's peak memory after each, and the export of EXPORT messages to
// a folder (messages per second).
//
//   QT_QPA_PLATFORM=offscreen build/bin/emails_page_bench [MAILBOX [QUEUE [EXPORT]]]
//
// ORVEX_CONSOLE_DATA points at the language files (build/share/orvex/console).
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "console/help/help.h"
#include "console/lang/lang.h"
#include "console/pages/grid/data_grid.h"
#include "console/pages/mail/mail_page.h"
#include "store/mail_server.h"
#include "store/schema.h"

using namespace orvex;
using namespace orvex::console;

namespace {

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Rows for `count` messages of one table in one transaction, their identifiers tagged
// with tag; files for the first `files`.
void Fill(Database& db, const std::filesystem::path& data, bool queue, const char* rcpt, const char* tag, int count,
          int files) {
    db.ExecScript("BEGIN");
    auto& insert = db.Prepare(queue ? "INSERT INTO aOutMsg (tMsgID, tSubject, tSender, tRcpt, tDate, tSize) "
                                      "VALUES (?1, ?2, 'ann@office.example', ?3, ?4, 2048)"
                                    : "INSERT INTO aLocalMsg (tMsgID, tSubject, tSender, tRcpt, tDate, tSize) "
                                      "VALUES (?1, ?2, 'ann@office.example', ?3, ?4, 2048)");
    std::string body(1900, 'x');
    for (int i = 0; i < count; ++i) {
        char id[64], date[32], subject[48];
        std::snprintf(id, sizeof id, "2026%010d%s.orvex", i, tag);
        std::snprintf(date, sizeof date, "20%02d-%02d-%02d %02d:%02d:%02d", 20 + i / 400000, 1 + i / 33000 % 12,
                      1 + i / 1100 % 28, i / 60 % 24, i % 60, i % 60);
        std::snprintf(subject, sizeof subject, "Message number %d", i);
        insert.Bind({std::string_view(id), std::string_view(subject), std::string_view(rcpt), std::string_view(date)})
            .Run();
        if (i < files) std::ofstream(data / id, std::ios::binary) << "Subject: " << subject << "\r\n\r\n" << body << "\r\n";
    }
    db.ExecScript("COMMIT");
}

// Chooses the drop-down entry and paints the grid: the view's first rows on screen.
double ShowView(TfraMail& page, const char* box, const QString& entry) {
    QElapsedTimer timer;
    timer.start();
    auto* choice = page.findChild<QComboBox*>(QLatin1String(box));
    choice->setCurrentText(entry);
    emit choice->textActivated(entry);
    page.findChild<QTableView*>(QStringLiteral("dbgMain"))->viewport()->grab();
    return timer.nsecsElapsed() / 1e9;
}

double ScrollToEnd(TfraMail& page) {
    QElapsedTimer timer;
    timer.start();
    page.findChild<GridNavigator*>(QStringLiteral("navMain"))->Last();
    page.findChild<QTableView*>(QStringLiteral("dbgMain"))->viewport()->grab();
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int mailbox = argc > 1 ? std::atoi(argv[1]) : 200000;
    int queue = argc > 2 ? std::atoi(argv[2]) : 50000;
    int exported = argc > 3 ? std::atoi(argv[3]) : 10000;
    QString dataDir = qEnvironmentVariable("ORVEX_CONSOLE_DATA", QStringLiteral("build/share/orvex/console"));

    QTemporaryDir root;
    std::filesystem::path install = root.path().toStdString();
    std::filesystem::create_directories(install / "Data");
    {
        Database db((install / "Mail.dat").string(), true);
        CreateSchema(db);
        SeedNewDatabase(db);
        Fill(db, install / "Data", false, "big@office.example", "big", mailbox, 0);
        Fill(db, install / "Data", true, "far@elsewhere.example", "queue", queue, 0);
        // A second mailbox whose messages have their files, for the export.
        Fill(db, install / "Data", false, "export@office.example", "export", exported, exported);
    }
    std::printf("filled: mailbox %d rows, queue %d rows, export mailbox %d messages; peak %ld KiB\n", mailbox, queue,
                exported, PeakKb());

    TvkMailServer store(install);
    TvkLang la(dataDir);
    la.LoadParas(QStringLiteral("EnglishP.ini"));
    QWidget window;
    TvkHelp help(dataDir, &window);
    ConsoleContext context{store, la, help, [](const QString&) {}};
    auto* page = new TfraMail(context, QStringLiteral("Emails"), &window);
    window.resize(900, 600);
    page->resize(900, 600);
    window.show();
    page->ShowPage();
    long before = PeakKb();
    std::printf("page shown (queue): peak %ld KiB\n", before);

    double first = ShowView(*page, "cboAll", QStringLiteral("big@office.example"));
    std::printf("mailbox of %d: first rows %.3f s; peak %ld KiB\n", mailbox, first, PeakKb());
    double end = ScrollToEnd(*page);
    std::printf("mailbox of %d: to the last row %.3f s; peak %ld KiB\n", mailbox, end, PeakKb());
    double queueFirst = ShowView(*page, "cboWatch", QStringLiteral("Waiting to Send"));
    std::printf("queue of %d: first rows %.3f s; peak %ld KiB\n", queue, queueFirst, PeakKb());
    double queueEnd = ScrollToEnd(*page);
    std::printf("queue of %d: to the last row %.3f s; peak %ld KiB\n", queue, queueEnd, PeakKb());

    ShowView(*page, "cboAll", QStringLiteral("export@office.example"));
    QTemporaryDir folder;
    QElapsedTimer timer;
    timer.start();
    page->ExportTo(folder.path());
    double seconds = timer.nsecsElapsed() / 1e9;
    int files = static_cast<int>(QDir(folder.path()).entryList(QDir::Files).size());
    std::printf("export: %d messages in %.2f s = %.0f messages/s; peak %ld KiB\n", files, seconds, files / seconds,
                PeakKb());
    return files == exported ? 0 : 1;
}
