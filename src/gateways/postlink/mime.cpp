// GLib headers first: Qt's keyword macros ("signals") break them.
#include <gmime/gmime.h>

#include "gateways/postlink/mime.h"

#include "common/codepage.h"
#include "common/names.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace postlink {

namespace {

// parseMail, parseAddressList and buildMimeMail each call this before they touch GMime. Threads
// that arrive together wait in call_once until g_mime_init has finished.
void initOnce() {
    static std::once_flag flag;
    std::call_once(flag, [] { g_mime_init(); });
}

struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
// Takes over a reference the caller already owns and adds none. Pointers GMime only lends, such as
// the parts and addresses read out of a message, stay raw: wrapping one would release a reference
// that belongs to its container.
template <class T>
using Ref = std::unique_ptr<T, Unref>;

// us-ascii counts as UTF-8 because ASCII bytes mean the same in both.
bool isUtf8Name(std::string_view cs) {
    return common::caseInsensitiveEquals(cs, "utf-8") || common::caseInsensitiveEquals(cs, "utf8") ||
           common::caseInsensitiveEquals(cs, "us-ascii");
}
bool is1250Name(std::string_view cs) {
    return common::caseInsensitiveEquals(cs, "windows-1250") || common::caseInsensitiveEquals(cs, "cp1250");
}

// Text in a charset to code page 1250; bytes as they are when the charset
// is unknown.
std::string toCp1250(const std::string& bytes, const char* charset) {
    // The null test has to come first, since the name tests build a string_view from the pointer.
    // A part without a charset parameter arrives here as null and is taken as code page 1250.
    if (!charset || is1250Name(charset)) return bytes;
    if (isUtf8Name(charset)) return common::utf8ToCp1250(bytes);
    gsize written = 0;
    gchar* utf8 =
        g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset, nullptr, &written, nullptr);
    // g_convert gives null for a charset it doesn't know and also for bytes that are invalid in
    // the named one; both leave the text unconverted.
    if (!utf8) return bytes;
    std::string out = common::utf8ToCp1250(std::string_view(utf8, written));
    g_free(utf8);
    return out;
}

std::string fromCp1250(const std::string& text, const std::string& charset) {
    if (is1250Name(charset)) return text;
    const std::string utf8 = common::cp1250ToUtf8(text);
    if (isUtf8Name(charset)) return utf8;
    gsize written = 0;
    gchar* out =
        g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset.c_str(), "UTF-8", nullptr, &written, nullptr);
    if (!out) return utf8;
    std::string result(out, written);
    g_free(out);
    return result;
}

// Searches depth first and returns a pointer the message still owns. With a multipart/mixed
// holding a multipart/alternative (text/plain, text/html) and then a PDF, the text/plain part is
// found. Null means that no part qualifies.
GMimePart* firstTextPart(GMimeObject* obj, bool top = true) {
    if (!obj) return nullptr;
    if (GMIME_IS_MULTIPART(obj)) {
        auto* mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i)
            if (GMimePart* p = firstTextPart(g_mime_multipart_get_part(mp, i), false)) return p;
        return nullptr;
    }
    // An attached message (message/rfc822) is neither a multipart nor a GMimePart, so the search
    // doesn't look for text inside it.
    if (!GMIME_IS_PART(obj)) return nullptr;
    // A single part is the body whatever its type says; inside a multipart
    // only a text part is.
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    if (top || (ct && g_mime_content_type_is_type(ct, "text", "*"))) return GMIME_PART(obj);
    return nullptr;
}

// Characters of a mail line without its CRLF (RFC 5322).
constexpr std::size_t kMaxLine = 998;

// Counts bytes, without the LF or CRLF that ends the line; a CR elsewhere is an ordinary byte.
// "ab\r\nabcd" gives 4, and empty text gives 0.
std::size_t longestLine(std::string_view text) {
    std::size_t longest = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        longest = std::max(longest, line.size());
        // The last line may lack a newline. Going on would compute npos + 1, which wraps to 0,
        // remove nothing and loop forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return longest;
}

} // namespace

