// MilterSocket: the transport to a filter over TCP ("inet:HOST:PORT") or a local socket
// ("unix:PATH"), blocking, with a time-out for the connection, for each reply, and for
// the reply at the end of the body.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "smtp/milter/milter_client.h"

namespace orvex::smtp::milter {

struct MilterTimeouts {
    std::chrono::milliseconds connect{5000}, command{10000}, endOfBody{30000};
};

class MilterSocket : public MilterTransport {
public:
    // Connects; throws MilterDown.
    MilterSocket(std::string_view address, const MilterTimeouts& timeouts);
    ~MilterSocket() override;
    MilterSocket(const MilterSocket&) = delete;
    MilterSocket& operator=(const MilterSocket&) = delete;

    void Send(std::string_view frame) override;
    Packet Receive(Wait wait) override;

private:
    void ReadExactly(char* out, std::size_t size, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    MilterTimeouts timeouts_;
    std::string address_;
};

}  // namespace orvex::smtp::milter
