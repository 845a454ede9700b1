// End to end: the domain, two mailboxes and a mail group are made through the console's
// pages and dialog; then the real orvex-smtpd accepts mail for them and the real
// orvex-pop3d hands it to each owner logging in with the password typed into the dialog.
// Python's smtplib and poplib are the mail clients.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

#include "console/pages/mailbox_dialog.h"
#include "store/mail_server.h"
#include "tests/console/console_fixture.h"
#include "tests/console/modal_script.h"
#include "tests/console/page_driver.h"

using namespace orvex::console;
using namespace orvex::console::test;

namespace {

// Sends one message to ann and one to the group, then logs in as each owner and prints
// "<owner> <count> <subjects...>" per mailbox.
const char* kClients = R"(
import poplib, smtplib
smtp_port, pop3_port = int(sys.argv[1]), int(sys.argv[2])
boxes = list(zip(sys.argv[3::2], sys.argv[4::2]))
for port in (smtp_port, pop3_port):
    wait_for_port(port)
owner, password = boxes[0]
with smtplib.SMTP("127.0.0.1", smtp_port, timeout=20) as smtp:
    smtp.ehlo("client.example")
    smtp.login(owner, password)
    for to, subject in ((owner, "to-ann"), ("team@office.example", "to-team")):
        smtp.sendmail(owner, [to], "From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\nHello.\r\n" % (owner, to, subject))
for user, password in boxes:
    pop = poplib.POP3("127.0.0.1", pop3_port, timeout=20)
    pop.user(user)
    pop.pass_(password)
    count = pop.stat()[0]
    subjects = sorted(line.decode().split(": ", 1)[1] for i in range(1, count + 1)
                      for line in pop.retr(i)[1] if line.startswith(b"Subject: "))
    pop.quit()
    print(user, count, *subjects)
)";

}  // namespace

class MailFlowTest : public QObject {
    Q_OBJECT
private slots:
    void consoleMadeMailboxesReceiveMail();
};

void MailFlowTest::consoleMadeMailboxesReceiveMail() {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QVERIFY2(!python.isEmpty(), "python3 is needed as the mail client");
    ConsoleFixture fixture;
    const int smtpPort = FreePort(), pop3Port = FreePort();
    {
        orvex::TvkMailServer store(fixture.Root());
        store.SetPara("SmtpPort", std::to_string(smtpPort));
        store.SetPara("Pop3Port", std::to_string(pop3Port));
    }
    TfrmMain& main = fixture.OpenMain();

    ConsolePage* domains = Navigate(main, 0);
    Child<QAction>(domains, "actAdd")->trigger();
    FinishEdit(Child<QTableWidget>(domains, "levItem"), QStringLiteral("office.example"));

    // The passwords as typed into the dialog, an apostrophe included.
    const QStringList owners = {QStringLiteral("ann@office.example"), QStringLiteral("Ann's-pass"),
                                QStringLiteral("bob@office.example"), QStringLiteral("b0b-secret")};
    ConsolePage* mailboxes = Navigate(main, 3);
    for (int i = 0; i < owners.size(); i += 2) {
        QString box = owners[i].section(QLatin1Char('@'), 0, 0), password = owners[i + 1];
        ModalScript script{{ModalScript::On<TfrmUserDetail>([box, password](TfrmUserDetail* d) {
            Child<QLineEdit>(d, "edtBoxName")->setText(box);
            Child<QComboBox>(d, "cboDomain")->setCurrentIndex(0);
            Child<QLineEdit>(d, "edtPassw")->setText(password);
            Child<QLineEdit>(d, "edtPasswr")->setText(password);
            ModalScript::Press(Child<QPushButton>(d, "btnOK"));
        })}};
        Child<QAction>(mailboxes, "actAdd")->trigger();
        QVERIFY(script.Done());
    }

    ConsolePage* groups = Navigate(main, 6);
    auto* groupList = Child<QTableWidget>(groups, "levItem");
    Child<QAction>(groups, "actAdd")->trigger();
    FinishEdit(groupList, QStringLiteral("team@office.example"));
    for (const QString& member : {owners[0], owners[2]}) ClickItem(Child<QTableWidget>(groups, "levCanUse"), member);
    QCOMPARE(Child<QTableWidget>(groups, "levMember")->rowCount(), 2);
    fixture.CloseMain();

    Daemon smtpd("orvex-smtpd", fixture.Root());
    Daemon pop3d("orvex-pop3d", fixture.Root());
    QProcess clients;
    const QString script = QString::fromLatin1(kPythonWaitForPort) + QString::fromLatin1(kClients);
    clients.start(python,
                  QStringList{QStringLiteral("-c"), script, QString::number(smtpPort), QString::number(pop3Port)} + owners);
    QVERIFY(clients.waitForFinished(90000));
    QByteArray out = clients.readAllStandardOutput();
    QVERIFY2(clients.exitCode() == 0, clients.readAllStandardError().constData());
    QCOMPARE(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{"ann@office.example 2 to-ann to-team", "bob@office.example 1 to-team"}));
}

QTEST_MAIN(MailFlowTest)
#include "mail_flow_test.moc"
