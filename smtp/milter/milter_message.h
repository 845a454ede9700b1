// A message as the milters see and change it: its header fields in order and its body.
// Built from the received data (CR LF lines); Text() gives the data back with the
// filters' changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::smtp::milter {

class MilterMessage {
public:
    struct Field {
        std::string name;
        std::string value;  // as it followed the colon, folded lines joined by CR LF
    };

    explicit MilterMessage(std::string_view data);

    const std::vector<Field>& Fields() const { return fields_; }
    const std::string& Body() const { return body_; }
    // The value as a filter gets it: without the blanks after the colon, lines joined by LF.
    static std::string FilterValue(const Field& field);

    void AddHeader(std::string_view name, std::string_view value);
    // Before the field at position index (0: first); past the end: last.
    void InsertHeader(std::size_t index, std::string_view name, std::string_view value);
    // The index-th (from 1) field of that name; an empty value removes it. A field that
    // is not there is added unless the value is empty.
    void ChangeHeader(std::size_t index, std::string_view name, std::string_view value);
    void ReplaceBody(std::string body);

    std::string Text() const;

private:
    static Field MakeField(std::string_view name, std::string_view value);
    std::vector<Field> fields_;
    std::string body_;  // after the blank line, CR LF lines
    bool hasSeparator_ = true;
};

}  // namespace orvex::smtp::milter
