#include "store/collect/inet_box_collection.h"

#include <cstdio>
#include <fstream>

#include "store/collect/inet_box_lock.h"
#include "store/collect/pop_mail.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

std::string UidlFileName(std::string_view caption) {
    if (caption.empty()) return "%";
    if (caption == "." || caption == "..") {
        std::string encoded;
        for (std::size_t i = 0; i < caption.size(); ++i) encoded += "%2E";
        return encoded;
    }
    std::string name;
    for (unsigned char c : caption) {
        if (c == '/' || c == '%' || c < 0x20 || c == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

std::vector<std::string> ReadUidlFile(const std::filesystem::path& file) {
    std::vector<std::string> uidls;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        uidls.push_back(std::move(line));
    }
    return uidls;
}

void CollectInetBox(TvkMailServer& store, TvkPopMail& pop, const InetBoxJob& job) {
    InetBoxLock lock(store.MsgDir(), job.caption);
    HostPort server = SplitHostPort(job.popServer, kInetBoxPop3Port);
    pop.ReserveMailOnServer = job.keep;
    pop.PriorUIDL.clear();
    pop.CurUIDL.clear();
    std::string fileName = UidlFileName(job.caption);
    if (job.keep) pop.PriorUIDL = ReadUidlFile(store.MsgDir() / fileName);
    pop.ReceiveMail(server.host, job.user, server.port, job.localBox, job.password);
    if (job.keep && pop.RunError().empty()) store.SaveMsgFile(fileName, JoinCrLf(pop.CurUIDL));
}

}  // namespace orvex
