// The CPU time one message's DKIM signatures take: a 4 KB message (as bench/smtp's load
// sends) signed over and over with a fresh RSA 2048-bit key, an Ed25519 key, and both.
//
//   build/bin/dkim_sign_bench [MESSAGES]
//
// Prints microseconds of process CPU time per message for each, beside the time the
// canonicalization and body hash alone would leave (the Ed25519 figure is close to it).
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "store/dkim_keys.h"
#include "store/dkim_signer.h"

using namespace orvex;

namespace {

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string Message() {
    std::string text = "Received: from 127.0.0.1 by bench; Sun, 13 Dec 2026 10:00:00 +0000\r\n"
                       "From: <bench@office.example>\r\nSubject: load\r\n\r\n";
    const std::string line(76, 'x');
    while (text.size() < 4096) text += line + "\r\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int messages = argc > 1 ? std::atoi(argv[1]) : 2000;
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("orvex-dkim-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    GenerateDkimKey(root, "rsa.example", "s", DkimAlgorithm::Rsa);
    GenerateDkimKey(root, "ed.example", "s", DkimAlgorithm::Ed25519);
    GenerateDkimKey(root, "both.example", "r", DkimAlgorithm::Rsa);
    GenerateDkimKey(root, "both.example", "e", DkimAlgorithm::Ed25519);
    DkimSigner signer = DkimSigner::Load(root);
    fs::remove_all(root);

    const std::string message = Message();
    std::printf("%d messages of %zu octets; CPU time per message\n", messages, message.size());
    size_t total = 0;
    for (const char* domain : {"rsa.example", "ed.example", "both.example"}) {
        double start = CpuSeconds();
        for (int i = 0; i < messages; ++i) total += signer.Sign(message, domain, 0).size();
        double perMessage = (CpuSeconds() - start) / messages * 1e6;
        std::printf("%-14s %8.1f us\n", domain, perMessage);
    }
    return total == 0 ? 1 : 0;
}
