// A dial backend that plays a script instead of dialling: the tests use it to bring the
// line up or fail it on demand, and it lets the service run where there is no modem.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/dial/dial_backend.h"

namespace orvex {

// What dialling one entry of the script does.
struct ScriptedDialOutcome {
    std::vector<DialReport> reports;  // reported by a non-blocking dial before its last report
    int error = 0;                    // 0: the line comes up; else the code the dial fails with
    std::string linkAddress = "10.64.0.2";
};

class ScriptedDialBackend : public DialBackend {
public:
    // The code of a dial to an entry that is not in the script.
    static constexpr int kNoSuchEntry = 623;

    using Outcome = ScriptedDialOutcome;

    ScriptedDialBackend() = default;
    ~ScriptedDialBackend() override;

    // Script lines, "#" starting a comment:
    //   entry NAME [ADDRESS]     dialling NAME brings the line up with that link address
    //   fail NAME CODE [TEXT]    dialling NAME fails with CODE (and TEXT as its error text)
    //   active NAME ADDRESS      a link to NAME is up already
    //   internet yes|no          the machine's connected state without a link of ours
    // Throws std::runtime_error for a file that cannot be read or a line it does not know.
    static std::shared_ptr<ScriptedDialBackend> FromFile(const std::string& path);

    void AddEntry(const std::string& name, Outcome outcome = {});
    void AddActive(const std::string& entry, const std::string& linkAddress);
    void SetInternet(bool connected);
    void SetListError(int code);  // 0: the active connections can be listed
    void SetErrorText(int code, const std::string& text);

    // What was asked of the backend.
    std::vector<DialRequest> Dials() const;
    std::vector<std::string> HangUps() const;

    std::vector<std::string> Entries() override;
    int ActiveConnections(std::vector<DialConnection>& connections) override;
    int Dial(const DialRequest& request, std::string& handle, ReportSink sink) override;
    void HangUp(const std::string& handle) override;
    std::string ErrorText(int code) override;
    std::string LinkAddress(const DialConnection& connection) override;
    bool InternetConnected() override;

private:
    struct Active {
        std::string entry;
        std::string address;
    };
    // The entry's outcome, when the script has the entry.
    const Outcome* Find(const std::string& entry) const;
    void BringUp(const std::string& entry, const std::string& address);

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Outcome>> entries_;
    std::vector<Active> active_;
    std::map<int, std::string> errorTexts_;
    bool internet_ = false;
    int listError_ = 0;
    std::vector<DialRequest> dials_;
    std::vector<std::string> hangUps_;
    std::vector<std::thread> dialThreads_;
};

}  // namespace orvex
