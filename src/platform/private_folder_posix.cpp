// A private folder on POSIX systems: mkdtemp creates it with mode 0700 under a name no one else
// has taken.
#include "private_folder.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace isoline {

std::optional<std::string> create_private_folder(const std::string& parent,
                                                 const std::string& prefix)
{
    std::string pattern = parent;
    if (!pattern.empty() && pattern.back() != '/') {
        pattern += '/';
    }
    pattern += prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        return std::nullopt;
    }
    return std::string(name.data());
}

std::string system_temp_folder()
{
    struct stat info {};
    return stat(P_tmpdir, &info) == 0 && S_ISDIR(info.st_mode) ? std::string(P_tmpdir)
                                                               : std::string(".");
}

} // namespace isoline
