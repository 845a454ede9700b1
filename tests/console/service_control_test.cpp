// Service control: the poll counts of the waits with an injected clock; the systemd
// backend's real D-Bus calls against a stand-in systemd on a private bus (and the
// compaction stopping all three services through it); the direct backend with the real
// daemons, its pid files and a stale one; orvexctl service.
#include <signal.h>
#include <sys/socket.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "control/direct_backend.h"
#include "control/service_ctrl.h"
#include "console/service/service_window.h"
#include "control/systemd_backend.h"
#include "store/mail_server.h"
#include "tests/console/console_fixture.h"

using namespace orvex::service;
using orvex::console::test::BinDir;
using orvex::console::test::ConsoleFixture;

namespace {

// A service manager that answers from a script: the service runs from the n-th query
// after the start on (never when runsAfter is -1).
class ScriptedManager : public ServiceBackend {
public:
    // Start resets queries, and Query counts before it tests queries > runsAfter: with runsAfter
    // 3, queries 1 to 3 report start pending and query 4 reports running; with 0 the first query
    // already reports running.
    ScriptedManager(std::uint32_t waitHintMs, int runsAfter) : hint_(waitHintMs), runsAfter_(runsAfter) {}
    int queries = 0;

    void OpenManager() override {}
    void OpenService(const std::string&) override {}
    ServiceStatus Query(const std::string&) override {
        ++queries;
        // Before Start the service reports stopped; after Start it reports pending until the count
        // passes runsAfter, and it stays pending for good when runsAfter is -1.
        bool runs = started_ && runsAfter_ >= 0 && queries > runsAfter_;
        return {runs ? kRunning : (started_ ? kStartPending : kStopped), hint_};
    }
    void Start(const std::string&) override {
        started_ = true;
        queries = 0;
    }
    // Stop always fails, so this manager can only be used to test starts.
    bool Stop(const std::string&, ServiceStatus&) override { return false; }

private:
    std::uint32_t hint_;
    int runsAfter_;
    bool started_ = false;
};

// Listening on port 0 makes the system pick an unused local port; the server is destroyed on
// return, which releases the number for a daemon to bind later.
quint16 FreePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// True when something accepts a TCP connection on the local port within 200 ms.
bool Accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// A private bus (dbus-daemon) with the stand-in systemd on it.
class StandInSystemd {
public:
    // Starts a dbus-daemon on a socket in the temporary directory, reads the address it prints,
    // starts the Python script on that bus with args, and connects; it returns once
    // org.freedesktop.systemd1 is registered, or after 200 waits of 25 ms (5 s).
    explicit StandInSystemd(const QStringList& args) {
        QFile config(dir_.filePath("bus.conf"));
        config.open(QIODevice::WriteOnly);
        // A session-type bus with EXTERNAL authentication on a unix socket named bus, and a
        // default policy that allows any send, any receive and any name ownership, so the script
        // can take the systemd name.
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:path=%1</listen>"
                         "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                         "</policy></busconfig>\n")
                         .arg(dir_.filePath("bus"))
                         .toUtf8());
        config.close();
        // --nofork keeps the daemon as the QProcess child, so kill reaches it; --print-address=1
        // writes the bus address to standard output.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        QVERIFY(daemon_.waitForStarted());
        // The loop has no body: its condition waits, up to 10 s per wait, until a whole address
        // line can be read.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // The script's output and errors are forwarded to the test's own, so its messages appear
        // in the test log.
        standIn_.setProcessChannelMode(QProcess::ForwardedChannels);
        standIn_.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{qEnvironmentVariable("ORVEX_TEST_SOURCE") + "/systemd_standin.py", "--address",
                                   address_} +
                           args);
        // The connection is named by the directory path, a name unique to this instance, so the
        // destructor's disconnectFromBus closes exactly this connection.
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, dir_.path()));
        for (int i = 0; i < 200 && !bus_->interface()->isServiceRegistered("org.freedesktop.systemd1"); ++i)
            QTest::qWait(25);
    }
    // The bus connection is closed first; then both child processes are killed and waited for, so
    // none outlives the test.
    ~StandInSystemd() {
        QDBusConnection::disconnectFromBus(dir_.path());
        standIn_.kill();
        standIn_.waitForFinished();
        daemon_.kill();
        daemon_.waitForFinished();
    }
    QDBusConnection& Bus() { return *bus_; }
    // Calls the test-only method org.orvex.Test.Calls on the systemd object path and returns the
    // calls received so far, each as a string such as "StartUnit orvex-smtpd.service replace"; a
    // reply without arguments gives an empty list.
    QStringList Calls() {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                                           "org.orvex.Test", "Calls");
        return bus_->call(call).arguments().value(0).toStringList();
    }

