// The one reader of the key=value files of an install: System.snm, MailServer.snm
// and /etc/orvex/orvex.conf. "[Section]" lines open a section (keys before the first
// one belong to the unnamed section ""); "key=value" lines fill it. Section and key
// names match without regard to case; the order of sections and keys is kept.
//
// Comments: a line whose first non-blank character is ";" or "#", and the rest of a
// line from a ";" or "#" that follows a blank ("SmtpPort=2525 ; test port"). A ";" or
// "#" inside a word stays, so "[::1]:5353=1" and "a#b=1" keep their keys.
//
// A line that is neither a section, nor a key=value pair, nor a comment is left out
// and kept as a problem with its line number, for `orvexctl check` to report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex {

class IniFile {
public:
    using Entries = std::vector<std::pair<std::string, std::string>>;

    struct Problem {
        int line = 0;      // 1-based
        std::string text;  // what is wrong with it
    };

    // A missing or unreadable file reads as an empty one.
    static IniFile Load(const std::filesystem::path& file);
    static IniFile Parse(std::string_view text);

    // The sections in file order ("" first when keys come before any section).
    std::vector<std::string> Sections() const;
    // The keys of a section in file order; empty when there is no such section.
    std::vector<std::string> Keys(std::string_view section) const;
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    // Replaces every entry of the section (creating it at the end when missing).
    void ReplaceSection(std::string_view section, Entries entries);

    // The lines the parser could not read.
    const std::vector<Problem>& Problems() const { return problems_; }

    std::string Text() const;
    // Writes a complete new file and renames it over the old one, so a reader never
    // sees half a file. Throws std::runtime_error on failure.
    void Save(const std::filesystem::path& file) const;

private:
    struct Section {
        std::string name;
        Entries entries;
    };
    const Section* Find(std::string_view name) const;
    Section& FindOrAdd(std::string_view name);

    std::vector<Section> sections_;
    std::vector<Problem> problems_;
};

}  // namespace orvex
