// The INI files beside the service (MailServer.snm, System.snm): "[Section]" lines
// and "key=value" lines. Section and key names match without regard to case; the
// order of sections and keys is kept. Lines starting with ";" or "#" are comments.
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

    // A missing or unreadable file reads as an empty one.
    static IniFile Load(const std::filesystem::path& file);
    static IniFile Parse(std::string_view text);

    // The keys of a section in file order; empty when there is no such section.
    std::vector<std::string> Keys(std::string_view section) const;
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    void SetValue(std::string_view section, std::string_view key, std::string_view value);
    // Replaces every entry of the section (creating it at the end when missing).
    void ReplaceSection(std::string_view section, Entries entries);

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
};

}  // namespace orvex