// Whatever the mail lacks keeps its default in the result; `parsed` stays false only when GMime
// builds no message at all. Subject and body come back in code page 1250.
ReceivedMail parseMail(std::string_view raw) {
    initOnce();
    ReceivedMail out;
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    Ref<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!msg) return out;
    out.parsed = true;
    // GMime has already decoded any encoded words to UTF-8, so only the step to code page 1250
    // remains.
    if (const char* subject = g_mime_message_get_subject(msg.get())) out.subject = common::utf8ToCp1250(subject);
    if (InternetAddressList* from = g_mime_message_get_from(msg.get())) {
        for (int i = 0; i < internet_address_list_length(from); ++i) {
            InternetAddress* a = internet_address_list_get_address(from, i);
            // The first mailbox wins. A group entry has no address of its own and is passed over
            // without looking at its members.
            if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
                out.fromAddress = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
                break;
            }
        }
    }
    if (char* headers = g_mime_object_get_headers(GMIME_OBJECT(msg.get()), nullptr)) {
        out.headers = headers;
        g_free(headers);
    }
    GMimePart* part = firstTextPart(g_mime_message_get_mime_part(msg.get()));
    if (part) {
        if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
            Ref<GMimeStream> mem(g_mime_stream_mem_new());
            // Writing the content out undoes its transfer encoding (base64, quoted-printable), so
            // the stream ends up with the bare bytes in the part's own charset.
            g_mime_data_wrapper_write_to_stream(content, mem.get());
            GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
            // The byte array belongs to `mem`, so the bytes are copied before that stream is
            // released.
            const std::string body(reinterpret_cast<const char*>(bytes->data), bytes->len);
            out.body = toCp1250(body, g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"));
        }
    }
    return out;
}

// Takes code page 1250 and returns bare addresses in UTF-8: display names are dropped and groups
// skipped. Text that GMime can't parse gives an empty list.
std::vector<std::string> parseAddressList(std::string_view text) {
    initOnce();
    std::vector<std::string> out;
    const std::string utf8 = common::cp1250ToUtf8(text);
    Ref<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.c_str()));
    if (!list) return out;
    for (int i = 0; i < internet_address_list_length(list.get()); ++i) {
        InternetAddress* a = internet_address_list_get_address(list.get(), i);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            out.emplace_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    }
    return out;
}

// All or nothing: the first bad item empties the result and its text goes into `refused`. On
// success `refused` is left untouched, so the caller should pass it in empty. Text with no
// recipients gives an empty list without a refusal.
std::vector<std::string> parseRecipients(std::string_view text, std::string& refused) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    int angle = 0, comment = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escaped character is copied together with its backslash and not examined, so `\"`
        // inside quotes doesn't end them.
        if (c == '\\' && (quoted || comment) && i + 1 < text.size()) {
            item += c;
            item += text[++i];
            continue;
        }
        if (c == '"' && !comment) quoted = !quoted;
        else if (!quoted && c == '(') ++comment;
        else if (!quoted && c == ')' && comment) --comment;
        else if (!quoted && !comment && c == '<') ++angle;
        else if (!quoted && !comment && c == '>' && angle) --angle;
        if (c == ',' && !quoted && !comment && !angle) {
            items.push_back(std::move(item));
            item.clear();
            continue;
        }
        item += c;
    }
    // The last item has no comma after it. For empty text this pushes one empty item, which the
    // loop below skips.
    items.push_back(std::move(item));
    std::vector<std::string> out;
    for (const std::string& one : items) {
        if (one.find_first_not_of(" \t") == std::string::npos) continue; // "a@b," names no one more
        // Items are parsed one at a time so that the one at fault can be named.
        const std::vector<std::string> got = parseAddressList(one);
        // One address, its "@" between a local part and a domain; one
        // inside a quoted local part ("x@") is no domain's.
        const std::string_view address = got.size() == 1 ? std::string_view(got.front()) : std::string_view();
        // The last "@" counts, because a quoted local part may hold others. Without any "@" the
        // domain is empty and the item is refused.
        const auto at = address.rfind('@');
        const std::string_view domain = at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
        // The order of the tests matters: a non-empty domain proves that `got` holds exactly one
        // address, so `got.front()` is reached only when it exists.
        const bool clean = !address.substr(0, at).empty() && !domain.empty() &&
                           domain.find('"') == std::string_view::npos &&
                           std::none_of(got.front().begin(), got.front().end(), [](char c) {
                               // Without the cast, bytes above 0x7F would be negative where char
                               // is signed and would count as control characters.
                               const auto b = static_cast<unsigned char>(c);
                               return b < 0x20 || b == 0x7F;
                           });
        if (!clean) {
            refused = one;
            return {};
        }
        out.push_back(got.front());
    }
    return out;
}

