// Temporary names, and the commit that puts a run's outputs in place together.
#include "staging.h"

#include "common/errors.h"
#include "platform/file_identity.h"
#include "platform/signal_cleanup.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <set>
#include <system_error>

namespace isoline::gis {

namespace fs = std::filesystem;

namespace {

std::string random_tag()
{
    std::random_device device;
    const std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
    constexpr char digits[] = "0123456789abcdef";
    std::string tag;
    for (int shift = 60; shift >= 0; shift -= 4) {
        tag += digits[(value >> shift) & 0xf];
    }
    return tag;
}

bool exists_as_entry(const fs::path& path)
{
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
    std::vector<std::string> all;
    for (const auto& [staging, names] : names_of) {
        all.insert(all.end(), names.begin(), names.end());
    }
    remove_files_on_signal(all);
}

std::vector<std::string> signal_names(const std::string& temp, const std::string& folder,
                                      const std::string& stem)
{
    std::vector<std::string> names{temp, folder + stem + ".wld"};
    for (const char* side : {".aux.xml", ".ovr", ".msk", "-journal", "-wal", "-shm"}) {
        names.push_back(temp + side);
    }
    return names;
}

} // namespace

void check_not_source(const std::string& output, const std::string& source)
{
    const auto written = identity_of(output);
    if (written && written == identity_of(source)) {
        throw InputError(output + ": is the source itself");
    }
}

Staging::~Staging()
{
    if (!committed_) {
        remove_temporaries();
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
    const fs::path path(final_path);
    const std::string extension = path.extension().string();
    const std::string stem =
        path.filename().string().substr(0, path.filename().string().size() - extension.size());
    Reservation reservation{final_path, folder_of(final_path),   stem, "",
                            {},         std::move(side_suffixes)};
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
    std::string temp = reserve(final_path, std::move(side_suffixes));
    std::error_code ignored;
    fs::remove(temp, ignored);
    return temp;
}

void Staging::rename_suffix(const std::string& final_path, std::string from, std::string to)
{
    for (Reservation& r : reservations_) {
        if (r.final_path == final_path) {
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
        const fs::path folder = r.folder.empty() ? fs::path(".") : fs::path(r.folder);
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(r.temp_stem)) {
                continue;
            }
            std::string rest = name.substr(r.temp_stem.size());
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
    const auto files = staged_files();
    std::set<std::string> finals;
    for (const auto& [temp, final_path] : files) {
        finals.insert(final_path);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(final_path, error))) {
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
        fs::remove(backup, ignored);
    }
}

} // namespace isoline::gis
