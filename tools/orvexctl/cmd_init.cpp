// orvexctl init: a new install directory with a fresh Mail.dat.
#include <sys/stat.h>

#include <iostream>

#include "store/schema.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

int RunInit(const Context& ctx) {
    if (WantsHelp(ctx.args)) {
        std::cout << "usage: orvexctl --root DIR init\n\n"
                     "Creates DIR, DIR/Data and DIR/Mail.dat with every table, the default\n"
                     "parameters and the 24 availability rows. An existing Mail.dat is never touched.\n";
        return 0;
    }
    if (!ctx.args.empty()) throw UsageError("init takes no arguments");
    namespace fs = std::filesystem;
    fs::path root = ctx.Root();
    fs::path file = root / "Mail.dat";
    if (fs::exists(file)) {
        std::cerr << "orvexctl init: " << file.string() << " exists already; nothing was changed\n";
        return 1;
    }
    fs::create_directories(root / "Data");
    // Build the database under a temporary name, so a failure leaves no half-made Mail.dat.
    fs::path temp = root / "Mail.dat.new";
    fs::remove(temp);
    {
        orvex::Database db(temp.string(), /*create=*/true);
        orvex::CreateSchema(db);
        orvex::SeedNewDatabase(db);
        db.ExecScript("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    fs::remove(root / "Mail.dat.new-wal");
    fs::remove(root / "Mail.dat.new-shm");
    ::chmod(temp.c_str(), 0640);
    // link() fails when Mail.dat appeared meanwhile: never replace an existing database.
    if (::link(temp.c_str(), file.c_str()) != 0) {
        fs::remove(temp);
        std::cerr << "orvexctl init: cannot create " << file.string() << '\n';
        return 1;
    }
    fs::remove(temp);
    std::cout << "created " << file.string() << '\n';
    return 0;
}

const Registration reg{{"init", "create an install directory and a new Mail.dat", &RunInit}};

}  // namespace
}  // namespace orvexctl