// Measures up to the first blank line, or the whole text when there is none. The lines of a folded
// header are measured separately.
std::size_t longestHeaderLine(std::string_view mail) {
    const auto end = mail.find("\r\n\r\n");
    return longestLine(mail.substr(0, end));
}

// A CRLF, a lone CR and a lone LF each become one CRLF: "a\rb\nc\r\n" turns into
// "a\r\nb\r\nc\r\n". Text already in that form passes unchanged, so applying it twice does no
// harm.
std::string crlfOnly(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

// Names, subject and body come in as code page 1250; GMime is given UTF-8 for the headers, while
// the body is converted to `m.charset`.
std::string buildMimeMail(const OutgoingMail& m) {
    initOnce();
    Ref<GMimeMessage> msg(g_mime_message_new(TRUE));
    const std::string fromName = common::cp1250ToUtf8(m.fromName);
    g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, fromName.c_str(), m.fromAddress.c_str());
    for (const auto& to : m.to) g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, nullptr, to.c_str());
    const std::string subject = common::cp1250ToUtf8(m.subject);
    g_mime_message_set_subject(msg.get(), subject.c_str(), nullptr);
    // A date of 0 stands for the present moment. The header shows the time in the local zone.
    GDateTime* date = g_date_time_new_from_unix_local(m.date ? m.date : std::time(nullptr));
    g_mime_message_set_date(msg.get(), date);
    g_date_time_unref(date);
    char* id = g_mime_utils_generate_message_id(m.heloDomain.empty() ? "localhost" : m.heloDomain.c_str());
    g_mime_message_set_message_id(msg.get(), id);
    g_free(id);
    g_mime_object_set_header(GMIME_OBJECT(msg.get()), "X-Mailer", "Domora", nullptr);
    if (!m.receiptTo.empty())
        g_mime_object_set_header(GMIME_OBJECT(msg.get()), "Disposition-Notification-To", m.receiptTo.c_str(), nullptr);

    Ref<GMimeContentType> type(g_mime_content_type_parse(nullptr, m.contentType.c_str()));
    // Both strings point into `type`, which must outlive their use below. Only type and subtype
    // are taken over; other parameters in `m.contentType` are not.
    const char* mediaType = type ? g_mime_content_type_get_media_type(type.get()) : nullptr;
    const char* subType = type ? g_mime_content_type_get_media_subtype(type.get()) : nullptr;
    if (!mediaType || !*mediaType || !subType || !*subType) {
        mediaType = "text";
        subType = "plain";
    }
    GMimePart* part = g_mime_part_new_with_type(mediaType, subType);
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", m.charset.c_str());
    const std::string body = fromCp1250(m.body, m.charset);
    Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body.data(), body.size()));
    // DEFAULT declares the stream to be unencoded content. The transfer encoding chosen below is
    // applied when the message is written out.
    Ref<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
    // An empty or unknown name yields DEFAULT, and GMime then picks a 7-bit encoding by examining
    // the content, which is why the content is set first.
    GMimeContentEncoding enc = g_mime_content_encoding_from_string(m.transferEncoding.c_str());
    if (enc == GMIME_CONTENT_ENCODING_DEFAULT)
        enc = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
    // Mail servers may refuse a line over 998 characters (an enciphered
    // payload of 200 events is one line of 6,400): such a body goes
    // quoted-printable, whose soft breaks the receiver joins again.
    if ((enc == GMIME_CONTENT_ENCODING_7BIT || enc == GMIME_CONTENT_ENCODING_8BIT ||
         enc == GMIME_CONTENT_ENCODING_BINARY) &&
        longestLine(body) > kMaxLine)
        enc = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    g_mime_part_set_content_encoding(part, enc);
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(part));
    // The message holds its own reference to the part, so the one from creation is released here.
    g_object_unref(part);

    GMimeFormatOptions* opts = g_mime_format_options_new();
    // buildMail looks for "\r\n\r\n" to find the end of the headers, so they must be written with
    // CRLF.
    g_mime_format_options_set_newline_format(opts, GMIME_NEWLINE_FORMAT_DOS);
    char* text = g_mime_object_to_string(GMIME_OBJECT(msg.get()), opts);
    g_mime_format_options_free(opts);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

} // namespace