private:
    // A D-Bus address cannot hold the blank of the application's name.
    QTemporaryDir dir_{QDir::tempPath() + "/orvex-bus-XXXXXX"};
    QProcess daemon_;
    QProcess standIn_;
    QString address_;
    std::unique_ptr<QDBusConnection> bus_;
};

// Each sleep becomes an event-processing wait of a twentieth of the time asked, so a 1000 ms poll
// lasts 50 ms; the number of polls stays the same, and replies from the bus still arrive.
void FastPolls(TvkServiceCtrl& ctrl) {
    ctrl.Sleep = [](int ms) { QTest::qWait(ms / 20); };
}

}  // namespace

class ServiceControlTest : public QObject {
    Q_OBJECT
private slots:
    void pollCounts_data();
    void pollCounts();
    void systemdStartStopAndStates();
    void systemdErrors_data();
    void systemdErrors();
    void compactionStopsServices();
    void compactionEndsAtAStopFailure();
    void directBackendWithRealDaemons();
    void directBackendStalePidFile();
    void orvexctlService();
};

// Read from the rows: 1049 ms gives 10 polls and 1050 ms gives 11, which is the hint over 100 ms
// rounded half up, and 25000 ms gives 250; 0 and 1000 ms both give 30.
void ServiceControlTest::pollCounts_data() {
    QTest::addColumn<uint>("waitHintMs");
    QTest::addColumn<int>("runsAfter");
    QTest::addColumn<int>("sleeps");
    QTest::addColumn<bool>("started");
    QTest::newRow("hint 1000 ms, never runs: 30 polls") << 1000u << -1 << 30 << false;
    QTest::newRow("hint 0, never runs: 30 polls") << 0u << -1 << 30 << false;
    QTest::newRow("hint 25000 ms, never runs: 250 polls") << 25000u << -1 << 250 << false;
    QTest::newRow("hint 1049 ms: 10 polls") << 1049u << -1 << 10 << false;
    QTest::newRow("hint 1050 ms: 11 polls (rounded)") << 1050u << -1 << 11 << false;
    QTest::newRow("runs at the third poll") << 25000u << 3 << 3 << true;
    QTest::newRow("runs at once: no poll") << 25000u << 0 << 0 << true;
}

// Each sleep is counted, not slept, so the count equals the number of polls made; with runsAfter 3
// the first three queries after Start report pending, so three sleeps are expected.
void ServiceControlTest::pollCounts() {
    QFETCH(uint, waitHintMs);
    QFETCH(int, runsAfter);
    QFETCH(int, sleeps);
    QFETCH(bool, started);
    ScriptedManager manager(waitHintMs, runsAfter);
    TvkServiceCtrl ctrl(manager);
    int slept = 0;
    ctrl.Sleep = [&slept](int ms) {
        // A mismatch returns only from this lambda, but the test is still marked failed.
        QCOMPARE(ms, 1000);
        ++slept;
    };
    ctrl.SetService(kSmtpService);
    ctrl.SetActive(true);
    if (started) {
        QVERIFY(ctrl.StartServiceAndWait());
    } else {
        try {
            ctrl.StartServiceAndWait();
            QFAIL("a service that never runs must fail");
        } catch (const ServiceError& e) {
            // Errors read as "<code>: <text>"; a start that never reaches running carries code 0.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("0: Service Start Failed"));
        }
    }
    QCOMPARE(slept, sleeps);
}

