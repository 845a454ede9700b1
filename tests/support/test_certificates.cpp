/*
 * Creates a private temporary directory and fills it by running the openssl command line four
 * times. The runs make a self-signed test CA, a server key with its signing request, the server
 * certificate the CA signs with the subjectAltName extension file, and a rogue self-signed
 * certificate with the same addresses. Any command that exits non-zero throws with that command's
 * text. The destructor removes the directory.
 */
#include "tests/support/test_certificates.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvex::test {

TestCertificates::TestCertificates(const std::vector<std::string>& ips) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-certs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string names;
    for (const auto& ip : ips) names += (names.empty() ? "subjectAltName=IP:" : ",IP:") + ip;
    std::ofstream(dir_ / "san.cnf") << names << "\n";
    // d opens a single quote that each path argument closes after its file name, so a temp path
    // containing blanks stays one shell word.
    const std::string d = "'" + dir_.string() + "/";
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + key + " -days 2 -subj '/CN=Orvex Test CA' -keyout " + d + "ca.key' -out " + d +
            "ca.pem'",
        "openssl req" + key + " -subj '/CN=server' -keyout " + d + "server.key' -out " + d + "server.csr'",
        "openssl x509 -req -days 2 -in " + d + "server.csr' -CA " + d + "ca.pem' -CAkey " + d +
            "ca.key' -CAcreateserial -extfile " + d + "san.cnf' -out " + d + "server.pem'",
        "openssl req -x509" + key + " -days 2 -subj '/CN=rogue' -addext '" + names + "' -keyout " + d +
            "rogue.key' -out " + d + "rogue.pem'",
    };
    for (const auto& command : commands)
        if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace orvex::test
