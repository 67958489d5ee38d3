// Temporary names, and the commit that puts a run's outputs in place together.
#include "staging.h"

#include "common/errors.h"
#include "gdal_support.h"
#include "platform/file_identity.h"
#include "platform/signal_cleanup.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace isoline::gis {

namespace fs = std::filesystem;

namespace {

std::string random_tag()
{
    std::random_device device;
    // Two draws of the device fill the upper and lower half of the 64 bits.
    const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
    constexpr char digits[] = "0123456789abcdef";
    std::string tag;
    // The shifts run 60, 56, down to 0, giving sixteen digits with leading zeros kept. Tags are
    // thus of one length, so of two stems for the same output neither begins the other, which the
    // match by prefix in staged_files relies on.
    for (int shift = 60; shift >= 0; shift -= 4) {
        tag += digits[(value >> shift) & 0xf];
    }
    return tag;
}

bool exists_as_entry(const fs::path& path)
{
    // Looks at the link itself, so a link whose target is gone still counts as an entry to be
    // moved aside.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The folder of a path as it may be joined again: "" for the working directory.
std::string folder_of(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? std::string() : folder.string() + "/";
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the search text
    // is not replaced again. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The temporary names of every staging alive, removed when a signal ends the program. A
// driver may add side files under a temporary stem; those of GDAL's usual kinds are named too.
std::map<const Staging*, std::vector<std::string>> names_of;

void publish_names()
{
    // The list is built anew from all stagings and handed over whole, so a change to names_of
    // takes effect with the next call here.
    std::vector<std::string> all;
    for (const auto& [staging, names] : names_of) {
        all.insert(all.end(), names.begin(), names.end());
    }
    remove_files_on_signal(all);
}

std::vector<std::string> signal_names(const std::string& temp, const std::string& folder,
                                      const std::string& stem)
{
    // For "out/run1~T.tif" the world file hangs on the stem, "out/run1~T.wld"; the other kinds
    // follow the full name, as in "out/run1~T.tif.ovr".
    std::vector<std::string> names{temp, folder + stem + ".wld"};
    for (const char* side : {".aux.xml", ".ovr", ".msk", "-journal", "-wal", "-shm"}) {
        names.push_back(temp + side);
    }
    return names;
}

// A folder that a Zarr driver made: its metadata at the top (version 2 or 3).
bool is_folder_store(const fs::path& folder)
{
    std::error_code error;
    for (const char* name : {".zgroup", ".zarray", "zarr.json"}) {
        if (fs::is_regular_file(folder / name, error)) {
            return true;
        }
    }
    return false;
}

#ifndef _WIN32
// The hold of one run on a folder while it puts its outputs in place there, so that two runs
// never move files of one folder at the same time.
class FolderLock {
public:
    FolderLock(const std::string& folder, const std::string& output)
        : fd_(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0) {
            return; // the renames then say what is wrong with the folder
        }
        for (int waited = 0; flock(fd_, LOCK_EX | LOCK_NB) != 0; ++waited) {
            if (errno != EWOULDBLOCK) {
                return; // a file system without locks
            }
            if (waited == 10000) {
                close(fd_);
                fd_ = -1;
                throw RunError(output +
                               ": cannot write: another run is putting its files in place there");
            }
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock()
    {
        if (fd_ >= 0) {
            close(fd_); // and the lock with it
        }
    }

private:
    int fd_;
};
#endif

} // namespace

namespace {

// destination_path, with a folder left to the commit where `folders` is false.
std::string follow_destination(const std::string& output, bool folders, bool folder_output)
{
    fs::path path(output);
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    for (int links = 0; fs::is_symlink(status); ++links) {
        const fs::path target = fs::read_symlink(path, error);
        if (error || links == 40) {
            throw InputError(output + ": cannot follow its link: " +
                             system_reason(error ? error.value() : ELOOP));
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
        status = fs::symlink_status(path, error);
    }
    const char* kind = nullptr;
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        if (folders && (!folder_output || !is_folder_store(path))) {
            // As the commit would find it.
            throw RunError(output + ": cannot write: " + system_reason(EISDIR));
        }
        break;
    case fs::file_type::block:
    case fs::file_type::character:
        kind = "a device";
        break;
    case fs::file_type::fifo:
        kind = "a FIFO";
        break;
    case fs::file_type::socket:
        kind = "a socket";
        break;
    default:
        kind = "not a file";
        break;
    }
    if (kind != nullptr) {
        throw InputError(output + ": is " + kind + ", which an output does not replace");
    }
    return path == fs::path(output) ? output : path.string();
}

} // namespace

std::string destination_path(const std::string& output, bool folder_output)
{
    return follow_destination(output, true, folder_output);
}

void check_not_source(const std::string& output, const std::string& source)
{
    const auto written = identity_of(output);
    // An output that does not exist yet has no identity and passes; without the first test two
    // missing files would compare equal.
    if (written && written == identity_of(source)) {
        throw InputError(output + ": is the source itself");
    }
}

Staging::~Staging()
{
    if (!committed_) {
        remove_temporaries();
    }
    for (const Reservation& r : reservations_) {
        forget_in_warnings(r.temp_stem);
    }
    if (names_of.erase(this) != 0) {
        try {
            publish_names();
        } catch (const std::bad_alloc&) {
            // The handler keeps the names before: removing them again does no harm.
        }
    }
}

std::string Staging::reserve(const std::string& final_path, std::vector<std::string> side_suffixes)
{
    return reserve_at(final_path, follow_destination(final_path, false, false),
                      std::move(side_suffixes));
}

std::string Staging::reserve_at(const std::string& given_path, const std::string& final_path,
                                std::vector<std::string> side_suffixes)
{
    const fs::path path(final_path);
    const std::string extension = path.extension().string();
    const std::string stem =
        path.filename().string().substr(0, path.filename().string().size() - extension.size());
    Reservation reservation{given_path, final_path, folder_of(final_path),   stem,
                            "",         {},         std::move(side_suffixes)};
    for (int attempt = 0;; ++attempt) {
        reservation.temp_stem = stem + "~" + random_tag();
        std::string temp = reservation.folder + reservation.temp_stem + extension;
        int reason = 0;
        {
            // The file made and its name handed to the signal's handler together.
            const SignalsHeld held;
            errno = 0;
            // "x": a name of our own, never a file that is already there.
            std::FILE* file = std::fopen(temp.c_str(), "wbx");
            reason = errno;
            if (file != nullptr) {
                std::fclose(file);
                std::vector<std::string>& names = names_of[this];
                for (std::string& name :
                     signal_names(temp, reservation.folder, reservation.temp_stem)) {
                    names.push_back(std::move(name));
                }
                publish_names();
                show_in_warnings(reservation.temp_stem, reservation.final_stem);
                reservations_.push_back(std::move(reservation));
                return temp;
            }
        }
        if (reason != EEXIST || attempt == 100) {
            throw RunError(final_path + ": cannot write: " + system_reason(reason));
        }
    }
}

std::string Staging::reserve_for_driver(const std::string& final_path,
                                        std::vector<std::string> side_suffixes)
{
    std::string temp = reserve_at(final_path, follow_destination(final_path, false, true),
                                  std::move(side_suffixes));
    std::error_code ignored;
    fs::remove(temp, ignored);
    return temp;
}

void Staging::rename_suffix(const std::string& final_path, std::string from, std::string to)
{
    for (Reservation& r : reservations_) {
        if (r.given_path == final_path) {
            r.suffixes.emplace_back(std::move(from), std::move(to));
            return;
        }
    }
}

void Staging::retire(const std::string& path) { retired_.push_back(path); }

std::string Staging::explain(std::string reason) const
{
    for (const Reservation& r : reservations_) {
        replace_all(reason, r.temp_stem, r.final_stem);
    }
    return reason;
}

std::vector<std::pair<std::string, std::string>> Staging::staged_files() const
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const Reservation& r : reservations_) {
        std::error_code error;
        // "." serves to open the working directory; the returned paths are built from r.folder and
        // carry no "./". A folder that cannot be opened adds no files.
        const fs::path folder = r.folder.empty() ? fs::path(".") : fs::path(r.folder);
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(r.temp_stem)) {
                continue;
            }
            std::string rest = name.substr(r.temp_stem.size());
            // With the pair ".wld" to ".pgw", "run1~T.wld" leaves the rest ".wld" and ends as
            // "run1.pgw". Pairs apply in the order they were added, each to the result of the one
            // before.
            for (const auto& [from, to] : r.suffixes) {
                if (rest.ends_with(from)) {
                    rest.resize(rest.size() - from.size());
                    rest += to;
                }
            }
            files.emplace_back(r.folder + name, r.folder + r.final_stem + rest);
        }
    }
    return files;
}