void ServiceControlTest::systemdStartStopAndStates() {
    // ServiceUnits{} is given no names of its own; the recorded calls below show the SMTP service
    // reaching the unit orvex-smtpd.service.
    StandInSystemd systemd({"--delay-ms", "150", "orvex-smtpd.service", "orvex-pop3d.service"});
    SystemdBackend backend(ServiceUnits{}, systemd.Bus());
    TvkServiceCtrl ctrl(backend);
    FastPolls(ctrl);
    QStringList status;
    ctrl.OnStatus = [&status](const std::string& text) { status << QString::fromStdString(text); };
    // An empty machine name, which is why the status line checked below ends in "on ".
    ctrl.SetMachine("");
    ctrl.SetService(kSmtpService);
    ctrl.SetActive(true);
    QCOMPARE(ctrl.QueryState(), int(kStopped));

    QVERIFY(ctrl.StartServiceAndWait());
    QCOMPARE(ctrl.QueryState(), int(kRunning));
    QVERIFY(status.contains("Service Start Pending"));
    QVERIFY(status.contains("Attempt to start service OrvexSmtpService on "));
    // While activating, the wait hint is the unit's start timeout (25 s: 250 polls).
    QCOMPARE(backend.Query(kPop3Service).state, int(kStopped));
    // The POP3 unit is started on the backend directly, bypassing ctrl, and is queried straight
    // away, while it still reports start pending.
    backend.Start(kPop3Service);
    ServiceStatus pending = backend.Query(kPop3Service);
    QCOMPARE(pending.state, int(kStartPending));
    QCOMPARE(pending.waitHintMs, 25000u);
    QCOMPARE(TvkServiceCtrl::PollCount(pending.waitHintMs), 250);

    // ctrl still has SMTP selected, so only that unit is stopped; POP3 stays started, as the call
    // list shows.
    QVERIFY(ctrl.StopServiceAndWait());
    QCOMPARE(ctrl.QueryState(), int(kStopped));
    QVERIFY(status.contains("Service Stop Pending"));
    // Calls appear in the order they were received; "replace" is the job mode passed with each
    // StartUnit and StopUnit call.
    QCOMPARE(systemd.Calls(), QStringList({"StartUnit orvex-smtpd.service replace",
                                           "StartUnit orvex-pop3d.service replace",
                                           "StopUnit orvex-smtpd.service replace"}));
}

// Only the "start" row lets the code reach StartServiceAndWait; the "open" and "nobus" errors must
// be thrown earlier, by SetService or SetActive.
void ServiceControlTest::systemdErrors_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error");
    QTest::newRow("unit not installed") << kWebService << "open"
                                        << "1060: OpenService() Unit orvex-web.service not found.";
    QTest::newRow("start refused") << kPop3Service << "start" << "5: StartService() Access denied";
    QTest::newRow("no service manager") << kSmtpService << "nobus"
                                        << "1722: OpenSCManager() The name org.freedesktop.systemd1 is not on "
                                           "the system bus.";
}

