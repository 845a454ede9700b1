// A temporary install directory with a fresh Mail.dat, as `orvexctl init` makes it.
#pragma once

#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/mail_server.h"

namespace orvex::test {

class TempInstall {
public:
    TempInstall();
    ~TempInstall();
    TempInstall(const TempInstall&) = delete;
    TempInstall& operator=(const TempInstall&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path DataDir() const { return root_ / "Data"; }

private:
    std::filesystem::path root_;
};

// The first column of the first row of a query without parameters, such as a COUNT(*).
std::int64_t QueryInt(TvkMailServer& store, std::string_view sql);

// Reads a whole file as bytes.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace orvex::test
