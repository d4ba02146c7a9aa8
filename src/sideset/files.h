#pragma once
// The shared settings files sideset writes, and its own "sdset.cfg". Values
// are code page 1250 bytes, as the files hold them.

#include "common/keymaterial.h"
#include "common/scrambler.h"
#include "common/textfile.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sideset {

// The form's values, named after its controls. The list indexes are the
// selected positions (-1: none).
struct Values {
    std::string remadd, DomoraAdd, SMTPUser, SMTPPass, SMTPAddress, SMTPPort;
    std::string POP3User, POP3Pass, POP3Address, POP3Port, LocalHost, Subject;
    // Untouched on a first start: the lists only show "10", "7" and "Debug".
    int Logs = -1;
    int LogFrom = -1;
    int Debug = -1; // 0 "Debug", 1 "NoDebug"
    int AuthorisationType = -1;
    bool EmailEncryption = false;
    bool SSLEnabled = false;
    std::string Certificate, windowscode, MobilePhoneNr, HashingCode;
    std::string homepage, ftpdir, ftpuser, ftppassword;
    std::string LinkoraAddr, LinkoraPort, InternetAddress, InternetPort, EthernetPass;
};

// The form's first-start values. Passwords and the hashing code come from
// the key material; *error names a missing entry (its value stays empty).
Values defaultValues(const common::KeyMaterial& material, std::string* error = nullptr);

// The file holding the FTP gateway's password (scrambled with the gateway
// phone number, owner access only), so that it stays off the command line.
inline constexpr const char* kFtpPasswordFile = "webdrop.pwd";

class SharedFiles {
public:
    SharedFiles(std::filesystem::path base, common::Scrambler& scrambler);

    // `rel` under the base, found without regard to case; its folder is
    // created (one level). The text is followed by one line end.
    common::IoResult WriteOneLineFile(std::string_view rel, std::string_view text, bool secret = false);

    // Save steps, each stopping at the first file that fails.
    common::IoResult writeBeforePrograms(const Values& v); // "mobilesms.cfg", "Linkora.cfg"
    common::IoResult writeAfterPrograms(const Values& v);  // every other file, in save order

    common::IoResult writeFtpDescriptor(const Values& v); // "killexec/ftp.runs" and the password file
    common::IoResult WriteSubmissionCfg(const Values& v);
    common::IoResult WriteOwnSettings(const Values& v);
    common::IoResult WriteWifiFiles(const Values& v);
    common::IoResult WriteEmailCfg(const Values& v);
    common::IoResult WritePhoneClientFiles(const Values& v);

    // The values of "sdset.cfg" over `v`; a missing file changes nothing, a
    // damaged index keeps the value it had.
    void ReadOwnSettings(Values& v) const;

    std::filesystem::path path(std::string_view rel) const;

private:
    common::IoResult writeLinesTo(std::string_view rel, const std::vector<std::string>& lines, bool secret);
    common::IoResult writeText(std::string_view rel, std::string_view text, bool secret);
    void makeFolder(std::string_view rel) const;
    void copyIfMissing(std::string_view from, std::string_view to) const;
    void copyMobileFolder() const;
    std::vector<std::string> emailHead(const Values& v) const;

    std::filesystem::path base_;
    common::Scrambler& s_;
};

} // namespace sideset
