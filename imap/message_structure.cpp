// GMime gives the message's MIME tree (parts, content types, parameters, encodings,
// addresses); the header block and the text of the whole message are cut from the stored
// octets themselves, so BODY[HEADER] and BODY[TEXT] are exactly what was stored.
#include "imap/message_structure.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "imap/imap_string.h"
#include "store/text_util.h"

namespace orvex::imap {

namespace {

// Deleter for unique_ptr that drops one GObject reference; a null pointer is skipped, so an empty
// GPtr can be reset or destroyed freely.
struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

// Every GMime entry point below calls this first; std::call_once makes g_mime_init run once per
// process even when sessions parse messages on several threads at once.
void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The message parsed by GMime; null when it cannot be.
GPtr<GMimeMessage> Parse(std::string_view message) {
    InitGMime();
    // The stream, the parser and the message are each held by a GPtr, so every return path
    // releases them in reverse order of creation.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // Null parser options ask for GMime's defaults; the result is null when GMime cannot build a
    // message at all.
    GPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    // A message that parsed but has no MIME part is treated like one that did not parse, so
    // callers fall back to describing the stored octets as one plain text part.
    if (parsed && !g_mime_message_get_mime_part(parsed.get())) parsed.reset();
    return parsed;
}

// The options are built once, on first use, and kept for the life of the process; the DOS newline
// format makes everything GMime writes with them end its lines in CRLF, as IMAP sends them.
GMimeFormatOptions* CrLf() {
    static GMimeFormatOptions* options = [] {
        InitGMime();
        GMimeFormatOptions* o = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(o, GMIME_NEWLINE_FORMAT_DOS);
        return o;
    }();
    return options;
}

// Removing CR and LF without adding anything unfolds a header: the blank that starts a
// continuation line stays as the separator, so " a\r\n b" becomes "a b" after the trim.
std::string Unfolded(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n') out += c;
    return std::string(Trim(out));
}

// The raw value is the header's text as it stands in the message, so RFC 2047 encoded words pass
// on undecoded; a header present with no raw value gives an empty string rather than nullopt.
std::optional<std::string> RawHeader(GMimeObject* object, const char* name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    GMimeHeader* header = list ? g_mime_header_list_get_header(list, name) : nullptr;
    if (!header) return std::nullopt;
    const char* raw = g_mime_header_get_raw_value(header);
    return Unfolded(raw ? raw : "");
}

std::string Quoted(const char* text) { return text ? ImapString(text) : "NIL"; }

// A display name as it travels in an envelope: 8-bit text as encoded words.
std::string NameText(const char* name) {
    // Null and empty names both give NIL, so an address without a display name reads as (NIL NIL
    // mailbox host).
    if (!name || !*name) return "NIL";
    std::string_view view(name);
    bool ascii = std::all_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ImapString(view);
    // Only names with a byte at or above 0x80 reach GMime, which writes them as encoded words in
    // utf-8; a null result is sent as an empty string.
    char* encoded = g_mime_utils_header_encode_phrase(nullptr, name, "utf-8");
    std::string text = ImapString(encoded ? encoded : "");
    g_free(encoded);
    return text;
}

void AddressesInto(InternetAddressList* list, std::string& out) {
    // Groups take the envelope's group form: an entry with NIL host carries the group name, the
    // members follow (recursively, so a nested group nests the same way), and an all-NIL entry
    // closes the group.
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            out += "(NIL NIL " + NameText(internet_address_get_name(address)) + " NIL)";
            AddressesInto(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
            out += "(NIL NIL NIL NIL)";
            continue;
        }
        std::string addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        // The split is at the last '@', so "a@b@c" gives mailbox "a@b" and host "c"; with no '@'
        // the whole address is the mailbox and the host is absent. The source route is always NIL.
        std::size_t at = addr.rfind('@');
        std::string local = at == std::string::npos ? addr : addr.substr(0, at);
        std::optional<std::string> host;
        if (at != std::string::npos) host = addr.substr(at + 1);
        out += "(" + NameText(internet_address_get_name(address)) + " NIL " + ImapString(local) + " " +
               ImapNString(host) + ")";
    }
}

std::string AddressList(GMimeObject* object, const char* name) {
    // The addresses are parsed from the raw header text with GMime's default options; a missing or
    // empty header, or one that yields no address, gives NIL.
    auto raw = RawHeader(object, name);
    if (!raw || raw->empty()) return "NIL";
    GPtr<InternetAddressList> list(internet_address_list_parse(nullptr, raw->c_str()));
    if (!list || internet_address_list_length(list.get()) == 0) return "NIL";
    std::string out = "(";
    AddressesInto(list.get(), out);
    return out + ")";
}

std::string EnvelopeOf(GMimeObject* message) {
    // The ten fields are in ENVELOPE's order: date, subject, from, sender, reply-to, to, cc, bcc,
    // in-reply-to, message-id. Sender and Reply-To repeat From when they are missing or yield no
    // address.
    auto field = [&](const char* name) { return ImapNString(RawHeader(message, name)); };
    std::string from = AddressList(message, "From");
    std::string sender = AddressList(message, "Sender");
    std::string replyTo = AddressList(message, "Reply-To");
    return "(" + field("Date") + " " + field("Subject") + " " + from + " " + (sender == "NIL" ? from : sender) + " " +
           (replyTo == "NIL" ? from : replyTo) + " " + AddressList(message, "To") + " " + AddressList(message, "Cc") +
           " " + AddressList(message, "Bcc") + " " + field("In-Reply-To") + " " + field("Message-ID") + ")";
}

std::string StreamText(GMimeStream* stream) {
    std::string out;
    if (!stream) return out;
    // Resetting before reading lets a stream someone already read be read from its start;
    // resetting afterwards leaves it ready for the next reader.
    g_mime_stream_reset(stream);
    char buffer[8192];
    // Reads 8 KiB at a time until a read returns zero or less; on a read error the text gathered
    // so far is returned.
    for (ssize_t n; (n = g_mime_stream_read(stream, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    g_mime_stream_reset(stream);
    return out;
}

// A leaf part's content as it is encoded in the message.
std::string EncodedContent(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    return content ? StreamText(g_mime_data_wrapper_get_stream(content)) : std::string();
}

std::string ObjectText(GMimeObject* object) {
    // GMime's own rendering of the object with CRLF line ends, not a slice of the stored octets; a
    // null result gives an empty string.
    char* text = g_mime_object_to_string(object, CrLf());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string Params(GMimeParamList* list) {
    // A null or empty list gives NIL. Names are uppercased and values quoted as they are, so
    // charset=utf-8 becomes ("CHARSET" "utf-8"); a parameter without a value gives NIL in its
    // place.
    int n = list ? g_mime_param_list_length(list) : 0;
    if (n == 0) return "NIL";
    std::string out = "(";
    for (int i = 0; i < n; ++i) {
        GMimeParam* param = g_mime_param_list_get_parameter_at(list, i);
        if (i) out += ' ';
        out += ImapString(ToUpper(g_mime_param_get_name(param))) + " " + Quoted(g_mime_param_get_value(param));
    }
    return out + ")";
}

std::string Disposition(GMimeObject* object) {
    // With no Content-Disposition the result is NIL; otherwise the type in capitals and its
    // parameters, e.g. ("ATTACHMENT" ("FILENAME" "a.pdf")).
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    if (!disposition) return "NIL";
    return "(" + ImapString(ToUpper(g_mime_content_disposition_get_disposition(disposition))) + " " +
           Params(g_mime_content_disposition_get_parameters(disposition)) + ")";
}

// Text lines of the content: a last line without its line end counts too (the line end
// before a boundary belongs to the boundary).
std::size_t Lines(std::string_view text) {
    // Counts LF only, so CRLF and bare-LF text count alike. Example: "a\r\nb" has one LF and does
    // not end in one, giving 2; "a\r\n" gives 1; "" gives 0.
    auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return !text.empty() && text.back() != '\n' ? lines + 1 : lines;
}

// Declared ahead because Structure and MultipartStructure call each other for children and
// enclosed messages.
std::string Structure(GMimeObject* object, bool extensible);

std::string MultipartStructure(GMimeMultipart* multipart, bool extensible) {
    std::string out = "(";
    int n = g_mime_multipart_get_count(multipart);
    // Children are written back to back without blanks, as the multipart form of BODYSTRUCTURE has
    // them.
    for (int i = 0; i < n; ++i) out += Structure(g_mime_multipart_get_part(multipart, i), extensible);
    // A multipart with no children gets an empty text/plain body in their place, so the list still
    // begins with a body.
    if (n == 0) out += "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0)";
    GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(multipart));
    out += " " + ImapString(ToUpper(g_mime_content_type_get_media_subtype(type)));
    // Multipart extension data: content-type parameters, disposition, then NIL for language and
    // location.
    if (extensible)
        out += " " + Params(g_mime_content_type_get_parameters(type)) + " " + Disposition(GMIME_OBJECT(multipart)) +
               " NIL NIL";
    return out + ")";
}

std::string Structure(GMimeObject* object, bool extensible) {
    if (GMIME_IS_MULTIPART(object)) return MultipartStructure(GMIME_MULTIPART(object), extensible);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    std::string media = ToUpper(type ? g_mime_content_type_get_media_type(type) : "text");
    std::string subtype = ToUpper(type ? g_mime_content_type_get_media_subtype(type) : "plain");
    std::string content;
    std::string encoding = "7BIT";
    if (GMIME_IS_PART(object)) {
        content = EncodedContent(GMIME_PART(object));
        GMimeContentEncoding e = g_mime_part_get_content_encoding(GMIME_PART(object));
        // GMime's default encoding means the part named none, reported as 7BIT; any other is
        // GMime's name for it in capitals.
        if (e != GMIME_CONTENT_ENCODING_DEFAULT) encoding = ToUpper(g_mime_content_encoding_to_string(e));
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        // For an enclosed message, the size and line count below come from GMime's rendering of
        // it.
        if (inner) content = ObjectText(GMIME_OBJECT(inner));
    }
    // The size is the octet count of the content as encoded, before any transfer decoding.
    std::string out = "(" + ImapString(media) + " " + ImapString(subtype) + " " +
                      Params(type ? g_mime_content_type_get_parameters(type) : nullptr) + " " +
                      ImapNString(RawHeader(object, "Content-ID")) + " " +
                      ImapNString(RawHeader(object, "Content-Description")) + " " + ImapString(encoding) + " " +
                      std::to_string(content.size());
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        GMimeObject* body = inner ? g_mime_message_get_mime_part(inner) : nullptr;
        // A message/rfc822 part carries the enclosed envelope and body structure between its size
        // and line count; when either is missing, NIL and an empty text/plain body stand in.
        if (inner && body)
            out += " " + EnvelopeOf(GMIME_OBJECT(inner)) + " " + Structure(body, extensible);
        else
            out += " NIL (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 0 0)";
        out += " " + std::to_string(Lines(content));
    } else if (media == "TEXT") {
        // Only TEXT parts and message/rfc822 parts carry a line count; other types end after the
        // size.
        out += " " + std::to_string(Lines(content));
    }
    // Leaf extension data: Content-MD5, disposition, then NIL for language and location.
    if (extensible)
        out += " " + ImapNString(RawHeader(object, "Content-MD5")) + " " + Disposition(object) + " NIL NIL";
    return out + ")";
}

// The object a part path names; null when there is none.
GMimeObject* PartAt(GMimeMessage* message, const std::vector<int>& path) {
    // Numbers count from 1. A message/rfc822 part is entered only when another number follows, so
    // "2" names the message part itself while "2.1" names the first part of the enclosed message's
    // body.
    GMimeObject* current = g_mime_message_get_mime_part(message);
    for (int index : path) {
        if (!current) return nullptr;
        if (GMIME_IS_MESSAGE_PART(current)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(current));
            current = inner ? g_mime_message_get_mime_part(inner) : nullptr;
            if (!current) return nullptr;
        }
        if (GMIME_IS_MULTIPART(current)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(current);
            // An index past the child count gives null; ParseSection gives no index below 1, so
            // index - 1 stays in range.
            if (index > g_mime_multipart_get_count(multipart)) return nullptr;
            current = g_mime_multipart_get_part(multipart, index - 1);
        } else if (index != 1) {
            // A single part has one child, itself: "1" of a single-part message names its body,
            // any other number nothing.
            return nullptr;
        }
    }
    return current;
}

// The header lines whose field name is (or, with exclude, is not) one of names, and the
// empty line after them.
std::string FilterHeader(std::string_view header, const std::vector<std::string>& names, bool exclude) {
    std::string out;
    // A continuation line, starting with a blank or tab, follows the decision made for the field
    // line above it; continuation lines before the first field are dropped because keep starts
    // false.
    bool keep = false;
    LineCursor lines(header);
    while (auto line = lines.Next()) {
        if (line->empty()) break;
        if ((*line)[0] != ' ' && (*line)[0] != '\t') {
            // The name is the text before the first colon, trimmed; a line without a colon is
            // taken whole. Names compare without case.
            std::string name(Trim(line->substr(0, line->find(':'))));
            bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsNoCase(n, name); });
            keep = listed != exclude;
        }
        if (keep) {
            out += *line;
            out += "\r\n";
        }
    }
    // The block always ends with an empty line, so a request matching no field yields just CRLF.
    return out + "\r\n";
}

