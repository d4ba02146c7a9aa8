#pragma once
// Event files for domora's queue in "emails/": each one appears complete
// under its final name (written under a hidden working name, then linked to
// the first free candidate name), never over an existing file.
#include "gateways/postlink/codec.h"

#include <filesystem>
#include <string>

namespace postlink {

struct WrittenEvent {
    bool ok = false;
    std::string name;  // final file name without ".run", as text
    std::string error; // when not ok
};

WrittenEvent writeEventFile(const std::filesystem::path& emailsDir, const MailEvent& event);

} // namespace postlink
