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

IniFile IniFile::Parse(std::string_view text) {
    IniFile ini;
    Section* current = nullptr;
    for (const std::string& raw : SplitLines(text)) {
        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = &ini.FindOrAdd(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        if (!current) continue;
        size_t eq = line.find('=');
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
        if (!key.empty()) current->entries.emplace_back(key, value);
    }
    return ini;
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
    std::string out;
    for (const auto& section : sections_) {
        out += "[" + section.name + "]\r\n";
        for (const auto& [k, v] : section.entries) out += k + "=" + v + "\r\n";
        out += "\r\n";
    }
    return out;
}

void IniFile::Save(const std::filesystem::path& file) const {
    std::string temp = file.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << Text();
        out.close();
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