void Staging::remove_temporaries() const
{
    for (const auto& [temp, final_path] : staged_files()) {
        std::error_code ignored;
        fs::remove_all(temp, ignored); // a folder too: a format's own, under our stem
    }
}

void Staging::commit()
{
#ifndef _WIN32
    // Two runs never put their files in place in one folder at the same time (in the order of
    // the folders' names, so that two runs never wait for each other).
    std::set<std::string> folders;
    for (const Reservation& r : reservations_) {
        folders.insert(r.folder);
    }
    std::vector<std::unique_ptr<FolderLock>> locks;
    for (const std::string& folder : folders) {
        for (const Reservation& r : reservations_) {
            if (r.folder == folder) {
                locks.push_back(std::make_unique<FolderLock>(folder, r.final_path));
                break;
            }
        }
    }
#endif
    // The set of files changes whole or not at all: a signal waits for the end of the commit.
    const SignalsHeld held;
    const auto files = staged_files();
    std::set<std::string> finals;
    for (const auto& [temp, final_path] : files) {
        finals.insert(final_path);
        std::error_code error;
        // A folder (a Zarr store) is replaced by a folder of the same format; nothing else is.
        if (fs::is_directory(fs::symlink_status(final_path, error)) &&
            !(fs::is_directory(fs::symlink_status(temp, error)) && is_folder_store(final_path))) {
            throw RunError(final_path + ": cannot write: " + system_reason(EISDIR));
        }
    }
    // Files this run replaces or leaves stale: the outputs' own names, side files the new
    // outputs do not bring, and the files retired.
    std::vector<std::string> aside = {finals.begin(), finals.end()};
    for (const Reservation& r : reservations_) {
        for (const std::string& suffix : r.side_suffixes) {
            if (finals.count(r.final_path + suffix) == 0) {
                aside.push_back(r.final_path + suffix);
            }
        }
    }
    aside.insert(aside.end(), retired_.begin(), retired_.end());

    const std::string tag = random_tag();
    std::vector<std::pair<std::string, std::string>> moved; // (final, where it was moved)
    std::vector<std::string> placed;
    std::string failed;
    std::error_code error;
    for (const std::string& path : aside) {
        if (!exists_as_entry(path)) {
            continue;
        }
        std::string backup = path;
        backup.append("~").append(tag).append(".old");
        fs::rename(path, backup, error);
        if (error) {
            failed = path;
            break;
        }
        moved.emplace_back(path, backup);
    }
    if (!error) {
        for (const auto& [temp, final_path] : files) {
            fs::rename(temp, final_path, error);
            if (error) {
                failed = final_path;
                break;
            }
            placed.push_back(final_path);
        }
    }
    if (error) {
        std::error_code ignored;
        for (const std::string& path : placed) {
            fs::remove(path, ignored);
        }
        for (const auto& [path, backup] : moved) {
            fs::rename(backup, path, ignored);
        }
        throw RunError(failed + ": cannot write: " + error.message());
    }
    committed_ = true;
    names_of.erase(this);
    publish_names();
    for (const auto& [path, backup] : moved) {
        std::error_code ignored;
        fs::remove_all(backup, ignored); // a folder replaced too
    }
}

} // namespace isoline::gis
