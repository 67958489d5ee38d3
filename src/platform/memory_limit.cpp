// The cgroup part of the memory limit, which is plain text parsing over files that a reader
// supplies, so that it can be tested on fixture files anywhere.
#include "memory_limit.h"

#include <charconv>
#include <vector>

namespace isoline {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (const std::string_view line : split(text, '\n')) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// mountinfo escapes blanks and a few other bytes in paths as \ooo.
std::string unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            int value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, value, 8);
            if (error == std::errc{} && end == digits.data() + 3) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

struct Mount {
    std::string root;        // the folder of the hierarchy that is mounted
    std::string mount_point; // where it is mounted
};

// The mount of the cgroup hierarchy: cgroup2 for v2, or the v1 hierarchy with the memory
// controller among its options.
std::optional<Mount> find_mount(std::string_view mountinfo, bool v2)
{
    for (const std::string_view line : lines_of(mountinfo)) {
        // id parent major:minor root mount-point options [optional fields] - type source super
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) {
            continue;
        }
        const auto fields = split(line.substr(0, dash), ' ');
        const auto tail = split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.empty()) {
            continue;
        }
        if (v2 ? tail[0] != "cgroup2" : tail[0] != "cgroup") {
            continue;
        }
        if (!v2) {
            const bool memory = tail.size() >= 3 && [&] {
                for (const std::string_view option : split(tail[2], ',')) {
                    if (option == "memory") {
                        return true;
                    }
                }
                return false;
            }();
            if (!memory) {
                continue;
            }
        }
        return Mount{unescape(fields[3]), unescape(fields[4])};
    }
    return std::nullopt;
}

// The folder of a group below a mount, when the mount holds it.
std::optional<std::string> group_folder(const Mount& mount, std::string_view group)
{
    std::string_view relative = group;
    if (mount.root != "/") {
        if (group.substr(0, mount.root.size()) != mount.root ||
            (group.size() > mount.root.size() && group[mount.root.size()] != '/')) {
            return std::nullopt;
        }
        relative.remove_prefix(mount.root.size());
    }
    std::string folder = mount.mount_point;
    if (!relative.empty() && relative != "/") {
        if (relative.front() != '/') {
            folder += '/';
        }
        folder += relative;
    }
    return folder;
}

} // namespace

std::optional<std::uint64_t> parse_cgroup_limit(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt; // "max", or nothing readable
    }
    // cgroup v1 writes "no limit" as the largest page-aligned 63-bit value.
    if (value >= (std::uint64_t{1} << 62)) {
        return std::nullopt;
    }
    return value;
}

std::optional<MemoryLimit> cgroup_memory_limit(const SystemFileReader& read)
{
    const auto groups = read("/proc/self/cgroup");
    const auto mountinfo = read("/proc/self/mountinfo");
    if (!groups || !mountinfo) {
        return std::nullopt;
    }
    std::optional<MemoryLimit> best;
    for (const std::string_view line : lines_of(*groups)) {
        // hierarchy-id:controllers:path; v2 is "0::path"
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        bool v2 = line.substr(0, first) == "0" && controllers.empty();
        bool memory = v2;
        for (const std::string_view controller : split(controllers, ',')) {
            memory = memory || controller == "memory";
        }
        if (!memory) {
            continue;
        }
        const auto mount = find_mount(*mountinfo, v2);
        if (!mount) {
            continue;
        }
        const auto leaf = group_folder(*mount, group);
        if (!leaf) {
            continue;
        }
        // The group's own limit and those of the groups above it, up to the mount.
        const char* const file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
        std::string folder = *leaf;
        for (;;) {
            const std::string path = folder + file;
            if (const auto text = read(path)) {
                if (const auto value = parse_cgroup_limit(*text)) {
                    if (!best || *value < best->bytes) {
                        best = MemoryLimit{*value, "the cgroup memory limit (" + path + ")"};
                    }
                }
            }
            if (folder.size() <= mount->mount_point.size()) {
                break;
            }
            folder.resize(folder.rfind('/'));
            if (folder.size() < mount->mount_point.size()) {
                break;
            }
        }
    }
    return best;
}

} // namespace isoline
