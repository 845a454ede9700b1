// Certificates for TLS peers in the tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvex::test {

// Certificates made with the openssl command line in a directory of their own: a test
// CA, a server certificate it signs for the given loopback addresses, and a
// self-signed certificate for the same addresses that no CA vouches for.
class TestCertificates {
public:
    explicit TestCertificates(const std::vector<std::string>& ips);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    std::string CaFile() const { return (dir_ / "ca.pem").string(); }
    std::string ServerCert() const { return (dir_ / "server.pem").string(); }
    std::string ServerKey() const { return (dir_ / "server.key").string(); }
    std::string RogueCert() const { return (dir_ / "rogue.pem").string(); }
    std::string RogueKey() const { return (dir_ / "rogue.key").string(); }

private:
    std::filesystem::path dir_;
};

}  // namespace orvex::test