std::string TextSection(std::string_view message, const Section& section) {
    // HeaderEnd counts the empty line after the header, so HEADER includes it and TEXT starts at
    // the first body octet.
    std::size_t end = HeaderEnd(message);
    std::string_view header = message.substr(0, end);
    switch (section.text) {
        case Section::Text::kAll: return std::string(message);
        case Section::Text::kHeader:
        case Section::Text::kMime: return std::string(header);
        case Section::Text::kHeaderFields: return FilterHeader(header, section.fields, false);
        case Section::Text::kHeaderFieldsNot: return FilterHeader(header, section.fields, true);
        case Section::Text::kText: return std::string(message.substr(end));
    }
    return {};
}

}  // namespace

std::size_t HeaderEnd(std::string_view message) {
    // A message starting with CRLF has an empty header block: just that empty line, 2 octets.
    if (message.starts_with("\r\n")) return 2;
    std::size_t end = message.find("\r\n\r\n");
    // Example: "A: b\r\n\r\nbody" finds CRLFCRLF at 4 and returns 8, the offset of "body". A CRLF
    // empty line is looked for before a bare-LF one.
    if (end != std::string_view::npos) return end + 4;
    end = message.find("\n\n");
    // Without an empty line the whole text counts as header and the body is empty.
    return end == std::string_view::npos ? message.size() : end + 2;
}

