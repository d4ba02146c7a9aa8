/*
 * Spreads one set of settings over the small text files that other programs read, each with its
 * own line order, and reads the set back from sdset.cfg. Files built from the settings pass
 * through writeText, which looks the path up, makes the parent folder and picks an owner-only or a
 * plain write. The writers run in a fixed order and stop at the first failure, leaving the files
 * already written in place. The scrambler is shared state: the hash key is saved and the table
 * rebuilt from the phone number along the way, so the order of these steps decides what the files
 * hold.
 */
#include "common/fsx.h"
#include "sideset/files.h"

#include "common/names.h"
#include "common/numbers.h"
#include "platform/system.h"

#include <sys/stat.h>

#include <initializer_list>

namespace sideset {

namespace fs = common::fsx;
using common::IoResult;

namespace {

// The comment block closing the e-mail settings files: the lines both forms
// share, then those of the gateway's own form or of the phones' one.
std::vector<std::string> description(std::initializer_list<const char*> tail) {
    // The shared labels stop at 10 because emailHead writes ten lines; a tail therefore numbers on
    // from 11.
    std::vector<std::string> lines = {
        "// Description of sequential lines",
        "1  mobile remote controler email adres",
        "2  from email adres",
        "3  localhostname",
        "4  pop server:port",
        "5  pop3 user name",
        "6  pop3 pass",
        "7  smtp server:port",
        "8  smtp user",
        "9  smtp pass",
        "10 message subject",
    };
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

const std::vector<std::string> kLongDescription =
    description({"11 n/a", "12 n/a", "13 send logs after iterations", "14 Debug mode", "15 Last days logs",
                 "16 encryption", "17 loging type", "18 ssl", "19 Active windows charset"});

const std::vector<std::string> kShortDescription = description({"11 Authentication", "12 Encryption", "13 ssl"});

// Eight digits of the Wi-Fi and applet files that no reader interprets.
constexpr const char* kReserved = "00000000";

// The last line gets its CR LF too, so a text from here passed on to WriteOneLineFile ends with an
// empty line. No lines give an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

// `more` must not be `to` itself: inserting a vector's own range into it is undefined.
void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// ReadOwnSettings compares this word without regard to case, and anything but "encryption" reads
// as off.
std::string encryptionWord(const Values& v) { return v.EmailEncryption ? "Encryption" : "NoEncryption"; }
// Debug counts the other way round from a flag: 0 is on. Any other value is written as "NoDebug"
// and comes back from sdset.cfg as 1.
std::string debugWord(const Values& v) { return v.Debug == 0 ? "Debug" : "NoDebug"; }

// No permission bit for group or others may be set: mode 0600 passes, 0640 does not, since 0640 &
// 077 leaves 040.
bool isPrivate(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

// Where a copy of `from`, one of the listed `sources`, goes in `dir`: an
// entry of the same bytes, else one that reads as the same text without
// regard to case and is no source's own copy, else the same bytes. Never a
// name rebuilt from the text: that may be another name.
fs::path counterpartIn(const fs::path& dir, const common::ListedName& from,
                       const std::vector<common::ListedName>& sources) {
    std::error_code ec;
    const fs::path same = from.in(dir);
    if (fs::exists(same, ec)) return same;
    // With "wifi.cfg" as the source, an existing "WiFi.cfg" in `dir` is taken over. If the source
    // folder holds a "WiFi.cfg" as well, that entry belongs to the other source, and taking it
    // would let two sources overwrite each other.
    for (const common::ListedName& n : common::listSorted(dir))
        if (common::caseInsensitiveEquals(n.text, from.text) &&
            std::none_of(sources.begin(), sources.end(), [&](const common::ListedName& s) { return s.disk == n.disk; }))
            return n.in(dir);
    return same;
}

} // namespace

// The secrets come from the key material and the rest is fixed here; fields not set below keep
// what Values gives them.
Values defaultValues(const common::KeyMaterial& material, std::string* error) {
    Values v;
    auto secret = [&](const char* name) {
        std::string e;
        auto t = material.text(name, &e);
        // A missing secret does not stop the others: its field stays empty and only the first
        // message is kept. An `error` that already holds text is left as it is, and a null one is
        // allowed.
        if (!t && error && error->empty()) *error = e;
        return t.value_or(std::string());
    };
    v.remadd = "controller@example.com";
    v.DomoraAdd = "postlink@example.com";
    v.SMTPUser = "postlink";
    v.SMTPPass = secret("default_smtp_password");
    v.SMTPAddress = "smtp.example.com";
    v.SMTPPort = "26";
    v.POP3User = "postlink@example.com";
    v.POP3Pass = secret("default_pop3_password");
    v.POP3Address = "pop3.example.com";
    v.POP3Port = "110";
    v.LocalHost = "localhost";
    v.Subject = "Domora Controll";
    v.windowscode = "windows-1250";
    v.MobilePhoneNr = "+48600000000";
    v.HashingCode = secret("default_hash_code");
    v.homepage = "HomePage";
    v.ftpdir = "/public_html/domora/";
    v.ftpuser = "user";
    v.ftppassword = secret("default_ftp_password");
    v.LinkoraAddr = "192.168.0.254";
    v.LinkoraPort = "9876";
    v.InternetAddress = "domora.example.com";
    v.InternetPort = "9876";
    v.EthernetPass = secret("default_ethernet_password");
    return v;
}

// The closing slash matters where the base is used as plain text: writeFtpDescriptor appends a
// file name straight to it, and java/path.cfg receives it as it stands.
SharedFiles::SharedFiles(fs::path base, common::Scrambler& scrambler) : base_(std::move(base)), s_(scrambler) {
    if (!base_.string().ends_with('/')) base_ += "/";
}

fs::path SharedFiles::path(std::string_view rel) const { return common::findCaseInsensitive(base_, rel); }

// The error is dropped here; a folder that could not be made shows up when a file is written into
// it.
void SharedFiles::makeFolder(std::string_view rel) const {
    std::error_code ec;
    fs::create_directory(path(rel), ec);
}

IoResult SharedFiles::writeText(std::string_view rel, std::string_view text, bool secret) {
    const fs::path p = path(rel);
    std::error_code ec;
    // Lets a writer name a file in a folder that is not there yet, such as killexec/ftp.runs. A
    // failure is left for the write below to report.
    fs::create_directory(p.parent_path(), ec);
    if (secret) {
        IoResult r;
        std::string error;
        // The result tells failure from success by its error text alone, so a failure that came
        // without a message must be given one.
        if (!common::writePrivateFile(p, text, common::Durability::Durable, &error))
            r.error = error.empty() ? "Error writing " + p.string() : error;
        return r;
    }
    return common::replaceFileAtomically(p, text, common::Durability::Durable);
}

IoResult SharedFiles::writeLinesTo(std::string_view rel, const std::vector<std::string>& lines, bool secret) {
    return writeText(rel, joined(lines), secret);
}

// Adds its line end even when `text` already has one; several callers use that to close a file
// with an empty line.
IoResult SharedFiles::WriteOneLineFile(std::string_view rel, std::string_view text, bool secret) {
    return writeText(rel, std::string(text) + "\r\n", secret);
}

// Both values carry a line end of their own, so each file holds the value and then an empty line.
// The copy under DomoraMobile and mobile.cfg have the value line only.
IoResult SharedFiles::writeBeforePrograms(const Values& v) {
    if (auto r = WriteOneLineFile("mobilesms.cfg", v.MobilePhoneNr + "\r\n"); !r) return r;
    return WriteOneLineFile("Linkora.cfg", v.LinkoraAddr + "\r\n");
}

IoResult SharedFiles::writeAfterPrograms(const Values& v) {
    if (auto r = WriteOneLineFile("mobile.cfg", v.MobilePhoneNr); !r) return r;
    if (auto r = writeFtpDescriptor(v); !r) return r;
    if (auto r = WriteSubmissionCfg(v); !r) return r;
    if (auto r = WriteOwnSettings(v); !r) return r;
    std::string error;
    // The key is saved before WriteWifiFiles, which puts HashKeyText() of the same scrambler into
    // its files.
    if (!s_.SaveHashKey(v.MobilePhoneNr, v.HashingCode, &error)) return IoResult{error};
    if (auto r = WriteWifiFiles(v); !r) return r;
    if (auto r = WriteEmailCfg(v); !r) return r;
    return WritePhoneClientFiles(v);
}

// The password file goes first: if it cannot be written, the descriptor is not touched.
IoResult SharedFiles::writeFtpDescriptor(const Values& v) {
    // A password on a command line is readable by every local user in the
    // process list: webdrop takes it from its own private file instead.
    if (auto r = WriteOneLineFile(kFtpPasswordFile, s_.EncodeLineCfg(v.ftppassword), true); !r) return r;
    // With the default values this begins "/U:user /W:HomePage /D:/public_html/domora/". The
    // watchdog reads it as the third line of the descriptor and splits it into arguments.
    const std::string params = "/U:" + v.ftpuser + " /W:" + v.homepage + " /D:" + v.ftpdir +
                               " /Interval:30 /A /CP:1250 /CPF:1250 /RecreateDirs /Incremental /O:21 /T:10";
    // The watchdog strips its own base directory from the front of this line and takes the rest as
    // the name, so the path must start with the base as it stands. Since a keep-alive file is
    // named, the "180" below governs: a file older than about 180 seconds counts as stale. The
    // "100000" would count only for an entry without such a file.
    const std::string alive = base_.string() + "webdrop.stp";
    return WriteOneLineFile("killexec/ftp.runs",
                            joined({"Ftp Gateway for Domora", "webdrop.exe", params, "100000", "180", alive}));
}

IoResult SharedFiles::WriteSubmissionCfg(const Values& v) {
    // No password is among these lines, so the file is written without the owner-only mode.
    return writeLinesTo("emsubmittion.cfg",
                        {v.DomoraAdd, v.Subject, v.remadd, v.windowscode, "text/plain", "8bit", "mime"}, false);
}

// The position of a line is its only key: ReadOwnSettings takes the same 31 lines by index, 0 to
// 30. A new value belongs at the end, with its index added there, or files already on disk would
// be read shifted. The four passwords and the hashing code are encoded, and must be decoded at the
// same indices.
IoResult SharedFiles::WriteOwnSettings(const Values& v) {
    return writeLinesTo("sdset.cfg",
                        {v.MobilePhoneNr,
                         v.remadd,
                         v.DomoraAdd,
                         v.LocalHost,
                         v.POP3Address,
                         v.POP3Port,
                         v.POP3User,
                         s_.EncodeLineCfg(v.POP3Pass),
                         v.SMTPAddress,
                         v.SMTPPort,
                         v.SMTPUser,
                         s_.EncodeLineCfg(v.SMTPPass),
                         v.Subject,
                         s_.EncodeLineCfg(v.HashingCode),
                         std::to_string(v.Logs),
                         std::to_string(v.LogFrom),
                         encryptionWord(v),
                         v.SSLEnabled ? "SSL" : "NoSSL",
                         debugWord(v),
                         v.Certificate,
                         std::to_string(v.AuthorisationType),
                         v.homepage,
                         v.ftpdir,
                         v.ftpuser,
                         s_.EncodeLineCfg(v.ftppassword),
                         v.windowscode,
                         v.LinkoraAddr,
                         v.LinkoraPort,
                         v.InternetAddress,
                         v.InternetPort,
                         s_.EncodeLineCfg(v.EthernetPass)},
                        true);
}

// Fills in over what `v` already holds. Without a readable file nothing changes, and a shorter
// file changes only the fields whose lines it has; a line that is there but empty does clear a
// text field.
void SharedFiles::ReadOwnSettings(Values& v) const {
    const auto lines = common::readLines(path("sdset.cfg"));
    if (!lines) return;
    auto text = [&](std::size_t i, std::string& to) {
        if (i < lines->size()) to = (*lines)[i];
    };
    auto scrambled = [&](std::size_t i, std::string& to) {
        if (i < lines->size()) to = s_.DecodeLineCfg((*lines)[i]);
    };
    // The value already in `to` is handed over as the fallback, and -1 is within the accepted
    // range.
    auto index = [&](std::size_t i, int max, int& to) {
        if (i < lines->size()) to = common::chkint((*lines)[i], -1, max, to);
    };
    auto word = [&](std::size_t i, const char* yes, bool& to) {
        if (i < lines->size()) to = common::caseInsensitiveEquals((*lines)[i], yes);
    };
    text(0, v.MobilePhoneNr);
    text(1, v.remadd);
    text(2, v.DomoraAdd);
    text(3, v.LocalHost);
    text(4, v.POP3Address);
    text(5, v.POP3Port);
    text(6, v.POP3User);
    scrambled(7, v.POP3Pass);
    text(8, v.SMTPAddress);
    text(9, v.SMTPPort);
    text(10, v.SMTPUser);
    scrambled(11, v.SMTPPass);
    text(12, v.Subject);
    scrambled(13, v.HashingCode);
    index(14, 255, v.Logs);
    index(15, 255, v.LogFrom);
    word(16, "encryption", v.EmailEncryption);
    word(17, "SSL", v.SSLEnabled);
    // Kept apart from `word` because the meaning is inverted: "Debug" gives 0 and any other word
    // 1.
    if (lines->size() > 18) v.Debug = common::caseInsensitiveEquals((*lines)[18], "Debug") ? 0 : 1;
    text(19, v.Certificate);
    index(20, 2, v.AuthorisationType);
    text(21, v.homepage);
    text(22, v.ftpdir);
    text(23, v.ftpuser);
    scrambled(24, v.ftppassword);
    text(25, v.windowscode);
    text(26, v.LinkoraAddr);
    text(27, v.LinkoraPort);
    text(28, v.InternetAddress);
    text(29, v.InternetPort);
    scrambled(30, v.EthernetPass);
}

IoResult SharedFiles::WriteWifiFiles(const Values& v) {
    // Parents stand before their subfolders, as makeFolder is called once for each level.
    for (const char* folder : {"mobile", "JavaMobile", "Java", "JavaMobile/varo", "OpenRemote", "OpenRemote/domora"})
        makeFolder(folder);
    // The phone number itself is scrambled with the table in its reset state, and only then is the
    // table built from that number for all other values. Swapping these steps would change the
    // first line of wifi.cfg and applet.cfg, which a reader needs before it can build the same
    // table.
    s_.ResetKeyTable();
    const std::string phoneDefault = s_.ScrambleWithTable(v.MobilePhoneNr);
    s_.BuildXorTable(v.MobilePhoneNr);
    auto S = [this](const std::string& x) { return s_.ScrambleWithTable(x); };
    const std::string hub = v.LinkoraAddr + ":" + v.LinkoraPort;
    const std::string internet = v.InternetAddress + ":" + v.InternetPort;
    const std::string enc = encryptionWord(v);
    const std::string zeros = "000000000000";

    if (auto r = writeLinesTo("mobile/wifi.cfg",
                              {phoneDefault, S(hub), S(s_.HashKeyText()), S(v.POP3Pass), S(v.SMTPPass), S(enc),
                               S(kReserved), S(internet), S(v.EthernetPass), S(zeros)},
                              true);
        !r)
        return r;
    // The same ten positions as wifi.cfg in clear text, except that the third holds 49 times the
    // digit 5 instead of the hash key text. The passwords are readable here, hence the owner-only
    // mode.
    if (auto r = writeLinesTo("mobile/wifi-text.cfg",
                              {v.MobilePhoneNr, hub, std::string(49, '5'), v.POP3Pass, v.SMTPPass, enc, kReserved,
                               internet, v.EthernetPass, zeros},
                              true);
        !r)
        return r;
    if (auto r = writeLinesTo(
            "applet.cfg",
            {phoneDefault, S(v.SMTPUser), S(v.SMTPPass), S(v.SMTPPort), S(v.remadd), S(v.DomoraAdd), S(v.Subject),
             S(v.LocalHost), S(v.SMTPAddress), S(s_.HashKeyText()), S(enc), S(kReserved), S(internet)},
            true);
        !r)
        return r;

    // Ten copies, made once the two sources exist. A prefix without a slash becomes part of the
    // file name: "android" gives "androidwifi.cfg" in the base directory, while "java/" gives
    // "wifi.cfg" in that folder.
    for (const std::string name : {"wifi.cfg", "wifi-text.cfg"})
        for (const char* prefix : {"openremote/domora/", "android", "java", "windowsmobile", "java/"})
            copyIfMissing("mobile/" + name, prefix + name);

    if (auto r = WriteOneLineFile("java/path.cfg", base_.string()); !r) return r;
    // Runs after the files in "mobile" are written, so it copies their new content, and before
    // sms.cfg is written below: a "mobile/sms.cfg" would otherwise replace that file.
    copyMobileFolder();
    return WriteOneLineFile("JavaMobile/varo/sms.cfg", v.MobilePhoneNr);
}

void SharedFiles::copyIfMissing(std::string_view from, std::string_view to) const {
    // An existing copy is never refreshed; copy_file keeps the owner-only mode.
    platform::copyNoOverwrite(path(from), path(to));
}

// Unlike copyIfMissing, this replaces existing copies on each run. It is best effort: an
// unreadable source is passed over and a failed write is not reported.
void SharedFiles::copyMobileFolder() const {
    const fs::path target = path("JavaMobile/varo");
    const fs::path source = path("mobile");
    const auto sources = common::listSorted(source);
    for (const common::ListedName& listed : sources) {
        const std::string& name = listed.text;
        // Names of up to six characters and hidden ones are left out: "ab.cfg" is skipped,
        // "sms.cfg" with seven is copied.
        if (name.size() <= 6 || name.front() == '.') continue;
        const auto content = common::readFile(listed.in(source));
        if (!content) continue;
        const fs::path to = counterpartIn(target, listed, sources);
        // The copy follows the mode of its source, so the owner-only Wi-Fi files do not become
        // readable to others in the target folder.
        if (isPrivate(listed.in(source)))
            common::writePrivateFile(to, *content, common::Durability::Snapshot);
        else
            common::replaceFileAtomically(to, *content, common::Durability::Snapshot);
    }
}

// The ten lines match labels 1 to 10 of the description. Host and port share a line here, as in
// "pop3.example.com:110", while sdset.cfg keeps them on two.
std::vector<std::string> SharedFiles::emailHead(const Values& v) const {
    return {v.remadd,
            v.DomoraAdd,
            v.LocalHost,
            v.POP3Address + ":" + v.POP3Port,
            v.POP3User,
            s_.EncodeLineCfg(v.POP3Pass),
            v.SMTPAddress + ":" + v.SMTPPort,
            v.SMTPUser,
            s_.EncodeLineCfg(v.SMTPPass),
            v.Subject};
}

IoResult SharedFiles::WriteEmailCfg(const Values& v) {
    auto lines = emailHead(v);
    append(lines, {"10000", "20000", std::to_string(v.Logs), debugWord(v), std::to_string(v.LogFrom), encryptionWord(v),
                   v.SSLEnabled ? "SSL" : "NoSSL", v.windowscode, "", ""});
    append(lines, kLongDescription);
    if (auto r = writeLinesTo("email.cfg", lines, true); !r) return r;

    auto java = emailHead(v);
    append(java, {"1", v.EmailEncryption ? "1" : "0", "0", "", "", ""});
    append(java, kShortDescription);
    // The one-line writer adds a line end of its own: the file ends with an empty line.
    return WriteOneLineFile("JavaMobile/varo/email.cfg", joined(java), true);
}

IoResult SharedFiles::WritePhoneClientFiles(const Values& v) {
    makeFolder("DomoraMobile");
    makeFolder("DomoraMobile/mobile");
    if (auto r = WriteOneLineFile("DomoraMobile/mobilesms.cfg", v.MobilePhoneNr); !r) return r;
    if (auto r = WriteOneLineFile("DomoraMobile/mobile/sms.cfg", v.MobilePhoneNr); !r) return r;
    auto lines = emailHead(v);
    append(lines, {"1", v.EmailEncryption ? "1" : "0", v.SSLEnabled ? "1" : "0", "", ""});
    append(lines, kShortDescription);
    return writeLinesTo("DomoraMobile/mobile/email.cfg", lines, true);
}

} // namespace sideset
