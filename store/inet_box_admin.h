// Editing the internet mailboxes (aInetBox) and the weekly availability table
// (aTimeZone). The console and orvexctl share these operations; the SMTP service only
// reads them (pop_mail_boxes.cpp, dial_schedule.cpp). Errors are thrown as StoreError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/mail_server.h"

namespace orvex {

// One aInetBox row as the internet mailbox dialog edits it.
struct InetBoxRecord {
    std::string caption;  // the key
    std::string inetMail, pop3Server, user;
    std::string password;  // plain text; stored enciphered under the mailbox key
    std::string localBox;
    bool remain = false;  // keep the messages at the ISP
    std::string smtp;
    bool useSmtp = false;
    bool auth = false;
};

class InetBoxAdmin {
public:
    explicit InetBoxAdmin(TvkMailServer& store) : store_(store) {}

    // Every caption, in table order.
    std::vector<std::string> ListCaptions();
    // The row of the caption (any letter case), its password deciphered; a caption with
    // no row gives empty texts and false flags.
    InetBoxRecord Read(std::string_view caption);
    bool Exists(std::string_view caption);
    // Updates the row of the caption, or appends one.
    void Save(const InetBoxRecord& box);
    // Throws 'The InetBoxCaption "c" doesn't exist.' when there is no such row. The UIDL
    // file of the mailbox is left in place.
    void Delete(std::string_view caption);

    // Stores one cell of the availability table: weekday 1 (Monday) to 7, hour 0 to 23.
    // The table's 24 rows are made first when it is empty; an hour without a row throws
    // "Timezone doesn't exists.".
    void SetAvailable(int weekday, int hour, bool available);

private:
    TvkMailServer& store_;
};

}  // namespace orvex