void ServiceControlTest::systemdErrors() {
    QFETCH(QString, service);
    QFETCH(QString, action);
    QFETCH(QString, error);
    // --deny takes orvex-pop3d.service as its value, and the names after it are the units the
    // script provides; orvex-web.service is not among them, hence the "not found" row.
    QStringList args = {"--deny", "orvex-pop3d.service", "orvex-smtpd.service", "orvex-pop3d.service"};
    // The script does not come up, so the constructor gives up after its 5 s wait and the backend
    // meets a bus where the systemd name is missing.
    if (action == "nobus") args.prepend("--no-such-option");  // the stand-in does not come up
    StandInSystemd systemd(args);
    SystemdBackend backend(ServiceUnits{}, systemd.Bus());
    TvkServiceCtrl ctrl(backend);
    FastPolls(ctrl);
    try {
        ctrl.SetService(service.toStdString());
        ctrl.SetActive(true);
        // Reached only when opening succeeded; for the "open" and "nobus" rows this fails the
        // test.
        QVERIFY(action == "start");
        ctrl.StartServiceAndWait();
        QFAIL("no error raised");
    } catch (const ServiceError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void ServiceControlTest::compactionStopsServices() {
    auto systemd = std::make_unique<StandInSystemd>(
        QStringList{"--delay-ms", "50", "orvex-smtpd.service", "orvex-pop3d.service", "orvex-web.service"});
    ConsoleFixture fixture(std::make_unique<SystemdBackend>(ServiceUnits{}, systemd->Bus()));
    auto& main = fixture.OpenMain();
    auto* window = main.ServiceWindow();
    FastPolls(window->Ctrl());
    // All three services are started through the service window, and each must show as started
    // before the compaction.
    for (const char* service : {kSmtpService, kPop3Service, kWebService}) window->StartNamedService(service);
    for (int i = 0; i < 3; ++i) QVERIFY(window->ShownStarted(i));

    main.CompressData();
    QCOMPARE(main.StatusText(0), QStringLiteral("Compress Finished"));
    for (int i = 0; i < 3; ++i) QVERIFY(!window->ShownStarted(i));
    // Only the StopUnit calls are kept, and they must come in the order SMTP, POP3, web.
    QStringList stops = systemd->Calls().filter("StopUnit");
    QCOMPARE(stops, QStringList({"StopUnit orvex-smtpd.service replace", "StopUnit orvex-pop3d.service replace",
                                 "StopUnit orvex-web.service replace"}));
    // They stay stopped: a second compaction has nothing to stop.
    main.CompressData();
    // There are still three stops and three starts: the second compaction stops nothing, and
    // neither compaction restarts any service.
    QCOMPARE(systemd->Calls().filter("StopUnit").size(), 3);
    QCOMPARE(systemd->Calls().filter("StartUnit").size(), 3);
}

void ServiceControlTest::compactionEndsAtAStopFailure() {
    // POP3 refuses to stop: the error box shows systemd's reason, the command ends
    // there (no compaction, web not stopped), and the console goes on.
    auto systemd = std::make_unique<StandInSystemd>(QStringList{
        "--delay-ms", "50", "--deny-stop", "orvex-pop3d.service", "orvex-smtpd.service", "orvex-pop3d.service",
        "orvex-web.service"});
    ConsoleFixture fixture(std::make_unique<SystemdBackend>(ServiceUnits{}, systemd->Bus()));
    auto& main = fixture.OpenMain();
    auto* window = main.ServiceWindow();
    FastPolls(window->Ctrl());
    for (const char* service : {kSmtpService, kPop3Service, kWebService}) window->StartNamedService(service);
    // Created before CompressData, so its message list records the error box that opens during the
    // compaction.
    orvex::console::test::ModalDriver driver;
    main.CompressData();
    QCOMPARE(driver.messages, QStringList{"5: ControlService() Access denied"});
    // The stops end at POP3: the SMTP stop was sent, and no stop was ever sent for web.
    QCOMPARE(systemd->Calls().filter("StopUnit"),
             QStringList({"StopUnit orvex-smtpd.service replace", "StopUnit orvex-pop3d.service replace"}));
    // The status panel stays empty, because the "Compress Finished" text appears only when a
    // compaction completes.
    QCOMPARE(main.StatusText(0), QString());
    QVERIFY(main.isVisible());
}

// The store is written in its own block, so it is destroyed before the daemon starts and reads the
// two ports.
void ServiceControlTest::directBackendWithRealDaemons() {
    orvex::test::TempInstall install;
    quint16 smtpPort = FreePort(), pop3Port = FreePort();
    {
        orvex::TvkMailServer store(install.Root());
        store.SetPara("SmtpPort", std::to_string(smtpPort));
        store.SetPara("Pop3Port", std::to_string(pop3Port));
    }
    DirectBackend backend(install.Root(), BinDir());
    TvkServiceCtrl ctrl(backend);
    FastPolls(ctrl);
    ctrl.SetService(kSmtpService);
    ctrl.SetActive(true);
    QCOMPARE(ctrl.QueryState(), int(kStopped));
    QVERIFY(ctrl.StartServiceAndWait());
    // The result is checked for presence, then dereferenced below to probe the process.
    auto pid = backend.RunningPid("orvex-smtpd");
    QVERIFY(pid);
    // Listening may lag behind the start, so the port is retried for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(Accepts(smtpPort), 10000);
    try {
        // A second start on a running service is refused with kErrAlreadyRunning rather than
        // launching another daemon.
        backend.Start(kSmtpService);
        QFAIL("a second start must be refused");
    } catch (const ServiceError& e) {
        QCOMPARE(e.Code(), kErrAlreadyRunning);
    }
    QVERIFY(ctrl.StopServiceAndWait());
    QCOMPARE(ctrl.QueryState(), int(kStopped));
    QVERIFY(!Accepts(smtpPort));
    // kill with signal 0 sends nothing and only tests whether the pid exists; it fails once the
    // process is gone.
    QTRY_VERIFY(::kill(*pid, 0) != 0);
    // The service's output went to its log in the install directory.
    QVERIFY(std::filesystem::exists(install.Root() / "orvex-smtpd.log"));

    // The web service is not run without systemd.
    ctrl.SetService(kWebService);
    try {
        ctrl.SetActive(true);
        QFAIL("the web service must not open");
    } catch (const ServiceError& e) {
        QCOMPARE(e.Code(), kErrNoSuchService);
        QVERIFY(QString::fromUtf8(e.what()).startsWith("1060: OpenService() "));
    }
}

// A pid file alone does not make a service running: a live pid that is not the daemon reads as
// stopped, and Stop returns false while the process goes on running.
void ServiceControlTest::directBackendStalePidFile() {
    orvex::test::TempInstall install;
    DirectBackend backend(install.Root(), BinDir());
    // A pid file naming a stranger (a live process that is not the service), and one
    // naming a process that is gone.
    QProcess stranger;
    stranger.start("sleep", {"30"});
    QVERIFY(stranger.waitForStarted());
    // The pid file is written by hand and names the sleep process.
    std::ofstream(backend.PidFile("orvex-smtpd")) << stranger.processId() << "\n";
    QCOMPARE(backend.Query(kSmtpService).state, int(kStopped));
    ServiceStatus after;
    QVERIFY(!backend.Stop(kSmtpService, after));
    QVERIFY(stranger.state() == QProcess::Running);

    QProcess gone;
    gone.start("true");
    QVERIFY(gone.waitForFinished());
    // The pid of a process that has already exited and been reaped by QProcess.
    std::ofstream(backend.PidFile("orvex-pop3d")) << gone.processId() << "\n";
    QCOMPARE(backend.Query(kPop3Service).state, int(kStopped));
    // A file holding no number also reads as stopped.
    std::ofstream(backend.PidFile("orvex-pop3d")) << "not a number\n";
    QCOMPARE(backend.Query(kPop3Service).state, int(kStopped));
    stranger.kill();
    stranger.waitForFinished();
}

// Runs orvexctl as a child process with ORVEX_SERVICE_BACKEND=direct and --root set to the
// temporary install; the exit codes expected below are 3 for the status of a stopped service, 0
// for success, 1 for starting web and 2 for restart.
void ServiceControlTest::orvexctlService() {
    orvex::test::TempInstall install;
    quint16 pop3Port = FreePort();
    // A temporary store object, destroyed at the end of the statement, so the port is written
    // before orvexctl reads it.
    orvex::TvkMailServer(install.Root()).SetPara("Pop3Port", std::to_string(pop3Port));
    auto run = [&install](const QStringList& args, QString* out = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVEX_SERVICE_BACKEND", "direct");
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString((BinDir() / "orvexctl").string()),
                QStringList{"--root", QString::fromStdString(install.Root().string()), "service"} + args);
        // Each command gets up to 60 s; its output is trimmed, dropping the trailing newline,
        // before it is compared.
        p.waitForFinished(60000);
        if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return p.exitCode();
    };
    QString out;
    QCOMPARE(run({"status", "pop3"}, &out), 3);
    QCOMPARE(out, QStringLiteral("Service Stopped"));
    QCOMPARE(run({"start", "pop3"}, &out), 0);
    QCOMPARE(out, QStringLiteral("Service Running"));
    QTRY_VERIFY_WITH_TIMEOUT(Accepts(pop3Port), 10000);
    QCOMPARE(run({"status", "pop3"}, &out), 0);
    QCOMPARE(run({"stop", "pop3"}, &out), 0);
    QCOMPARE(out, QStringLiteral("Service Stopped"));
    // Checked once, with no retry: by the time stop returns, the port must already refuse
    // connections.
    QVERIFY(!Accepts(pop3Port));
    QCOMPARE(run({"start", "web"}), 1);
    QCOMPARE(run({"restart", "pop3"}), 2);
}

QTEST_MAIN(ServiceControlTest)
#include "service_control_test.moc"
