/*
 * Tests PppdDialBackend, alone and through TvkDial, inside a temporary folder laid out as the
 * Paths struct expects. The folder holds peer files, a run folder for pid files, IPv4 and IPv6
 * route tables, and shell scripts for pon and poff. The scripts record their arguments, the
 * options they are given, their open descriptors and their exit status. The cases cover which
 * peers count as entries, how credentials reach pon, failure and hang-up, how pid files and live
 * processes decide the active links, and how routes decide connectivity.
 */
#include "store/dial/dial_pppd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "store/dial/dial.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// A pppd world in a temporary folder: peer files, a run folder for pid files, route
// tables, and stand-ins for pon and poff that record how they were called.
struct PppdWorld {
    PppdWorld() {
        std::string pattern = (fs::temp_directory_path() / "orvex-pppd-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, giving a unique directory.
        dir = mkdtemp(pattern.data());
        fs::create_directories(dir / "peers");
        fs::create_directories(dir / "run");
        // ".hidden" and "two words" are peer files that the backend must not list.
        for (const char* peer : {"Office", "isp-2", ".hidden", "two words"}) std::ofstream(dir / "peers" / peer) << "";
        // pon saves its arguments, copies descriptor 3 as the options, and lists its own open
        // descriptors. It exits with the status in pon.exit, or 0 when that file is absent.
        Script("pon", "printf '%s\\n' \"$@\" > \"$DIR/pon.args\"\n"
                      "cat /dev/fd/3 > \"$DIR/pon.options\"\n"
                      "ls /proc/$$/fd > \"$DIR/pon.fds\"\n"
                      "exit $(cat \"$DIR/pon.exit\" 2>/dev/null || echo 0)\n");
        // poff appends, so repeated hang-ups show up as repeated lines.
        Script("poff", "printf '%s\\n' \"$@\" >> \"$DIR/poff.args\"\n");
        // A header line only: with no routes at all, the backend starts out not connected.
        Routes("Iface\tDestination\tGateway \tFlags\n");
        paths.peersDir = (dir / "peers").string();
        paths.runDir = (dir / "run").string();
        paths.pon = (dir / "pon").string();
        paths.poff = (dir / "poff").string();
        paths.routes = (dir / "route").string();
        paths.routes6 = (dir / "ipv6_route").string();
    }
    ~PppdWorld() { fs::remove_all(dir); }

    void Script(const char* name, const std::string& body) {
        fs::path file = dir / name;
        // DIR is written into each script so that the scripts record into this world's folder.
        std::ofstream(file) << "#!/bin/sh\nDIR='" << dir.string() << "'\n" << body;
        chmod(file.c_str(), 0755);
    }
    void Routes(const std::string& ipv4, const std::string& ipv6 = "") {
        std::ofstream(dir / "route") << ipv4;
        std::ofstream(dir / "ipv6_route") << ipv6;
    }
    void PidFile(const std::string& link, pid_t pid, const std::string& device) {
        // The pid goes on the first line and the device on the second; an empty device stands for
        // a pppd that has no interface yet.
        std::ofstream(dir / "run" / ("ppp-" + link + ".pid")) << pid << "\n" << device << "\n";
    }
    std::string Read(const char* name) { return test::ReadFile(dir / name); }

    fs::path dir;
    PppdDialBackend::Paths paths;
};

TEST(PppdDial, EntriesArePlainPeerFileNames) {
    PppdWorld world;
    PppdDialBackend backend(world.paths);
    // The dot file and the name with a space are left out.
    EXPECT_EQ(backend.Entries(), (std::vector<std::string>{"Office", "isp-2"}));
}

TEST(PppdDial, PasswordReachesPonOnlyThroughTheInheritedPipe) {
    PppdWorld world;
    auto backend = std::make_shared<PppdDialBackend>(world.paths);
    TvkDial dial(backend);
    std::vector<std::string> infos;
    dial.OnDialInfo = [&](const std::string& text) { infos.push_back(text); };
    // Quotes, backslashes and dollar signs in the credentials exercise the escaping of the options
    // text.
    dial.SetDialParams("Office", "jo \"the\" user", "pa$$ \\word");
    // A descriptor this process holds open (as a listener would be) must not reach pppd.
    int held = dup2(STDERR_FILENO, 200);
    dial.Dial();
    close(held);
    // pon gets the entry, a matching linkname and options read from /dev/fd/3, so neither the user
    // nor the password appears among its arguments.
    EXPECT_EQ(world.Read("pon.args"), "Office\nlinkname\nOffice\nupdetach\nfile\n/dev/fd/3\n");
    // Each value is double-quoted, with inner quotes and backslashes escaped by a backslash; "$"
    // passes through unchanged.
    EXPECT_EQ(world.Read("pon.options"), "user \"jo \\\"the\\\" user\"\npassword \"pa$$ \\\\word\"\n");
    auto fds = world.Read("pon.fds");
    // Descriptor 3 reaches pon and descriptor 200 does not.
    EXPECT_NE(fds.find("\n3\n"), std::string::npos);
    EXPECT_EQ(fds.find("\n200\n"), std::string::npos);
    EXPECT_EQ(infos, (std::vector<std::string>{"Dialing 'Office'", "Connected"}));
}

TEST(PppdDial, FailedDialReportsPppdsReasonAndRunsPoff) {
    PppdWorld world;
    // pon exits with 19. The dial reports that code with its text and then hangs up through poff.
    std::ofstream(world.dir / "pon.exit") << "19";
    TvkDial dial(std::make_shared<PppdDialBackend>(world.paths));
    std::vector<std::string> infos;
    dial.OnDialInfo = [&](const std::string& text) { infos.push_back(text); };
    dial.SetDialParams("Office", "u", "p");
    dial.Dial();
    EXPECT_EQ(infos, (std::vector<std::string>{"Dialing 'Office'", "19 The authentication to the peer failed.",
                                               "Hang Up"}));
    EXPECT_EQ(world.Read("poff.args"), "Office\n");
}

TEST(PppdDial, UnknownOrUnsafeEntryIsNeverHandedToPon) {
    PppdWorld world;
    // A missing peer file, a name with a space, a path with "..", and a name starting with "-"
    // each fail as an unknown entry before pon runs.
    for (const char* entry : {"Missing", "two words", "../peers/Office", "-opt"}) {
        TvkDial dial(std::make_shared<PppdDialBackend>(world.paths));
        std::vector<std::string> infos;
        dial.OnDialInfo = [&](const std::string& text) { infos.push_back(text); };
        dial.DialServer = entry;
        dial.Dial();
        // Three infos: dialing, the error, and the hang-up.
        ASSERT_EQ(infos.size(), 3u) << entry;
        EXPECT_EQ(infos[1], "100 The phone-book entry does not exist.") << entry;
        EXPECT_FALSE(fs::exists(world.dir / "pon.args")) << entry;
    }
}

TEST(PppdDial, ActiveLinksComeFromPppdsPidFiles) {
    PppdWorld world;
    auto backend = std::make_shared<PppdDialBackend>(world.paths);
    TvkDial dial(backend);
    EXPECT_EQ(dial.LinkAddress(), "");

    // A link whose pppd has gone does not count.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    world.PidFile("Stale", gone, "ppp9");
    // The loopback interface stands in for the ppp interface of a live pppd.
    world.PidFile("Office", getpid(), "lo");
    std::vector<DialConnection> connections;
    // It returns 0 and lists only Office, because the stale link's process has gone.
    EXPECT_EQ(backend->ActiveConnections(connections), 0);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].entry, "Office");
    // The address is taken from the device named in the pid file, here lo.
    EXPECT_EQ(dial.LinkAddress(), "127.0.0.1");

    // Still dialling: pppd runs but has no interface yet.
    world.PidFile("isp-2", getpid(), "");
    EXPECT_EQ(dial.LinkAddress(), "");  // two links: no single address
}

TEST(PppdDial, ConnectedMeansADefaultRoute) {
    PppdWorld world;
    PppdDialBackend backend(world.paths);
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
    // An eth0 route that is not a default route does not count.
    world.Routes(header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
    EXPECT_FALSE(backend.InternetConnected());
    // A zero destination and zero mask on ppp0 is a default route, so the backend is connected.
    world.Routes(header + "ppp0\t00000000\t0100400A\t0003\t0\t0\t0\t00000000\n");
    EXPECT_TRUE(backend.InternetConnected());
    const std::string zero(32, '0');
    // IPv6: a row with a zero destination and prefix on lo does not count.
    world.Routes(header, zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200 lo\n");
    EXPECT_FALSE(backend.InternetConnected());
    // The same kind of row on ppp0 does count.
    world.Routes(header, zero + " 00 " + zero + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 "
                                                "00450003 ppp0\n");
    EXPECT_TRUE(backend.InternetConnected());
}

}  // namespace
}  // namespace orvex
