/*
 * Turns upload records into fixed-size bytes and back, makes the stamps they hold and converts
 * listed names for the server. encodeEntry() and decodeEntry() share one layout: name at 0, folder
 * at 256, stamps at 512 and 520. FileMatrix keeps a table and a queue of records, where an empty
 * name marks a free slot; binary() and text() write the table out.
 */
#include "gateways/webdrop/file_matrix.h"
#include "common/diskname.h"

#include "common/codepage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace webdrop {
namespace {

// Text past 255 bytes is cut, so a field fills at most its own 256 bytes and the folder at 256
// stays intact. Bytes after the text keep what `out` held, the zeros of encodeEntry().
void putShort(std::string& out, std::size_t at, std::string_view text) {
    const std::size_t len = text.size() > 255 ? 255 : text.size();
    out[at] = static_cast<char>(len);
    std::memcpy(out.data() + at + 1, text.data(), len);
}

std::string getShort(std::string_view rec, std::size_t at) {
    const std::size_t len = static_cast<unsigned char>(rec[at]);
    return std::string(rec.substr(at + 1, len));
}

void putInt64(std::string& out, std::size_t at, std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::int64_t getInt64(std::string_view rec, std::size_t at) {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(static_cast<unsigned char>(rec[at + i])) << (8 * i);
    return static_cast<std::int64_t>(u);
}

std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

template <typename Part>
std::string eachPart(std::string_view path, Part part) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        out += part(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

} // namespace

std::string serverPath(std::string_view listed) {
    return eachPart(listed, [](std::string_view part) {
        return common::isValidUtf8(part) ? std::string(part) : common::cp1250ToUtf8(part);
    });
}

std::size_t letterCount(std::string_view listed) {
    if (!common::isValidUtf8(listed)) return listed.size();
    // Bytes of the form 10xxxxxx continue a letter and are skipped: the two bytes C5 BC count as
    // one.
    return static_cast<std::size_t>(
        std::count_if(listed.begin(), listed.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string encodeEntry(const FileMatrixEntry& e) {
    std::string out(kRecordSize, '\0');
    putShort(out, 0, e.name);
    putShort(out, 256, e.dir);
    putInt64(out, 512, e.localStamp);
    putInt64(out, 520, e.uploadedStamp);
    return out;
}

FileMatrixEntry decodeEntry(std::string_view rec) {
    FileMatrixEntry e;
    if (rec.size() < kRecordSize) return e;
    e.name = getShort(rec, 0);
    e.dir = getShort(rec, 256);
    e.localStamp = getInt64(rec, 512);
    e.uploadedStamp = getInt64(rec, 520);
    return e;
}

// The mask keeps bits 0 to 19 and bit 23 of the high half: 0x01DA0000 becomes 0x008A0000. The low
// half passes whole.
std::int64_t stampOfFileTime(std::uint64_t ft) {
    const std::uint64_t high = (ft >> 32) & 0x8FFFFFu;
    const std::uint64_t low = ft & 0xFFFFFFFFu;
    return static_cast<std::int64_t>((high << 32) + low);
}

std::int64_t localFileStamp(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name[0] == '.') return 0; // hidden
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // Windows file time: 100 ns units since 1601-01-01.
    const std::int64_t ft =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100 + 116444736000000000LL;
    return stampOfFileTime(static_cast<std::uint64_t>(ft));
}

std::int64_t fileSizeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

void FileMatrix::clear() {
    for (auto& s : table) s.clear();
    for (auto& q : queue) q.clear();
    n = 0;
    queued = 0;
}

// A match needs both name and folder. The slot is emptied but the queue and `n` stay as they were,
// so the same queued record can match another slot later.
bool FileMatrix::isQueuedForRemoval(int slot) {
    const FileMatrixEntry& s = table[slot];
    for (int i = 0; i < queued; ++i) {
        const FileMatrixEntry& q = queue[i];
        if (!q.name.empty() && q.name == s.name && q.dir == s.dir) {
            table[slot].clear();
            return true;
        }
    }
    return false;
}

// Skipped slots leave no gap, so a record's position does not tell its slot: slots 3 and 7 alone
// give 1056 bytes.
std::string FileMatrix::binary() const {
    std::string out;
    for (const auto& s : table)
        if (!s.name.empty() && s.uploadedStamp > 0) out += encodeEntry(s);
    return out;
}

// Each slot gives a line, free ones too. padded() does not cut, so a name over 50 bytes shifts the
// columns after it.
std::string FileMatrix::text() const {
    std::string out;
    for (const auto& s : table) {
        out += padded(common::utf8ToCp1250(serverPath(s.dir)), 30);
        out += padded(common::utf8ToCp1250(serverPath(s.name)), 50);
        out += padded(std::to_string(s.localStamp), 12);
        out += padded(std::to_string(s.uploadedStamp), 12);
        out += "\r\n";
    }
    return out;
}

} // namespace webdrop
