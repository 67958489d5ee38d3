// The temporary folder on POSIX systems: P_tmpdir, /tmp.
#include "private_folder.h"

#include <cstdio>
#include <sys/stat.h>

namespace isoline {

std::string system_temp_folder()
{
    struct stat info {};
    return stat(P_tmpdir, &info) == 0 && S_ISDIR(info.st_mode) ? std::string(P_tmpdir)
                                                               : std::string(".");
}

} // namespace isoline
