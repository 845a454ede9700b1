// The outbound queue's own operations on aOutMsg: picking rows for delivery, the
// hold flag of a row while a worker sends it, failure counts and expiry.
#include "store/mail_server.h"

namespace orvex {

void TvkMailServer::ResetSending() {
    Db().Prepare("UPDATE aOutMsg SET tSending = 0 WHERE tSending = 1").Bind({}).Run();
}

}  // namespace orvex
