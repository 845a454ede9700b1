// Fuzzes the reader of version 4.00x settings files: the input is written to a file and
// imported as orvexctl's import-v4 and the console import it, read as a Jet file when it
// begins like one and as an SQLite file otherwise. Whatever the file holds, the import
// must end, either done or with a StoreError, and leave Mail.dat whole with its own
// schema only.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "store/mail_server.h"
#include "tests/fuzz/fuzz_install.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    static TvkMailServer store(fuzz::Install().Root());
    static const std::int64_t objects = [] {
        auto& q = store.Db().Prepare("SELECT COUNT(*) FROM sqlite_master");
        q.Step();
        std::int64_t n = q.Int(0);
        q.Reset();
        return n;
    }();
    const auto file = fuzz::Install().Root() / "input.ov4";
    std::string_view input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << input;
    }
    try {
        store.ImportVersion4Settings(file);
    } catch (const StoreError&) {
        // a refused or unreadable file: the expected end of most inputs
    }
    auto& count = store.Db().Prepare("SELECT COUNT(*) FROM sqlite_master");
    count.Step();
    std::int64_t now = count.Int(0);
    count.Reset();
    fuzz::Require(now == objects, "Mail.dat keeps its own schema", input);
    auto& quick = store.Db().Prepare("PRAGMA quick_check");
    quick.Step();
    std::string verdict = quick.Text(0);
    quick.Reset();
    fuzz::Require(verdict == "ok", "Mail.dat stays whole", verdict);
    return 0;
}