std::optional<std::string> HeaderValue(std::string_view header, std::string_view name) {
    std::optional<std::string> value;
    // The search stays inside the header block, so a field-like line in the body is not found.
    LineCursor lines(header.substr(0, HeaderEnd(header)));
    while (auto line = lines.Next()) {
        if (line->empty()) break;
        bool continuation = (*line)[0] == ' ' || (*line)[0] == '\t';
        // Continuation lines join the found value with one blank after trimming: "Subject: a\r\n
        // b" gives "a b".
        if (value && continuation) {
            *value += " " + std::string(Trim(*line));
            continue;
        }
        // The next field line ends the value; only the first field of that name is used.
        if (value) break;
        std::size_t colon = line->find(':');
        if (!continuation && colon != std::string_view::npos && EqualsNoCase(Trim(line->substr(0, colon)), name))
            value = std::string(Trim(line->substr(colon + 1)));
    }
    return value;
}

std::optional<Section> ParseSection(std::string_view sectionName) {
    Section section;
    // The whole section is kept in capitals for the reply's item name; HEADER.FIELDS names are
    // parsed from the uppercased text, so they come out in capitals too.
    section.sectionName = ToUpper(sectionName);
    std::string_view rest = sectionName;
    while (!rest.empty() && rest[0] >= '1' && rest[0] <= '9') {
        std::size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        // Each number starts with 1-9 and has at most five digits, so it lies in 1..99999 and fits
        // an int; StrictToInt cannot fail on digits checked this way.
        if (n > 5) return std::nullopt;
        section.part.push_back(static_cast<int>(*StrictToInt(rest.substr(0, n))));
        rest.remove_prefix(n);
        // A bare path such as "1.2" ends here with text kAll, the part's content.
        if (rest.empty()) return section;
        if (rest[0] != '.') return std::nullopt;
        rest.remove_prefix(1);
        // A trailing dot, as in "1.", is malformed.
        if (rest.empty()) return std::nullopt;
    }
    std::string upper = ToUpper(rest);
    // An empty section, BODY[], names the whole message.
    if (upper.empty() && section.part.empty()) return section;
    if (upper == "HEADER") {
        section.text = Section::Text::kHeader;
    } else if (upper == "TEXT") {
        section.text = Section::Text::kText;
    } else if (upper == "MIME" && !section.part.empty()) {
        // MIME needs a part number; BODY[MIME] alone falls through to the refusal below.
        section.text = Section::Text::kMime;
    } else if (upper.starts_with("HEADER.FIELDS")) {
        bool exclude = upper.starts_with("HEADER.FIELDS.NOT");
        section.text = exclude ? Section::Text::kHeaderFieldsNot : Section::Text::kHeaderFields;
        // 17 and 13 are the lengths of "HEADER.FIELDS.NOT" and "HEADER.FIELDS", so the list starts
        // right after the keyword.
        std::string_view list = std::string_view(upper).substr(exclude ? 17 : 13);
        if (list.size() < 3 || list.substr(0, 2) != " (" || list.back() != ')') return std::nullopt;
        list = list.substr(2, list.size() - 3);
        // Names are split at single blanks; two blanks in a row give an empty name and refuse the
        // section. Example: "HEADER.FIELDS (SUBJECT FROM)" gives fields {SUBJECT, FROM}.
        for (std::size_t blank; !list.empty(); list.remove_prefix(blank == std::string_view::npos ? list.size() : blank + 1)) {
            blank = list.find(' ');
            std::string_view name = list.substr(0, blank);
            if (name.empty()) return std::nullopt;
            std::string field(name);
            // A quoted name loses its quotes; nothing inside is unescaped.
            if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
            section.fields.push_back(field);
        }
        if (section.fields.empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return section;
}

std::string SectionBytes(std::string_view message, const Section& section) {
    // Without part numbers the section is cut from the stored octets and nothing is parsed.
    if (section.part.empty()) return TextSection(message, section);
    auto parsed = Parse(message);
    if (!parsed) {
        // An unreadable message is one text part: part 1 is its text.
        if (section.part != std::vector<int>{1}) return {};
        // MIME of part 1 gives the header block; every other text of part 1 gives the body.
        if (section.text == Section::Text::kMime) return std::string(message.substr(0, HeaderEnd(message)));
        return std::string(message.substr(HeaderEnd(message)));
    }
    GMimeObject* part = PartAt(parsed.get(), section.part);
    if (!part) return {};
    switch (section.text) {
        case Section::Text::kMime: {
            // The part's own header block as GMime writes it with CRLF; the empty line ending the
            // block is added after.
            char* headers = g_mime_object_get_headers(part, CrLf());
            std::string out = headers ? headers : "";
            g_free(headers);
            return out + "\r\n";
        }
        case Section::Text::kAll:
            // A leaf's content goes out as encoded in the message; BINARY is what decodes it.
            if (GMIME_IS_PART(part)) return EncodedContent(GMIME_PART(part));
            if (GMIME_IS_MESSAGE_PART(part)) {
                GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
                // An enclosed message is given whole, header and body, as GMime renders it.
                return inner ? ObjectText(GMIME_OBJECT(inner)) : std::string();
            }
            {
                // A multipart's text is GMime's rendering with its own header block cut off,
                // leaving preamble, children and boundaries.
                std::string whole = ObjectText(part);
                return whole.substr(HeaderEnd(whole));
            }
        default:
            // HEADER, TEXT and HEADER.FIELDS of a part name the message inside a message/rfc822 part.
            if (!GMIME_IS_MESSAGE_PART(part)) return {};
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
            if (!inner) return {};
            // The section's text applies to GMime's rendering of the enclosed message.
            return TextSection(ObjectText(GMIME_OBJECT(inner)), section);
    }
}

std::optional<std::string> BinaryBytes(std::string_view message, const Section& section) {
    // With no part numbers, BINARY[] is the message exactly as stored.
    if (section.part.empty()) return std::string(message);
    auto parsed = Parse(message);
    GMimeObject* part = parsed ? PartAt(parsed.get(), section.part) : nullptr;
    // Missing, multipart and message/rfc822 parts are answered as BODY[part] answers them, which
    // is "" for a missing part.
    if (!part || !GMIME_IS_PART(part)) return SectionBytes(message, section);
    // A Content-Transfer-Encoding GMime does not know maps to its default and gives nullopt, which
    // FETCH turns into NO [UNKNOWN-CTE]; a blank value is ignored.
    if (const char* named = g_mime_object_get_header(part, "Content-Transfer-Encoding")) {
        std::string encoding(Trim(named));
        if (!encoding.empty() && g_mime_content_encoding_from_string(encoding.c_str()) == GMIME_CONTENT_ENCODING_DEFAULT)
            return std::nullopt;
    }
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (!content) return std::string();
    GPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    // Writing the data wrapper to a stream decodes the content from its transfer encoding into the
    // memory stream, which StreamText then reads from the start.
    g_mime_data_wrapper_write_to_stream(content, decoded.get());
    return StreamText(decoded.get());
}

std::string Envelope(std::string_view message) {
    auto parsed = Parse(message);
    // A message GMime cannot read gets an envelope of ten NILs.
    if (parsed) return EnvelopeOf(GMIME_OBJECT(parsed.get()));
    return "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)";
}

std::string BodyStructure(std::string_view message, bool extensible) {
    auto parsed = Parse(message);
    if (parsed) return Structure(g_mime_message_get_mime_part(parsed.get()), extensible);
    // An unreadable message is described as US-ASCII text/plain whose size and line count are
    // those of the stored body after the header block; the extended form adds NIL for MD5,
    // disposition, language and location.
    std::string_view text = message.substr(HeaderEnd(message));
    return "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" " + std::to_string(text.size()) + " " +
           std::to_string(Lines(text)) + (extensible ? " NIL NIL NIL NIL)" : ")");
}

std::string DecodedHeaderText(std::string_view value) {
    InitGMime();
    // The view is copied into a std::string because GMime needs a null-terminated string; a null
    // result returns the value unchanged.
    char* decoded = g_mime_utils_header_decode_text(nullptr, std::string(value).c_str());
    std::string out = decoded ? decoded : std::string(value);
    g_free(decoded);
    return out;
}

}  // namespace orvex::imap
