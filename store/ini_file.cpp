/*
 * Parses key=value text into ordered sections, answers lookups and edits on them, and writes them
 * back. Parse fills sections_ through FindOrAdd and keeps unreadable lines in problems_. Every
 * section lookup goes through Find or FindOrAdd, which match names without regard to case. Text
 * serializes the sections, and Save swaps the file in by rename.
 */
#include "store/ini_file.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/text_util.h"

namespace orvex {

IniFile IniFile::Load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream content;
    content << in.rdbuf();
    return Parse(content.str());
}

namespace {

// The line without its comment: from a ";" or "#" at the start or after a blank.
std::string_view WithoutComment(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != ';' && line[i] != '#') continue;
        // The line comes in already trimmed, so an indented comment line is cut at index 0. In
        // "Port=25 ; test" the ';' follows a blank, so the result is "Port=25 "; in "a#b=1" it
        // follows 'a', so the scan goes on.
        if (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t') return line.substr(0, i);
    }
    return line;
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    Section* current = nullptr;
    int number = 0;
    for (const std::string& raw : SplitLines(text)) {
        ++number;
        // The inner Trim lets an indented comment start at index 0; the outer one drops the blank
        // left before a cut-off comment.
        std::string_view line = Trim(WithoutComment(Trim(raw)));
        if (line.empty()) continue;
        size_t eq = line.find('=');
        // A bracketed line that contains '=' is a key, so "[::1]:5353=1" is not taken as a
        // section.
        if (line.front() == '[' && line.back() == ']' && eq == std::string_view::npos) {
            // A repeated header, in any letter case, reopens the existing section, and its new
            // entries are appended there. Every call that can grow sections_ reassigns current
            // from its result, so current never dangles.
            current = &ini.FindOrAdd(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // A line without '=' gets an empty key and the "not a key=value line" problem; "=x" gets
        // the "no key before '='" one.
        std::string_view key = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(0, eq));
        if (key.empty()) {
            ini.problems_.push_back({number, eq == std::string_view::npos ? "not a key=value line: " + std::string(line)
                                                                           : "no key before '='"});
            continue;
        }
        // The unnamed section is created only when a key comes before any header.
        if (!current) current = &ini.FindOrAdd("");
        // The value is everything after the first '=', so "a=b=c" stores key a with value "b=c". A
        // repeated key is stored again, and Value and SetValue act on the first one.
        current->entries.emplace_back(key, Trim(line.substr(eq + 1)));
    }
    return ini;
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    for (const auto& section : sections_) names.push_back(section.name);
    return names;
}

const IniFile::Section* IniFile::Find(std::string_view name) const {
    for (const auto& section : sections_)
        if (EqualsNoCase(section.name, name)) return &section;
    return nullptr;
}

IniFile::Section& IniFile::FindOrAdd(std::string_view name) {
    for (auto& section : sections_)
        if (EqualsNoCase(section.name, name)) return section;
    sections_.push_back({std::string(name), {}});
    return sections_.back();
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const auto& entry : s->entries) keys.push_back(entry.first);
    return keys;
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->entries)
            if (EqualsNoCase(k, key)) return v;
    return std::nullopt;
}

void IniFile::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    Section& s = FindOrAdd(section);
    for (auto& [k, v] : s.entries)
        if (EqualsNoCase(k, key)) {
            v = value;
            return;
        }
    s.entries.emplace_back(key, value);
}

void IniFile::ReplaceSection(std::string_view section, Entries entries) { FindOrAdd(section).entries = std::move(entries); }

std::string IniFile::Text() const {
    // The unnamed section has no header line, so its keys go first: written after
    // another section they would read back as that section's. ("[]" names it too.)
    std::string out;
    if (const Section* unnamed = Find(""); unnamed && !unnamed->entries.empty()) {
        for (const auto& [k, v] : unnamed->entries) out += k + "=" + v + "\r\n";
        out += "\r\n";
    }
    for (const auto& section : sections_) {
        if (section.name.empty()) continue;
        out += "[" + section.name + "]\r\n";
        for (const auto& [k, v] : section.entries) out += k + "=" + v + "\r\n";
        out += "\r\n";
    }
    return out;
}

void IniFile::Save(const std::filesystem::path& file) const {
    // The process id keeps two processes saving the same file from sharing a temporary name.
    std::string temp = file.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << Text();
        out.close();
        // Checked after close, so an error while flushing counts as a failed write.
        if (!out) {
            std::remove(temp.c_str());
            throw std::runtime_error("cannot write " + temp);
        }
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot replace " + file.string());
    }
}

}  // namespace orvex