namespace {

// Decides for MailEncoding::Default only: a byte above 127 or a line over 998 bytes calls for
// MIME.
bool needsMime(std::string_view body) {
    for (unsigned char c : body)
        if (c > 127) return true;
    return longestLine(body) > kMaxLine;
}

// Lines over what a mail line may hold, broken where they reach it. An
// event payload is joined again by its reader.
std::string brokenLines(std::string_view body) {
    std::string out;
    std::size_t run = 0;
    for (char c : body) {
        if (c == '\n' || c == '\r') {
            run = 0;
        } else if (run == kMaxLine) {
            // The break goes in before the 999th character, so a line of exactly 998 stays whole
            // and one of 2000 becomes 998, 998 and 4.
            out += "\r\n";
            run = 0;
        }
        if (c != '\n' && c != '\r') ++run;
        out += c;
    }
    return out;
}

bool startsWithIgnoringCase(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && common::caseInsensitiveEquals(line.substr(0, name.size()), name);
}

} // namespace

// PlainText goes out without MIME headers even if the body has bytes above 127; Default does so
// only when needsMime finds no reason against it. Both paths end in crlfOnly.
std::string buildMail(const OutgoingMail& m) {
    const bool plain =
        m.encoding == MailEncoding::PlainText || (m.encoding == MailEncoding::Default && !needsMime(m.body));
    if (!plain) return crlfOnly(buildMimeMail(m));
    OutgoingMail raw = m;
    // The header naming the transfer encoding is dropped below, so the body must not be encoded.
    // Breaking long lines beforehand serves the same end: one over 998 would make buildMimeMail
    // turn to quoted-printable.
    raw.transferEncoding = "8bit";
    raw.body = brokenLines(m.body);
    const std::string built = buildMimeMail(raw);
    // The same message without its MIME headers (a folded header line goes
    // with the one it continues).
    const auto end = built.find("\r\n\r\n");
    if (end == std::string::npos) return crlfOnly(built);
    std::string out;
    bool dropping = false;
    std::size_t at = 0;
    // `end + 2` takes in the CRLF of the last header line, so the search for `eol` always
    // succeeds. In "A: b\r\n\r\nhi" `end` is 4, the loop stops at 6, and the rest, "\r\nhi",
    // brings the blank line with it.
    while (at < end + 2) {
        const std::size_t eol = built.find("\r\n", at);
        const std::string_view line(built.data() + at, eol - at);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!dropping) out.append(line).append("\r\n");
        } else {
            // Decided anew at each line that starts a header and kept for its continuation lines,
            // so a charset folded onto a second line goes with its Content-Type.
            dropping = startsWithIgnoringCase(line, "MIME-Version:") || startsWithIgnoringCase(line, "Content-Type:") ||
                       startsWithIgnoringCase(line, "Content-Transfer-Encoding:");
            if (!dropping) out.append(line).append("\r\n");
        }
        at = eol + 2;
    }
    out += built.substr(end + 2);
    return crlfOnly(out);
}

// Accepts abbreviations in any case: "m" or "MIM" gives Mime, "def" gives Default. The three words
// start with different letters, so at most one matches. An empty or unknown word, or a longer one
// such as "defaults", gives PlainText.
MailEncoding mailFileEncoding(std::string_view word) {
    std::string low;
    for (char c : word) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto leadingPartOf = [&](std::string_view full) { return !low.empty() && full.substr(0, low.size()) == low; };
    MailEncoding e = MailEncoding::PlainText;
    if (leadingPartOf("default")) e = MailEncoding::Default;
    if (leadingPartOf("plaintext")) e = MailEncoding::PlainText;
    if (leadingPartOf("mime")) e = MailEncoding::Mime;
    return e;
}

// Unlike mailFileEncoding, this looks for the words anywhere in the text and falls back to Mime.
// "text/plain" gives PlainText; if both words occur, the later test wins and the result is
// Default.
MailEncoding submissionEncoding(std::string_view word) {
    MailEncoding e = MailEncoding::Mime;
    if (common::caseInsensitiveEquals(word, "mime")) e = MailEncoding::Mime;
    std::string low;
    for (char c : word) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low.find("plain") != std::string::npos) e = MailEncoding::PlainText;
    if (low.find("default") != std::string::npos) e = MailEncoding::Default;
    return e;
}

} // namespace postlink
