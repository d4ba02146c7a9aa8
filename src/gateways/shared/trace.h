#pragma once
// Masks secrets in a protocol trace (POP3, SMTP, FTP). Feed it every line in
// order, client and server; it remembers an AUTH exchange in progress so the
// base64 answers that follow a "334"/"+" challenge are masked too.
#include <string>
#include <string_view>

namespace gwshared {

class TraceMasker {
public:
    // A line the client sends: PASS, APOP and AUTH arguments and every answer
    // to a server challenge come back as "<verb> *****" / "*****".
    std::string client(std::string_view line);
    // A line the server sends; returned as is.
    std::string server(std::string_view line);

private:
    bool challenged_ = false;
};

} // namespace gwshared
